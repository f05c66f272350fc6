#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/flag/flag.h"
#include "platform/flag/testkit/output.h"

namespace platform::flag {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testkit::Output;

// A set with a bool, an int and a string flag.
class FlagKindsTest : public testing::Test {
 protected:
  FlagKindsTest() : fs_("tool", ErrorHandling::ContinueOnError) {
    fs_.SetOutput(out_.Fd());
    verbose_ = fs_.Bool("v", false, "verbose output");
    count_ = fs_.Int("n", 5, "number of requests");
    name_ = fs_.String("name", "", "client name");
  }
  Error Parse(std::vector<std::string> args) { return fs_.Parse(args); }
  std::string Usage() const { return "Usage of tool:\n" + fs_.Defaults(); }

  Output out_;
  FlagSet fs_;
  bool* verbose_;
  std::int64_t* count_;
  std::string* name_;
};

TEST_F(FlagKindsTest, Defaults) {
  EXPECT_FALSE(*verbose_);
  EXPECT_EQ(*count_, 5);
  EXPECT_EQ(*name_, "");
}

TEST_F(FlagKindsTest, ListingInNameOrder) {
  EXPECT_EQ(fs_.Defaults(),
            "  -n int\n"
            "    \tnumber of requests (default 5)\n"
            "  -name string\n"
            "    \tclient name\n"
            "  -v\tverbose output\n");
}

TEST_F(FlagKindsTest, BoolAloneIsTrue) {
  EXPECT_FALSE(Parse({"-v"}));
  EXPECT_TRUE(*verbose_);
}

TEST_F(FlagKindsTest, BoolWithTwoDashes) {
  EXPECT_FALSE(Parse({"--v"}));
  EXPECT_TRUE(*verbose_);
}

TEST_F(FlagKindsTest, BoolDoesNotTakeNextArgument) {
  EXPECT_FALSE(Parse({"-v", "false"}));
  EXPECT_TRUE(*verbose_);
  EXPECT_THAT(fs_.Args(), ElementsAre("false"));
}

TEST_F(FlagKindsTest, BoolAtEndNeedsNoValue) {
  EXPECT_FALSE(Parse({"-n", "1", "-v"}));
  EXPECT_TRUE(*verbose_);
  EXPECT_EQ(*count_, 1);
}

struct BoolCase {
  std::string text;
  bool want;
};

class FlagBoolValueTest : public FlagKindsTest, public testing::WithParamInterface<BoolCase> {};

TEST_P(FlagBoolValueTest, ParsesValue) {
  *verbose_ = !GetParam().want;
  Error err = Parse({"-v=" + GetParam().text});
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(*verbose_, GetParam().want) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Values, FlagBoolValueTest,
                         testing::Values(BoolCase{"1", true}, BoolCase{"t", true},
                                         BoolCase{"T", true}, BoolCase{"true", true},
                                         BoolCase{"TRUE", true}, BoolCase{"True", true},
                                         BoolCase{"0", false}, BoolCase{"f", false},
                                         BoolCase{"F", false}, BoolCase{"false", false},
                                         BoolCase{"FALSE", false}, BoolCase{"False", false}));

TEST_F(FlagKindsTest, BadBoolValue) {
  Error err = Parse({"-v=maybe"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid boolean value \"maybe\" for -v: parse error");
  EXPECT_EQ(out_.Text(), "invalid boolean value \"maybe\" for -v: parse error\n" + Usage());
}

TEST_F(FlagKindsTest, EmptyBoolValueIsAnError) {
  Error err = Parse({"-v="});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid boolean value \"\" for -v: parse error");
}

TEST_F(FlagKindsTest, IntForms) {
  EXPECT_FALSE(Parse({"-n", "42"}));
  EXPECT_EQ(*count_, 42);
  EXPECT_FALSE(Parse({"-n=-7"}));
  EXPECT_EQ(*count_, -7);
  EXPECT_FALSE(Parse({"--n", "0"}));
  EXPECT_EQ(*count_, 0);
  EXPECT_FALSE(Parse({"--n=9223372036854775807"}));
  EXPECT_EQ(*count_, std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(Parse({"-n", "-9223372036854775808"}));
  EXPECT_EQ(*count_, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(FlagKindsTest, IntNotANumber) {
  Error err = Parse({"-n", "abc"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid value \"abc\" for flag -n: parse error");
  EXPECT_EQ(out_.Text(), "invalid value \"abc\" for flag -n: parse error\n" + Usage());
  EXPECT_EQ(*count_, 5);
}

TEST_F(FlagKindsTest, IntTrailingGarbage) {
  Error err = Parse({"-n=12x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid value \"12x\" for flag -n: parse error");
}

TEST_F(FlagKindsTest, IntEmpty) {
  Error err = Parse({"-n="});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid value \"\" for flag -n: parse error");
}

TEST_F(FlagKindsTest, IntOutOfRange) {
  Error err = Parse({"-n", "9223372036854775808"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid value \"9223372036854775808\" for flag -n: value out of range");
  err = Parse({"-n", "-99999999999999999999"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid value \"-99999999999999999999\" for flag -n: value out of range");
}

TEST_F(FlagKindsTest, IntValueIsQuotedInMessage) {
  Error err = Parse({"-n=1\n2"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "invalid value \"1\\n2\" for flag -n: parse error");
}

TEST_F(FlagKindsTest, IntMissingValue) {
  Error err = Parse({"-n"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "flag needs an argument: -n");
}

TEST_F(FlagKindsTest, MixedFlagsThenArgs) {
  Error err = Parse({"-v", "--n=3", "-name", "bob", "cmd", "-v"});
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(*verbose_);
  EXPECT_EQ(*count_, 3);
  EXPECT_EQ(*name_, "bob");
  EXPECT_THAT(fs_.Args(), ElementsAre("cmd", "-v"));
}

TEST_F(FlagKindsTest, ErrorsAreDistinctFromErrHelp) {
  Error a = Parse({"-x"});
  Error b = Parse({"-x"});
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(a, ErrHelp);
  EXPECT_EQ(a.Text(), b.Text());
}
}  // namespace
}  // namespace platform::flag
