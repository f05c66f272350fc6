#include "platform/flag/flag.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace platform::flag {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// An anonymous temporary file to hand to SetOutput; Text() is all written so far.
class Output {
 public:
  Output() : f_(std::tmpfile()) {}
  ~Output() {
    if (f_) std::fclose(f_);
  }
  int Fd() const { return f_ ? ::fileno(f_) : -1; }
  std::string Text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(Fd(), buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  std::FILE* f_;
};

const char configUsage[] = "path to *.ini config file";
const char configListing[] =
    "  -c string\n"
    "    \tpath to *.ini config file (default \"requests.ini\")\n";

// The project's typical flag set: one string flag -c, writing to a temp file.
class FlagTest : public testing::Test {
 protected:
  FlagTest() : fs_("prog", ErrorHandling::ContinueOnError) {
    fs_.SetOutput(out_.Fd());
    config_ = fs_.String("c", "requests.ini", configUsage);
  }
  Error Parse(std::vector<std::string> args) { return fs_.Parse(args); }
  std::string Usage() const { return "Usage of prog:\n" + fs_.Defaults(); }

  Output out_;
  FlagSet fs_;
  std::string* config_;
};

TEST_F(FlagTest, DefaultHeldBeforeAndWithoutParse) {
  EXPECT_EQ(*config_, "requests.ini");
  Error err = Parse({});
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(*config_, "requests.ini");
  EXPECT_THAT(fs_.Args(), IsEmpty());
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(FlagTest, StringListingFormat) { EXPECT_EQ(fs_.Defaults(), configListing); }

TEST_F(FlagTest, PrintDefaultsWritesListingToOutput) {
  fs_.PrintDefaults();
  EXPECT_EQ(out_.Text(), configListing);
}

TEST_F(FlagTest, NameAndOutput) {
  EXPECT_EQ(fs_.Name(), "prog");
  EXPECT_EQ(fs_.Output(), out_.Fd());
  FlagSet other("x", ErrorHandling::ContinueOnError);
  EXPECT_EQ(other.Output(), STDERR_FILENO);
}

class FlagFormTest : public FlagTest,
                     public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FlagFormTest, AcceptsForm) {
  std::vector<std::string> args = GetParam();
  args.push_back("rest");
  Error err = Parse(args);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(*config_, "other.ini");
  EXPECT_THAT(fs_.Args(), ElementsAre("rest"));
  EXPECT_EQ(out_.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Forms, FlagFormTest,
                         testing::Values(std::vector<std::string>{"-c", "other.ini"},
                                         std::vector<std::string>{"-c=other.ini"},
                                         std::vector<std::string>{"--c", "other.ini"},
                                         std::vector<std::string>{"--c=other.ini"}));

TEST_F(FlagTest, ValueAfterEqualsMayContainEquals) {
  EXPECT_FALSE(Parse({"-c=a=b"}));
  EXPECT_EQ(*config_, "a=b");
}

TEST_F(FlagTest, EmptyValueAfterEquals) {
  EXPECT_FALSE(Parse({"-c="}));
  EXPECT_EQ(*config_, "");
}

TEST_F(FlagTest, SeparateValueMayLookLikeAFlag) {
  EXPECT_FALSE(Parse({"-c", "-x"}));
  EXPECT_EQ(*config_, "-x");
  EXPECT_THAT(fs_.Args(), IsEmpty());
}

TEST_F(FlagTest, SeparateEmptyValue) {
  EXPECT_FALSE(Parse({"-c", ""}));
  EXPECT_EQ(*config_, "");
}

TEST_F(FlagTest, LastOccurrenceWins) {
  EXPECT_FALSE(Parse({"-c", "a.ini", "--c=b.ini"}));
  EXPECT_EQ(*config_, "b.ini");
}

// Set by the command line, whatever the form and even to the default;
// never for an undefined name.
TEST(FlagIsSetTest, TellsTheFlagsTheCommandLineGave) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> set;
  };
  const Case cases[] = {
      {{}, {}},
      {{"-n", "1"}, {"n"}},
      {{"--s=x", "-b"}, {"b", "s"}},
      {{"-b=false", "-n=7", "-s", ""}, {"b", "n", "s"}},
      {{"rest", "-n", "2"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagSet fs("prog", ErrorHandling::ContinueOnError);
    (void)fs.String("s", "", "a text");
    (void)fs.Int("n", 1, "a number");
    (void)fs.Bool("b", false, "a switch");
    ASSERT_FALSE(fs.Parse(c.args));
    std::vector<std::string> set;
    for (const char* name : {"b", "n", "s", "undefined"}) {
      if (fs.IsSet(name)) set.emplace_back(name);
    }
    EXPECT_EQ(set, c.set);
  }
}

TEST_F(FlagTest, HelpShortRunsUsageAndReturnsErrHelp) {
  Error err = Parse({"-h"});
  EXPECT_EQ(err, ErrHelp);
  EXPECT_EQ(err.Text(), "flag: help requested");
  EXPECT_EQ(out_.Text(), std::string("Usage of prog:\n") + configListing);
}

TEST_F(FlagTest, HelpLongRunsUsageAndReturnsErrHelp) {
  EXPECT_EQ(Parse({"-help"}), ErrHelp);
  EXPECT_EQ(out_.Text(), Usage());
}

TEST_F(FlagTest, HelpWithTwoDashes) {
  EXPECT_EQ(Parse({"--help"}), ErrHelp);
  EXPECT_EQ(out_.Text(), Usage());
  EXPECT_EQ(*config_, "requests.ini");
}

TEST_F(FlagTest, HelpAfterOtherFlags) {
  EXPECT_EQ(Parse({"-c", "x.ini", "-h", "ignored"}), ErrHelp);
  EXPECT_EQ(out_.Text(), Usage());
}

TEST_F(FlagTest, HelpUsesCustomUsagePrinter) {
  int calls = 0;
  fs_.SetUsage([&] {
    ++calls;
    return std::string("custom usage\n");
  });
  EXPECT_EQ(Parse({"-h"}), ErrHelp);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out_.Text(), "custom usage\n") << "the default usage text ran too";
}

TEST(FlagHelpTest, DefinedHelpFlagsAreOrdinaryFlags) {
  Output out;
  FlagSet fs("prog", ErrorHandling::ContinueOnError);
  fs.SetOutput(out.Fd());
  bool* h = fs.Bool("h", false, "host mode");
  std::string* help = fs.String("help", "", "help topic");
  std::vector<std::string> args = {"-h", "-help", "topics"};
  Error err = fs.Parse(args);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(*h);
  EXPECT_EQ(*help, "topics");
  EXPECT_EQ(out.Text(), "");
}

TEST_F(FlagTest, UndefinedFlagWritesMessageThenUsage) {
  Error err = Parse({"-x"});
  ASSERT_TRUE(err);
  EXPECT_NE(err, ErrHelp);
  EXPECT_EQ(err.Text(), "flag provided but not defined: -x");
  EXPECT_EQ(out_.Text(),
            std::string("flag provided but not defined: -x\nUsage of prog:\n") + configListing);
}

TEST_F(FlagTest, UndefinedFlagNamedWithOneDashWhateverTheForm) {
  Error err = Parse({"--verbose=1"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "flag provided but not defined: -verbose");
  EXPECT_EQ(out_.Text(), "flag provided but not defined: -verbose\n" + Usage());
}

TEST_F(FlagTest, UndefinedFlagUsesCustomUsagePrinter) {
  int calls = 0;
  fs_.SetUsage([&] {
    ++calls;
    return std::string("custom usage\n");
  });
  Error err = Parse({"-x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out_.Text(), "flag provided but not defined: -x\ncustom usage\n");
}

TEST_F(FlagTest, MissingValue) {
  Error err = Parse({"-c"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "flag needs an argument: -c");
  EXPECT_EQ(out_.Text(), "flag needs an argument: -c\n" + Usage());
}

TEST_F(FlagTest, MissingValueWithTwoDashes) {
  Error err = Parse({"--c"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "flag needs an argument: -c");
}

class FlagBadSyntaxTest : public FlagTest, public testing::WithParamInterface<std::string> {};

TEST_P(FlagBadSyntaxTest, IsRejected) {
  Error err = Parse({GetParam(), "after"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "bad flag syntax: " + GetParam());
  EXPECT_EQ(out_.Text(), "bad flag syntax: " + GetParam() + "\n" + Usage());
  EXPECT_EQ(*config_, "requests.ini");
}

INSTANTIATE_TEST_SUITE_P(Args, FlagBadSyntaxTest,
                         testing::Values("---c", "---", "-=c", "--=c", "-=", "---c=x"));

TEST_F(FlagTest, StopsAtFirstNonFlag) {
  EXPECT_FALSE(Parse({"-c", "a.ini", "file1", "-c", "b.ini", "-x"}));
  EXPECT_EQ(*config_, "a.ini");
  EXPECT_THAT(fs_.Args(), ElementsAre("file1", "-c", "b.ini", "-x"));
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(FlagTest, LoneDashIsNotAFlag) {
  EXPECT_FALSE(Parse({"-", "-c", "x"}));
  EXPECT_EQ(*config_, "requests.ini");
  EXPECT_THAT(fs_.Args(), ElementsAre("-", "-c", "x"));
}

TEST_F(FlagTest, EmptyArgumentIsNotAFlag) {
  EXPECT_FALSE(Parse({"", "-c", "x"}));
  EXPECT_THAT(fs_.Args(), ElementsAre("", "-c", "x"));
  EXPECT_EQ(*config_, "requests.ini");
}

TEST_F(FlagTest, DoubleDashEndsFlagsAndIsDropped) {
  EXPECT_FALSE(Parse({"-c", "a.ini", "--", "-c", "b.ini"}));
  EXPECT_EQ(*config_, "a.ini");
  EXPECT_THAT(fs_.Args(), ElementsAre("-c", "b.ini"));
}

TEST_F(FlagTest, OnlyFirstDoubleDashIsDropped) {
  EXPECT_FALSE(Parse({"--", "--", "-h"}));
  EXPECT_THAT(fs_.Args(), ElementsAre("--", "-h"));
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(FlagTest, DoubleDashAtEnd) {
  EXPECT_FALSE(Parse({"-c=x", "--"}));
  EXPECT_EQ(*config_, "x");
  EXPECT_THAT(fs_.Args(), IsEmpty());
}

TEST_F(FlagTest, ArgsReplacedByEachParse) {
  EXPECT_FALSE(Parse({"one", "two"}));
  EXPECT_THAT(fs_.Args(), ElementsAre("one", "two"));
  EXPECT_FALSE(Parse({"three"}));
  EXPECT_THAT(fs_.Args(), ElementsAre("three"));
}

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

TEST(FlagListingTest, Formats) {
  FlagSet fs("t", ErrorHandling::ContinueOnError);
  fs.Bool("quiet", false, "say less");
  fs.Bool("x", true, "on by default");
  fs.Int("zero", 0, "no default shown");
  fs.Int("neg", -3, "negative");
  fs.String("q", "say \"hi\"\n", "quoted default");
  fs.String("lines", "", "first line\nsecond line");
  EXPECT_EQ(fs.Defaults(),
            "  -lines string\n"
            "    \tfirst line\n"
            "    \tsecond line\n"
            "  -neg int\n"
            "    \tnegative (default -3)\n"
            "  -q string\n"
            "    \tquoted default (default \"say \\\"hi\\\"\\n\")\n"
            "  -quiet\n"
            "    \tsay less\n"
            "  -x\ton by default (default true)\n"
            "  -zero int\n"
            "    \tno default shown\n");
}

TEST(FlagListingTest, EmptySetListsNothing) {
  FlagSet fs("t", ErrorHandling::ContinueOnError);
  EXPECT_EQ(fs.Defaults(), "");
}

TEST(FlagDefineDeathTest, DefiningTwiceAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FlagSet fs("prog", ErrorHandling::ContinueOnError);
        fs.String("c", "", "one");
        fs.Int("c", 0, "two");
      },
      "prog flag redefined: c");
}

// With ExitOnError the process ends; output goes to standard error by default,
// which the death test reads.
TEST(FlagExitDeathTest, HelpExitsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FlagSet fs("prog", ErrorHandling::ExitOnError);
        fs.String("c", "requests.ini", "path to config");
        std::vector<std::string> args = {"-h"};
        (void)fs.Parse(args);
        std::exit(99);  // not reached when Parse exits
      },
      testing::ExitedWithCode(0),
      "^Usage of prog:\n  -c string\n    \tpath to config \\(default \"requests\\.ini\"\\)\n$");
}

TEST(FlagExitDeathTest, HelpLongExitsWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FlagSet fs("prog", ErrorHandling::ExitOnError);
        std::vector<std::string> args = {"-help"};
        (void)fs.Parse(args);
        std::exit(99);
      },
      testing::ExitedWithCode(0), "^Usage of prog:\n$");
}

// A help request whose usage cannot be written is a failure, told on
// standard error when that is not where the usage went.
TEST(FlagExitDeathTest, HelpThatCannotBeWrittenExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FlagSet fs("prog", ErrorHandling::ExitOnError);
        fs.SetOutput(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        std::vector<std::string> args = {"-h"};
        (void)fs.Parse(args);
        std::exit(99);
      },
      testing::ExitedWithCode(1), "^prog: write fd [0-9]+: no space left on device\n$");
}

TEST(PrintHelpTest, StatusTellsWhetherTheUsageWasWritten) {
  Output out;
  EXPECT_EQ(PrintHelp(out.Fd(), "Usage: prog\n", "prog"), 0);
  EXPECT_EQ(out.Text(), "Usage: prog\n");
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(PrintHelp(full, "Usage: prog\n", "prog"), 1);
  ::close(full);
}

TEST(FlagExitDeathTest, UndefinedFlagExitsWithTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FlagSet fs("prog", ErrorHandling::ExitOnError);
        fs.String("c", "requests.ini", "path to config");
        std::vector<std::string> args = {"-x"};
        (void)fs.Parse(args);
        std::exit(99);
      },
      testing::ExitedWithCode(2),
      "^flag provided but not defined: -x\nUsage of prog:\n  -c string\n"
      "    \tpath to config \\(default \"requests\\.ini\"\\)\n$");
}

TEST(FlagExitDeathTest, MissingValueExitsWithTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FlagSet fs("prog", ErrorHandling::ExitOnError);
        fs.String("c", "", "path");
        std::vector<std::string> args = {"-c"};
        (void)fs.Parse(args);
        std::exit(99);
      },
      testing::ExitedWithCode(2), "^flag needs an argument: -c\nUsage of prog:\n");
}

TEST(FlagExitDeathTest, BadIntExitsWithTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FlagSet fs("prog", ErrorHandling::ExitOnError);
        fs.Int("n", 1, "count");
        std::vector<std::string> args = {"-n=x"};
        (void)fs.Parse(args);
        std::exit(99);
      },
      testing::ExitedWithCode(2),
      "^invalid value \"x\" for flag -n: parse error\nUsage of prog:\n");
}

TEST(FlagExitDeathTest, ExitOnErrorOutputFollowsSetOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FlagSet fs("prog", ErrorHandling::ExitOnError);
        fs.SetOutput(STDOUT_FILENO);
        std::vector<std::string> args = {"-x"};
        (void)fs.Parse(args);
        std::exit(99);
      },
      testing::ExitedWithCode(2), "^$");
}

TEST(FlagExitTest, ExitOnErrorReturnsOnSuccess) {
  FlagSet fs("prog", ErrorHandling::ExitOnError);
  std::string* c = fs.String("c", "", "path");
  std::vector<std::string> args = {"-c", "x", "rest"};
  Error err = fs.Parse(args);
  EXPECT_FALSE(err);
  EXPECT_EQ(*c, "x");
  EXPECT_THAT(fs.Args(), ElementsAre("rest"));
}

}  // namespace
}  // namespace platform::flag
