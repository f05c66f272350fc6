#pragma once

// Internal to the series program: series check.

#include <span>
#include <string>

#include "platform/io/file.h"
#include "platform/io/stream.h"

namespace series::internal {

// Checks the series files that paths name, each a file or a folder, and
// writes the report to out: one line per problem, "PATH: record N: ...",
// at most maxShownProblems a file and then "PATH: ... and K more
// problems", a read error as its own text (which names the file); one line "PATH: not a series
// file" for each entry of a folder whose name is not ID.DIGITS; and last a summary line, "N files
// checked, F failed, E non-series entries".
//
// A folder that holds cumulative/ or instant/ is checked by those folders,
// any other as a series folder: the entries named ID.DIGITS are checked,
// in name order. A file is cumulative when the folder it is in is named
// cumulative. A file named on the command line must have a series name
// itself. A folder that cannot be listed counts as failed.
//
// Returns the exit status: 1 when anything failed or out could not be
// written (which gets a line on errors), 0 otherwise.
[[nodiscard]] int RunCheck(std::span<const std::string> paths, platform::io::BufferedWriter& out,
                           platform::io::Writer& errors);

}  // namespace series::internal
