#include "tools/series/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/text/quote.h"
#include "tools/series/rules.h"
#include "tools/series/series_file.h"

namespace series::internal {

namespace {

// The whole argument must match, so "-h=1" is no help request.
bool asksForHelp(std::string_view arg) {
  constexpr std::array<std::string_view, 3> helpForms{"-h", "-help", "--help"};
  return std::find(helpForms.begin(), helpForms.end(), arg) != helpForms.end();
}

// A lone "-" is a path. "--" does count as a flag, so parseCommandArgs has to test for it before
// splitting.
bool isFlag(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// The flag's name and, after an '=', its value: "--n=5" gives "n" and "5".
std::pair<std::string_view, std::optional<std::string_view>> splitFlag(std::string_view arg) {
  // The argument must pass isFlag, or there might be no dash to remove. "-n=" gives an empty
  // value, not a missing one, so it is refused as a bad count instead of taking the next argument.
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const std::size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return {arg, std::nullopt};
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// A count of decimal digits alone; the reason it is not one otherwise.
std::pair<std::size_t, std::string> parseCount(std::string_view s) {
  // Signs, spaces and the empty string are turned away here as parse errors. What from_chars can
  // still fail on is size: with a 64-bit size_t, 18446744073709551615 fits and one more is out of
  // range.
  const bool digits =
      !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::size_t n = 0;
  if (!digits) return {0, "parse error"};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return {0, "value out of range"};
  return {n, ""};
}

CommandLine refuse(std::string error) {
  // The action is left at its default, Refuse.
  CommandLine cl;
  cl.error = std::move(error);
  return cl;
}

// The arguments after the command; cl holds the command's action.
CommandLine parseCommandArgs(CommandLine cl, std::span<const std::string> args) {
  bool flagsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (flagsEnded || !isFlag(arg)) {
      cl.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      flagsEnded = true;
      continue;
    }
    auto [name, value] = splitFlag(arg);
    // check has no flags, so even -n is refused there. The message shows one dash however many
    // were typed: "--x=1" is reported as -x.
    if (name != "n" || cl.action != CommandLine::Action::Cat) {
      return refuse(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!value) {
      if (i + 1 == args.size()) return refuse("flag needs an argument: -n");
      // The next argument is taken whatever it looks like, so "-n -1" fails as a bad count, not as
      // an unknown flag. Moving i on keeps the value from being read again as a path.
      value = args[++i];
    }
    auto [n, why] = parseCount(*value);
    if (!why.empty()) {
      return refuse(
          fmt::format("invalid value {} for flag -n: {}", platform::text::Quote(*value), why));
    }
    // A repeated flag overrides the earlier one: "-n=3 a -n 4" ends with 4.
    cl.last = n;
  }
  // Tested after the loop, since paths may follow flags; a bad flag is therefore reported ahead of
  // a missing path.
  if (cl.paths.empty()) {
    return refuse(cl.action == CommandLine::Action::Cat ? "cat: no file given"
                                                        : "check: no folder or file given");
  }
  return cl;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string> args) {
  // The search for help ends at the first "--", so "cat -- -h" prints a file named -h. Before
  // that, help wins over everything else, even an unknown command or a missing path.
  const auto flagsEnd = std::find(args.begin(), args.end(), "--");
  if (std::any_of(args.begin(), flagsEnd, [](const std::string& a) { return asksForHelp(a); })) {
    CommandLine cl;
    cl.action = CommandLine::Action::Help;
    return cl;
  }
  // Has to come before args[0] is read.
  if (args.empty()) return refuse("no command given");
  CommandLine cl;
  if (args[0] == "cat") {
    cl.action = CommandLine::Action::Cat;
  } else if (args[0] == "check") {
    cl.action = CommandLine::Action::Check;
  } else if (isFlag(args[0])) {
    // Flags belong after the command, so "-n 2" is refused here although cat knows -n.
    return refuse(fmt::format("flag provided but not defined: -{}", splitFlag(args[0]).first));
  } else {
    return refuse(fmt::format("unknown command {}", platform::text::Quote(args[0])));
  }
  return parseCommandArgs(std::move(cl), args.subspan(1));
}

std::string UsageText(std::string_view name) {
  return fmt::format(
      "Usage: {0} cat [-n N] FILE...\n"
      "       {0} check DIR|FILE...\n"
      "       {0} -h | -help | --help\n"
      "\n"
      "Reads and checks the series files of an export: {1}-byte records of a\n"
      "time (uint32, Unix seconds) and a value (IEEE 754 double), little-endian.\n"
      "\n"
      "cat prints one line per record: the time in UTC (ISO 8601), the time in\n"
      "Unix seconds and the value in its shortest exact form:\n"
      "  2023-11-14T22:13:20Z 1700000000 42.5\n"
      "With several files, each file's lines follow a line \"==> FILE <==\".\n"
      "  -n N  only the last N records of each file (as long as it was when opened)\n"
      "\n"
      "check checks each series file: a whole number of records, at least {2}\n"
      "of them (the export skips shorter series), times that never fall, a name\n"
      "ID.DIGITS, and under a folder named cumulative values that never fall\n"
      "(negative ones after the first record are passed over, as the export\n"
      "passes them over; NaN is a problem). Records are counted from 1. It\n"
      "prints one line per problem, at most {3} per file and then how many more,\n"
      "and a summary line. A DIR is checked as a series folder; one that holds\n"
      "cumulative/ or instant/ (an export's working folder) by those folders.\n"
      "Entries of a folder not named ID.DIGITS (a .ID.DIGITS.HEX.tmp left by a\n"
      "killed export, say) are reported as \"not a series file\" and fail nothing.\n"
      "A DIR under which no series file is found fails, and so do the files of a\n"
      "metric with more than one in a working folder (7.2 and 7.3, or\n"
      "cumulative/7.2 and instant/7.2). Files are read a block at a time, so any\n"
      "size fits in memory. Names with characters that are not printable are\n"
      "shown quoted.\n"
      "\n"
      "Exit status:\n"
      "  0  every file was read (cat) or passed (check)\n"
      "  1  a file could not be read or is torn (cat), or failed (check)\n"
      "  2  a command-line error\n",
      name, RecordSize, MinRecords, MaxShownProblems);
}

}  // namespace series::internal
