#pragma once

// Internal to the series program: series cat.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/io/file.h"
#include "platform/io/stream.h"
#include "tools/series/series_file.h"

namespace series::internal {

// Appends one line for r: "2023-11-14T22:13:20Z 1700000000 42.5\n", the
// time in UTC and in Unix seconds, the value in the shortest form that
// reads back as the same double ("nan", "inf", "-0" as such).
void AppendRecordLine(std::string& out, const Record& r);

// Prints the records of each file (only the last `last` of each when
// given) to out, each file's lines after a line "==> PATH <==" when there
// are several files, and an empty line between files. A file that cannot
// be read or ends in a torn record gets a line on errors, which names it;
// the whole records of a torn file are printed. Returns the exit status:
// 1 when a file failed or out could not be written, 0 otherwise.
[[nodiscard]] int RunCat(std::span<const std::string> paths, std::optional<std::size_t> last,
                         platform::io::BufferedWriter& out, platform::io::Writer& errors);

}  // namespace series::internal
