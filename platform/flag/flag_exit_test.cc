#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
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

// With ExitOnError the process ends; output goes to standard error unless
// the set says otherwise, and the death test reads standard error.
struct ExitCase {
  const char* name;
  void (*define)(FlagSet& fs);  // flags and output of the set
  std::vector<std::string> args;
  int status;
  std::string stderrPattern;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

void definePath(FlagSet& fs) { fs.String("c", "requests.ini", "path to config"); }
const std::string pathUsage =
    "Usage of prog:\n  -c string\n    \tpath to config \\(default \"requests\\.ini\"\\)\n$";

class FlagExitDeathTest : public testing::TestWithParam<ExitCase> {};

TEST_P(FlagExitDeathTest, ExitsWithItsStatusAndText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ExitCase& c = GetParam();
  EXPECT_EXIT(
      {
        FlagSet fs("prog", ErrorHandling::ExitOnError);
        c.define(fs);
        std::vector<std::string> args = c.args;
        (void)fs.Parse(args);
        std::exit(99);  // not reached when Parse exits
      },
      testing::ExitedWithCode(c.status), c.stderrPattern);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlagExitDeathTest,
    testing::Values(
        ExitCase{"Help", definePath, {"-h"}, 0, "^" + pathUsage},
        ExitCase{"HelpLong", [](FlagSet&) {}, {"-help"}, 0, "^Usage of prog:\n$"},
        // A help request whose usage cannot be written is a failure, told on
        // standard error when that is not where the usage went.
        ExitCase{"HelpThatCannotBeWritten",
                 [](FlagSet& fs) { fs.SetOutput(::open("/dev/full", O_WRONLY | O_CLOEXEC)); },
                 {"-h"}, 1, "^prog: write fd [0-9]+: no space left on device\n$"},
        ExitCase{"UndefinedFlag", definePath, {"-x"}, 2,
                 "^flag provided but not defined: -x\n" + pathUsage},
        ExitCase{"MissingValue", [](FlagSet& fs) { fs.String("c", "", "path"); }, {"-c"}, 2,
                 "^flag needs an argument: -c\nUsage of prog:\n"},
        ExitCase{"BadInt", [](FlagSet& fs) { fs.Int("n", 1, "count"); }, {"-n=x"}, 2,
                 "^invalid value \"x\" for flag -n: parse error\nUsage of prog:\n"},
        ExitCase{"OutputFollowsSetOutput", [](FlagSet& fs) { fs.SetOutput(STDOUT_FILENO); },
                 {"-x"}, 2, "^$"}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST(PrintHelpTest, StatusTellsWhetherTheUsageWasWritten) {
  Output out;
  EXPECT_EQ(PrintHelp(out.Fd(), "Usage: prog\n", "prog"), 0);
  EXPECT_EQ(out.Text(), "Usage: prog\n");
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(PrintHelp(full, "Usage: prog\n", "prog"), 1);
  ::close(full);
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
