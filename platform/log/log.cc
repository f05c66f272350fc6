#include "platform/log/log.h"

#include <fmt/chrono.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/io/fd_write.h"

namespace platform::log {

std::string FormatEntry(std::time_t t, std::string_view message) {
  // localtime_r rather than fmt::localtime, which throws where it fails.
  std::tm tm{};
  ::localtime_r(&t, &tm);
  std::string entry = fmt::format("{:%Y/%m/%d %H:%M:%S} ", tm);
  entry += message;
  if (message.empty() || message.back() != '\n') entry += '\n';
  return entry;
}

bool HasStamp(std::string_view text) {
  constexpr std::string_view shape = "0000/00/00 00:00:00 ";
  static_assert(shape.size() == StampSize);
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == '0' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

void Print(std::string_view message) {
  // Nothing sensible is left to do when standard error itself fails.
  (void)io::WriteAll(STDERR_FILENO, FormatEntry(std::time(nullptr), message));
}

void Fatal(std::string_view message) {
  Print(message);
  // Output is never buffered in the process (every write is a write(2)), so
  // nothing is lost by skipping exit handlers, and threads still running
  // cannot race with static destructors.
  std::_Exit(1);
}

}  // namespace platform::log
