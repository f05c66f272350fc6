#pragma once

// The standard logger: one entry per call, written to standard error with a
// single write(2) so entries of different threads never mix.
//
// Entry: "YYYY/MM/DD HH:MM:SS message", local date and time, followed by a
// line feed unless the message already ends in one.

#include <fmt/format.h>

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace platform::log {

// The entry text for message at time t (local time zone).
std::string FormatEntry(std::time_t t, std::string_view message);

// The size of an entry's stamp, "YYYY/MM/DD HH:MM:SS " with its blank.
inline constexpr std::size_t StampSize = 20;

// Whether text begins with a stamp of that shape, whatever its digits: how a
// reader of the log tells where an entry starts.
bool HasStamp(std::string_view text);

// Writes one entry for message, stamped now.
void Print(std::string_view message);

// Writes one entry, then ends the process at once with exit status 1.
[[noreturn]] void Fatal(std::string_view message);

// Print of a formatted message; the stand-in server logs its accept retries
// with it.
template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  Fatal(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace platform::log
