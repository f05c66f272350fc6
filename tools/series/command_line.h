#pragma once

// Internal to the series program: its command line.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace series::internal {

struct CommandLine {
  enum class Action { Cat, Check, Help, Refuse };
  Action action = Action::Refuse;
  std::vector<std::string> paths;   // for Cat and Check
  std::optional<std::size_t> last;  // cat -n: the last this many records of each file
  std::string error;                // for Refuse: why, one line without its line feed
};

// The arguments after the program name: a command, "cat" or "check", then
// its flags and paths in any order ("--" ends the flags). -h, -help or
// --help anywhere asks for the usage. cat takes -n N (also --n, -n=N), N a
// decimal count without a sign; check takes no flag. A command without a
// path, an unknown command or flag, or a bad count is refused.
[[nodiscard]] CommandLine ParseCommandLine(std::span<const std::string> args);

// The usage text, for standard output on a help request and for standard
// error after a refused command line; name is the program's name.
[[nodiscard]] std::string UsageText(std::string_view name);

}  // namespace series::internal
