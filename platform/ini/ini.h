#pragma once

// INI files, read with inih's default dialect: "key = value" lines, optional
// "[section]" headers, ';' and '#' comment lines, inline ';' comments after a
// blank. Keys before any header belong to the default section, named "". A
// key given twice keeps its last value; inih reports an indented
// continuation line as one more value of the key above it, so it too
// replaces that value. Section names are kept as written, blanks included.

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

// Reads and parses the file at path. A file that is missing or unreadable
// (a directory, say) gives "ini: open|read <path>: <cause>"; a malformed one
// gives "ini: <path>: syntax error on line <n>" for its first bad line.
[[nodiscard]] Result<File> Load(const std::string& path);

// Parses text as an INI file; name only labels the error.
[[nodiscard]] Result<File> Parse(std::string_view name, const std::string& text);

}  // namespace platform::ini
