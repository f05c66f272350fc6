#pragma once

// INI files, read with inih's default dialect: "key = value" lines, optional
// "[section]" headers, ';' and '#' comment lines, inline ';' comments after a
// blank. Keys before any header belong to the default section, named "". A
// key given twice keeps its last value; inih reports an indented
// continuation line as one more value of the key above it, so it too
// replaces that value. Section names are kept as written, blanks included.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::ini {

class File {
 public:
  // The value of key in section, or "" when either is absent.
  std::string Get(std::string_view section, std::string_view key) const;
  bool Has(std::string_view section, std::string_view key) const;

  void Set(std::string section, std::string key, std::string value);

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> sections_;
};

// The largest text Parse takes. Load reads one byte past it at most, so a
// file that never ends (/dev/zero, a FIFO that is written to without end)
// is refused in bounded memory.
inline constexpr std::size_t MaxFileSize = std::size_t{1} << 20;

// The longest line, in bytes before its line feed ('\r' included), that
// inih reads whole: its line buffer keeps room for the line feed and a NUL.
// inih would cut a longer line and read each piece as a line of its own, so
// Parse refuses it instead.
std::size_t MaxLineLength();

// Reads and parses the file at path. A file that is missing or unreadable
// (a directory, say) gives "ini: open|read <path>: <cause>"; others fail as
// Parse does, named by path.
[[nodiscard]] Result<File> Load(const std::string& path);

// Parses text as an INI file; name only labels the error. Refused, naming
// the first line at fault where there is one:
//   "ini: <name>: larger than 1 MiB" (more than MaxFileSize bytes),
//   "ini: <name>: contains a NUL byte",
//   "ini: <name>: line <n> is longer than <MaxLineLength()> bytes",
//   "ini: <name>: syntax error on line <n>".
[[nodiscard]] Result<File> Parse(std::string_view name, const std::string& text);

}  // namespace platform::ini
