#pragma once

// Internal to the series program: series check.

#include <span>
#include <string>

#include "platform/io/file.h"
#include "platform/io/stream.h"

namespace series::internal {

// Checks the series files that paths name, each a file or a folder, and
// writes the report to out: one line per problem, "PATH: record N: ...",
// at most MaxShownProblems a file and then "PATH: ... and K more
// problems", a read error as its own text (which names the file); one line "PATH: not a series
// file" for each entry of a folder whose name is not ID.DIGITS; one line
// "metric ID has several series files: PATH, PATH" for a metric with more
// than one file in a working folder; and last a summary line, "N files
// checked, F failed, E non-series entries". Paths with characters that are
// not printable are shown quoted (platform::text::QuoteUnprintable).
//
// A folder that holds cumulative/ or instant/ is checked by those folders,
// any other as a series folder: the entries named ID.DIGITS are checked,
// in name order, a block of records at a time, so that memory never holds
// a file. A file is cumulative when the folder it is in is named
// cumulative. A file named on the command line must have a series name
// itself. A folder that cannot be listed counts as failed, and so does a
// folder argument under which no series file is found. Files of one metric
// in a working folder (the folder that holds cumulative/ and instant/, or a
// series folder of another name itself) all fail.
//
// Returns the exit status: 1 when anything failed or out could not be
// written (which gets a line on errors), 0 otherwise.
[[nodiscard]] int RunCheck(std::span<const std::string> paths, platform::io::BufferedWriter& out,
                           platform::io::Writer& errors);

}  // namespace series::internal
