#include "prepare/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace prepare {
namespace {

using Action = commandLine::Action;

// An argument list without the program name and the result it must give.
struct Case {
  std::vector<std::string> args;
  Action action;
  std::string error;
};

std::string notShown(int n) {
  return "unknown argument " + std::to_string(n) +
         " (not shown: it holds '@', as a connection setting does; give the setting in "
         "PREPARE_DSN)\n";
}

TEST(ParseCommandLine, HelpFormsAloneAskForUsageAnythingElseIsRefused) {
  const std::vector<Case> cases = {
      {{}, Action::Export, ""},
      {{"-h"}, Action::Help, ""},
      {{"-help"}, Action::Help, ""},
      {{"--help"}, Action::Help, ""},
      {{"-h", "--help"}, Action::Help, ""},
      {{"--h"}, Action::Refuse, "unknown argument \"--h\"\n"},
      {{"-H"}, Action::Refuse, "unknown argument \"-H\"\n"},
      {{"--help=1"}, Action::Refuse, "unknown argument \"--help=1\"\n"},
      {{"--version"}, Action::Refuse, "unknown argument \"--version\"\n"},
      {{"-x"}, Action::Refuse, "unknown argument \"-x\"\n"},
      {{"foo"}, Action::Refuse, "unknown argument \"foo\"\n"},
      {{"--"}, Action::Refuse, "unknown argument \"--\"\n"},
      {{""}, Action::Refuse, "unknown argument \"\"\n"},
      {{"-h", "foo"}, Action::Refuse, "unknown argument \"foo\"\n"},
      {{"a\nb", "-x"}, Action::Refuse, "unknown argument \"a\\nb\"\n"},
      // A dump tool's options: -h is help, the rest are refused.
      {{"-h", "127.0.0.1", "-u", "exporter"}, Action::Refuse, "unknown argument \"127.0.0.1\"\n"},
      {{"-u", "exporter"}, Action::Refuse, "unknown argument \"-u\"\n"},
      // What may be a setting, password and all, is named by its place.
      {{"exporter:s3cret@tcp(x)/ledra"}, Action::Refuse, notShown(1)},
      {{"-h", "--help", "@"}, Action::Refuse, notShown(3)},
      {{"-h", "a@b", "foo"}, Action::Refuse, notShown(2)},
  };
  for (const Case& c : cases) {
    const commandLine got = parseCommandLine(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(got.action, c.action) << shown;
    EXPECT_EQ(got.error, c.error) << shown;
  }
}

TEST(UsageText, NamesTheProgramTheSettingTheFoldersAndTheStatuses) {
  const std::string usage = usageText("some/dir/prepare");
  EXPECT_TRUE(usage.starts_with("Usage: some/dir/prepare [-h | -help | --help]\n")) << usage;
  for (const char* part :
       {"PREPARE_DSN", "user[:password]@tcp(host:port)/dbname", "root@tcp(127.0.0.1:3306)/ledra",
        "timeout", "readTimeout", "writeTimeout", "?timeout=5s&readTimeout=10m", "cumulative/",
        "instant/", "\n  0  ", "\n  1  ", "\n  2  ",
        "There are no -h host, -u user or -p password options",
        "PREPARE_DSN=\"$(cat ~/.config/ledra.dsn)\" some/dir/prepare\n"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(usage.ends_with("\n"));
}

}  // namespace
}  // namespace prepare
