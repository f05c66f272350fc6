/*
 * Checks which arguments lead to the export, the help or a refusal with its exact message, and
 * that the usage text names what a user needs. The usage is searched for key pieces, so the
 * wording around them can change freely.
 */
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
  };
  for (const Case& c : cases) {
    const commandLine got = parseCommandLine(c.args);
    std::string shown;
    // Brackets make an empty argument visible: {""} shows as [] and an empty list as nothing.
    for (const std::string& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(got.action, c.action) << shown;
    EXPECT_EQ(got.error, c.error) << shown;
  }
}

TEST(UsageText, NamesTheProgramTheSettingTheFoldersAndTheStatuses) {
  // The slashes show that the name goes in as given, not cut to its last part.
  const std::string usage = usageText("some/dir/prepare");
  EXPECT_TRUE(usage.starts_with("Usage: some/dir/prepare [-h | -help | --help]\n")) << usage;
  // The line feed and blanks tie each digit to the status list; a bare 0 would also match in
  // 127.0.0.1.
  for (const char* part :
       {"PREPARE_DSN", "user[:password]@tcp(host:port)/dbname", "root@tcp(127.0.0.1:3306)/ledra",
        "timeout", "readTimeout", "writeTimeout", "?timeout=5s&readTimeout=10m", "cumulative/",
        "instant/", "\n  0  ", "\n  1  ", "\n  2  "}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(usage.ends_with("\n"));
}

}  // namespace
}  // namespace prepare
