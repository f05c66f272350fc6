#include "platform/flag/flag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/flag/testkit/output.h"

namespace platform::flag {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testkit::Output;

const char configUsage[] = "path to *.ini config file";
// Written out by hand, not taken from Defaults(), so that it pins the format itself.
const char configListing[] =
    "  -c string\n"
    "    \tpath to *.ini config file (default \"requests.ini\")\n";

// The project's typical flag set: one string flag -c, writing to a temp file.
class FlagTest : public testing::Test {
 protected:
  // Members are built in declaration order, so out_ is ready before its descriptor is passed on,
  // and it is closed only after fs_ is gone.
  FlagTest() : fs_("prog", ErrorHandling::ContinueOnError) {
    fs_.SetOutput(out_.Fd());
    config_ = fs_.String("c", "requests.ini", configUsage);
  }
  // A named vector lets the tests pass a braced list, which a span does not accept. It lives
  // through the call, and Parse keeps its own copy.
  Error Parse(std::vector<std::string> args) { return fs_.Parse(args); }
  // Built from Defaults(), so tests that use it check when the usage appears and what stands
  // around it; the listing's format is checked against literals elsewhere.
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
  // A second set, because the fixture has already redirected its own.
  FlagSet other("x", ErrorHandling::ContinueOnError);
  EXPECT_EQ(other.Output(), STDERR_FILENO);
}

class FlagFormTest : public FlagTest,
                     public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FlagFormTest, AcceptsForm) {
  std::vector<std::string> args = GetParam();
  // The extra argument shows that each form takes exactly its own arguments, whether that is one
  // or two.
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
  // Only the first '=' separates: the name is "c" and the rest, "a=b", is the value untouched.
  EXPECT_FALSE(Parse({"-c=a=b"}));
  EXPECT_EQ(*config_, "a=b");
}

TEST_F(FlagTest, EmptyValueAfterEquals) {
  // An empty value after '=' still counts as given, so the parser does not complain of a missing
  // argument.
  EXPECT_FALSE(Parse({"-c="}));
  EXPECT_EQ(*config_, "");
}

TEST_F(FlagTest, SeparateValueMayLookLikeAFlag) {
  // The argument after a string flag is taken unseen. Were "-x" parsed as a flag, it would fail as
  // undefined.
  EXPECT_FALSE(Parse({"-c", "-x"}));
  EXPECT_EQ(*config_, "-x");
  EXPECT_THAT(fs_.Args(), IsEmpty());
}

TEST_F(FlagTest, SeparateEmptyValue) {
  EXPECT_FALSE(Parse({"-c", ""}));
  EXPECT_EQ(*config_, "");
}

TEST_F(FlagTest, LastOccurrenceWins) {
  // Each occurrence writes to the same storage, and the two forms can be mixed.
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
  // The fourth row gives b and s their defaults, false and "", and they still count. In the last
  // row "rest" ends the flags, so "-n" is not seen.
  const Case cases[] = {
      {{}, {}},
      {{"-n", "1"}, {"n"}},
      {{"--s=x", "-b"}, {"b", "s"}},
      {{"-b=false", "-n=7", "-s", ""}, {"b", "n", "s"}},
      {{"rest", "-n", "2"}, {}},
  };
  for (const Case& c : cases) {
    // Adds the row's arguments to any failure inside the loop.
    SCOPED_TRACE(testing::PrintToString(c.args));
    // A new set for every row, because the mark that a flag was given carries over from one Parse
    // to the next.
    FlagSet fs("prog", ErrorHandling::ContinueOnError);
    (void)fs.String("s", "", "a text");
    (void)fs.Int("n", 1, "a number");
    (void)fs.Bool("b", false, "a switch");
    ASSERT_FALSE(fs.Parse(c.args));
    std::vector<std::string> set;
    // The names are tried in this order, so each row must list its expected names the same way.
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
  // Compared with the literal listing, so this one test fixes the whole help text from heading to
  // last line.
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
  // Parsing ends at "-h" although an argument follows, and the value given before it does not
  // alter the default shown in the usage.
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
  // As a boolean, "-h" takes no value; as a string flag, "-help" takes "topics". Neither reaches
  // the built-in help.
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
  // Fixes the order: the message on its own line first, then the usage.
  EXPECT_EQ(out_.Text(),
            std::string("flag provided but not defined: -x\nUsage of prog:\n") + configListing);
}

TEST_F(FlagTest, UndefinedFlagNamedWithOneDashWhateverTheForm) {
  // The message names the flag as "-verbose", without the second dash and without "=1".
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
  // The message shows one dash even though two were typed.
  Error err = Parse({"--c"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "flag needs an argument: -c");
}

class FlagBadSyntaxTest : public FlagTest, public testing::WithParamInterface<std::string> {};

TEST_P(FlagBadSyntaxTest, IsRejected) {
  Error err = Parse({GetParam(), "after"});
  ASSERT_TRUE(err);
  // Unlike the message for an undefined flag, this one quotes the whole argument, because no name
  // could be taken from it.
  EXPECT_EQ(err.Text(), "bad flag syntax: " + GetParam());
  EXPECT_EQ(out_.Text(), "bad flag syntax: " + GetParam() + "\n" + Usage());
  EXPECT_EQ(*config_, "requests.ini");
}

// After one or two dashes are removed, each of these starts with '-' or '=': "---" leaves "-", and
// "--=c" leaves "=c".
INSTANTIATE_TEST_SUITE_P(Args, FlagBadSyntaxTest,
                         testing::Values("---c", "---", "-=c", "--=c", "-=", "---c=x"));

TEST_F(FlagTest, StopsAtFirstNonFlag) {
  // The later "-c" and the undefined "-x" raise no error and change nothing, since parsing has
  // ended at "file1".
  EXPECT_FALSE(Parse({"-c", "a.ini", "file1", "-c", "b.ini", "-x"}));
  EXPECT_EQ(*config_, "a.ini");
  EXPECT_THAT(fs_.Args(), ElementsAre("file1", "-c", "b.ini", "-x"));
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(FlagTest, LoneDashIsNotAFlag) {
  // A lone dash is shorter than the two characters a flag needs. It stops parsing and is kept,
  // unlike "--".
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
  // The "--" itself is removed, so the caller sees only what followed it.
  EXPECT_FALSE(Parse({"-c", "a.ini", "--", "-c", "b.ini"}));
  EXPECT_EQ(*config_, "a.ini");
  EXPECT_THAT(fs_.Args(), ElementsAre("-c", "b.ini"));
}

TEST_F(FlagTest, OnlyFirstDoubleDashIsDropped) {
  // The first "--" ends parsing, so the second is an ordinary argument and "-h" does not ask for
  // help.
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
}  // namespace
}  // namespace platform::flag
