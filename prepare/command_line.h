#pragma once

// prepare's command line. The program takes its one setting from the
// environment, so the only arguments it knows ask for the usage text.

#include <span>
#include <string>
#include <string_view>

namespace prepare {

// What the arguments after the program name ask for.
struct commandLine {
  enum class Action { Export, Help, Refuse };
  Action action = Action::Export;
  std::string error;  // for Refuse: the line that says why, with its line feed
};

// No arguments: the export. Only -h, -help or --help: the usage. Anything
// else is refused, naming the first argument that is not a help request.
[[nodiscard]] commandLine parseCommandLine(std::span<const std::string> args);

// The usage text, for standard output on a help request and for standard
// error after a refused command line; name is the program's name.
std::string usageText(std::string_view name);

}  // namespace prepare
