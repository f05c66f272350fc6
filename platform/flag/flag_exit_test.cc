#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/flag/flag.h"
#include "platform/flag/testkit/output.h"

namespace platform::flag {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testkit::Output;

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
