#include "prepare/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/text/quote.h"

namespace prepare {
namespace {

bool asksForHelp(std::string_view arg) {
  // Matched as whole arguments, case included, so "-H" and "--help=1" are not help requests.
  constexpr std::array<std::string_view, 3> helpForms{"-h", "-help", "--help"};
  return std::find(helpForms.begin(), helpForms.end(), arg) != helpForms.end();
}

// The line that refuses argument number n (from 1), arg. An argument with
// an '@' may be a connection setting, password and all: standard error
// often ends in a log, so it is named by its place alone.
std::string refusal(std::size_t n, const std::string& arg) {
  if (arg.find('@') != std::string::npos) {
    return fmt::format(
        "unknown argument {} (not shown: it holds '@', as a connection setting does; give the "
        "setting in PREPARE_DSN)\n",
        n);
  }
  return fmt::format("unknown argument {}\n", platform::text::Quote(arg));
}

}  // namespace

commandLine parseCommandLine(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!asksForHelp(args[i])) return {commandLine::Action::Refuse, refusal(i + 1, args[i])};
  }
  return {args.empty() ? commandLine::Action::Export : commandLine::Action::Help, ""};
}

std::string usageText(std::string_view name) {
  return fmt::format(
      "Usage: {0} [-h | -help | --help]\n"
      "\n"
      "Exports the measure history of every metric of the source database into\n"
      "series files in the working folder: cumulative/ID.DIGITS for counters,\n"
      "instant/ID.DIGITS for gauges. Both folders must exist. Series of fewer\n"
      "than 1000 measures are left out.\n"
      "\n"
      "Environment:\n"
      "  PREPARE_DSN  the database connection setting,\n"
      "               user[:password]@tcp(host:port)/dbname\n"
      "               (default root@tcp(127.0.0.1:3306)/ledra), optionally with\n"
      "               the parameters timeout (to connect, default 30s),\n"
      "               readTimeout and writeTimeout, each a duration such as\n"
      "               500ms, 30s or 1m30s: ...?timeout=5s&readTimeout=10m\n"
      "\n"
      "There are no -h host, -u user or -p password options (-h asks for this\n"
      "text): the setting comes from PREPARE_DSN alone, read from a file only\n"
      "you can read, for instance:\n"
      "  PREPARE_DSN=\"$(cat ~/.config/ledra.dsn)\" {0}\n"
      "\n"
      "Exit status:\n"
      "  0  the export ran to its end, even if single metrics failed (each\n"
      "     failure is one entry on standard error)\n"
      "  1  after a fatal entry on standard error\n"
      "  2  a command-line error\n",
      name);
}

}  // namespace prepare
