/*
 * Tests the command line parser and the usage text as plain functions, without running a command.
 * One table gives argument lists with the action, paths, count and exact error text they must lead
 * to, covering accepted forms, help and refusals. The usage test looks only for key fragments, so
 * that its wording can change freely around them.
 */
#include "tools/series/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace series::internal {
namespace {

using Action = CommandLine::Action;
using Paths = std::vector<std::string>;

TEST(ParseCommandLine, CommandsFlagsAndPaths) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    Paths paths;
    // Zero and nullopt are different results: "-n 0" asks for no records, while no flag at all
    // asks for every record.
    std::optional<std::size_t> last;
    // Empty for accepted and help lines; compared in full otherwise, so rewording a message means
    // changing its row here.
    std::string error;
  } cases[] = {
      {{"cat", "a"}, Action::Cat, {"a"}, std::nullopt, ""},
      {{"cat", "a", "b", "-n", "2"}, Action::Cat, {"a", "b"}, 2, ""},
      {{"cat", "-n", "0", "a"}, Action::Cat, {"a"}, 0, ""},
      {{"cat", "--n=18446744073709551615", "a"}, Action::Cat, {"a"}, 18446744073709551615u, ""},
      {{"cat", "-n=3", "a", "-n", "4"}, Action::Cat, {"a"}, 4, ""},
      {{"cat", "--", "-n", "-h"}, Action::Cat, {"-n", "-h"}, std::nullopt, ""},
      {{"cat", "-"}, Action::Cat, {"-"}, std::nullopt, ""},
      {{"check", "dir", "x/7.2"}, Action::Check, {"dir", "x/7.2"}, std::nullopt, ""},
      {{"-h"}, Action::Help, {}, std::nullopt, ""},
      {{"--help"}, Action::Help, {}, std::nullopt, ""},
      {{"cat", "a", "-help"}, Action::Help, {}, std::nullopt, ""},
      {{"nonsense", "-h"}, Action::Help, {}, std::nullopt, ""},
      {{}, Action::Refuse, {}, std::nullopt, "no command given"},
      {{"dump", "a"}, Action::Refuse, {}, std::nullopt, "unknown command \"dump\""},
      {{""}, Action::Refuse, {}, std::nullopt, "unknown command \"\""},
      {{"-n", "2"}, Action::Refuse, {}, std::nullopt, "flag provided but not defined: -n"},
      {{"cat"}, Action::Refuse, {}, std::nullopt, "cat: no file given"},
      {{"cat", "-n", "2"}, Action::Refuse, {}, std::nullopt, "cat: no file given"},
      {{"check"}, Action::Refuse, {}, std::nullopt, "check: no folder or file given"},
      {{"check", "-n", "2", "d"},
       Action::Refuse,
       {},
       std::nullopt,
       "flag provided but not defined: -n"},
      {{"cat", "-x", "a"}, Action::Refuse, {}, std::nullopt, "flag provided but not defined: -x"},
      {{"cat", "a", "-n"}, Action::Refuse, {}, std::nullopt, "flag needs an argument: -n"},
      {{"cat", "a", "-n", "-1"},
       Action::Refuse,
       {},
       std::nullopt,
       "invalid value \"-1\" for flag -n: parse error"},
      {{"cat", "a", "-n", "+1"},
       Action::Refuse,
       {},
       std::nullopt,
       "invalid value \"+1\" for flag -n: parse error"},
      {{"cat", "a", "-n", " 1"},
       Action::Refuse,
       {},
       std::nullopt,
       "invalid value \" 1\" for flag -n: parse error"},
      {{"cat", "a", "-n="},
       Action::Refuse,
       {},
       std::nullopt,
       "invalid value \"\" for flag -n: parse error"},
      {{"cat", "a", "-n", "18446744073709551616"},
       Action::Refuse,
       {},
       std::nullopt,
       "invalid value \"18446744073709551616\" for flag -n: value out of range"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets make empty and spaced arguments visible in a failure: {"cat", "a", "-n", " 1"}
    // is shown as "[cat][a][-n][ 1]", and a single empty argument as "[]".
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const CommandLine got = ParseCommandLine(c.args);
    EXPECT_EQ(got.action, c.action);
    EXPECT_EQ(got.error, c.error);
    // Paths and count have a meaning only for the two commands, so for Help and Refuse they are
    // not compared.
    if (c.action == Action::Cat || c.action == Action::Check) {
      EXPECT_EQ(got.paths, c.paths);
      EXPECT_EQ(got.last, c.last);
    }
  }
}

TEST(UsageText, NamesTheCommandsTheLimitsAndTheStatuses) {
  // A name with a folder in it shows that the name is used as given, not cut to its last part.
  const std::string usage = UsageText("bin/series");
  EXPECT_TRUE(
      usage.starts_with("Usage: bin/series cat [-n N] FILE...\n"
                        "       bin/series check DIR|FILE...\n"))
      << usage;
  // "at least 1000" and "at most 10 per file" come from minRecords and maxShownProblems, so
  // changing either constant fails here until the fragment is changed too. The line feed and
  // spaces around 0, 1 and 2 tie those fragments to the rows of the exit status list, since the
  // bare digits also occur elsewhere in the text.
  for (const char* part :
       {"-n N", "==> FILE <==", "at least 1000", "counted from 1", "at most 10 per file",
        "not a series file", "\n  0  ", "\n  1  ", "\n  2  "}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace series::internal
