#include "platform/text/duration.h"

#include <cstdint>
#include <limits>

namespace platform::text {
namespace {

// Wide enough for a term's integer part times the largest unit, so that
// overflow shows as a value past the limit rather than wrapping.
using Wide = unsigned __int128;

struct Unit {
  std::string_view name;
  std::int64_t nanoseconds;
};

constexpr Unit units[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\xc2\xb5s", 1'000},  // U+00B5 micro sign
    {"\xce\xbcs", 1'000},  // U+03BC Greek small letter mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

// Digits past this many in a fraction are below a nanosecond of any unit.
constexpr int maxFractionDigits = 18;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal digits of s, taken off it; false when the value
// passes limit.
bool takeDigits(std::string_view& s, Wide limit, Wide& value, int& count, int maxCount) {
  for (; !s.empty() && isDigit(s.front()); s.remove_prefix(1)) {
    if (count++ >= maxCount) continue;
    value = value * 10 + static_cast<unsigned>(s.front() - '0');
    if (value > limit) return false;
  }
  return true;
}

std::optional<std::int64_t> takeUnit(std::string_view& s) {
  std::size_t end = 0;
  while (end < s.size() && !isDigit(s[end]) && s[end] != '.') ++end;
  for (const Unit& u : units) {
    if (s.substr(0, end) == u.name) {
      s.remove_prefix(end);
      return u.nanoseconds;
    }
  }
  return std::nullopt;
}

// One number and its unit, taken off the front of s, in nanoseconds; false
// when it is malformed or passes limit.
bool takeTerm(std::string_view& s, Wide limit, Wide& nanoseconds) {
  Wide whole = 0, fraction = 0, scale = 1;
  int wholeDigits = 0, fractionDigits = 0;
  if (!takeDigits(s, limit, whole, wholeDigits, std::numeric_limits<int>::max())) return false;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    takeDigits(s, ~Wide{0}, fraction, fractionDigits, maxFractionDigits);
    for (int i = 0; i < fractionDigits && i < maxFractionDigits; ++i) scale *= 10;
  }
  if (wholeDigits == 0 && fractionDigits == 0) return false;
  auto unit = takeUnit(s);
  if (!unit) return false;
  nanoseconds = whole * static_cast<Wide>(*unit) + fraction * static_cast<Wide>(*unit) / scale;
  return nanoseconds <= limit;
}

}  // namespace

std::optional<std::chrono::nanoseconds> ParseDuration(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return std::nullopt;
  // Units hold no digits, so any digit but 0 is in a number.
  const bool nonzero = s.find_first_of("123456789") != std::string_view::npos;
  // The most negative value has no positive counterpart.
  const Wide limit = static_cast<Wide>(std::numeric_limits<std::int64_t>::max()) + negative;
  Wide total = 0;
  while (!s.empty()) {
    Wide term = 0;
    if (!takeTerm(s, limit, term)) return std::nullopt;
    total += term;
    if (total > limit) return std::nullopt;
  }
  // Every digit was read: a text with one that is not 0 spells a span
  // other than zero, whatever was cut off below a nanosecond.
  if (total == 0 && nonzero) total = 1;
  const auto magnitude = static_cast<std::uint64_t>(total);
  const auto value = negative ? static_cast<std::int64_t>(0 - magnitude)
                              : static_cast<std::int64_t>(magnitude);
  return std::chrono::nanoseconds(value);
}

}  // namespace platform::text
