#include "platform/ini/ini.h"

#include <fcntl.h>
#include <ini.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace platform::ini {
namespace {

int onEntry(void* user, const char* section, const char* name, const char* value) {
  static_cast<File*>(user)->Set(section, name, value);
  return 1;
}

// Reads the file up to one byte past MaxFileSize: enough for Parse to tell a
// file that is too large, and no more for one that never ends. read(2) also
// reports a directory as unreadable, which a plain fopen would not.
Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", Errorf("ini: open {}: {}", path, SystemErrorText(errno))};
  std::string text;
  char buf[4096];
  while (text.size() <= MaxFileSize) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, MaxFileSize + 1 - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return {"", Errorf("ini: read {}: {}", path, SystemErrorText(saved))};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {std::move(text), {}};
}

// The number of the first line longer than MaxLineLength(), counting from 1
// as inih does; 0 when every line fits.
std::size_t firstLongLine(std::string_view text) {
  std::size_t number = 1;
  for (std::size_t start = 0; start <= text.size(); ++number) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end - start > MaxLineLength()) return number;
    start = end + 1;
  }
  return 0;
}

}  // namespace

std::string File::Get(std::string_view section, std::string_view key) const {
  auto s = sections_.find(section);
  if (s == sections_.end()) return "";
  auto k = s->second.find(key);
  return k == s->second.end() ? "" : k->second;
}

bool File::Has(std::string_view section, std::string_view key) const {
  auto s = sections_.find(section);
  return s != sections_.end() && s->second.find(key) != s->second.end();
}

void File::Set(std::string section, std::string key, std::string value) {
  sections_[std::move(section)][std::move(key)] = std::move(value);
}

// The installed inih sizes its line buffer by ini_max_line at run time (its
// header declares it beside the INI_MAX_LINE it starts from).
std::size_t MaxLineLength() { return static_cast<std::size_t>(::ini_max_line) - 2; }

Result<File> Parse(std::string_view name, const std::string& text) {
  if (text.size() > MaxFileSize) return {{}, Errorf("ini: {}: larger than 1 MiB", name)};
  if (text.find('\0') != std::string::npos) {
    return {{}, Errorf("ini: {}: contains a NUL byte", name)};
  }
  if (std::size_t line = firstLongLine(text); line > 0) {
    return {{}, Errorf("ini: {}: line {} is longer than {} bytes", name, line, MaxLineLength())};
  }
  File file;
  int rc = ::ini_parse_string(text.c_str(), onEntry, &file);
  if (rc > 0) return {{}, Errorf("ini: {}: syntax error on line {}", name, rc)};
  if (rc < 0) return {{}, Errorf("ini: {}: out of memory", name)};
  return {std::move(file), {}};
}

Result<File> Load(const std::string& path) {
  auto [text, err] = readFile(path);
  if (err) return {{}, err};
  return Parse(path, text);
}

}  // namespace platform::ini
