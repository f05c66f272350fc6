#include "platform/sql/convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/reflect/format.h"
#include "platform/reflect/type_of.h"
#include "platform/reflect/visit.h"
#include "platform/sql/null.h"
#include "platform/text/parse_bool.h"
#include "platform/text/quote.h"

namespace platform::sql::internal {
namespace {

using reflect::Type;
using reflect::TypeOf;
using TimePoint = std::chrono::system_clock::time_point;

// Longer texts are cut in messages: a message names the value, it does not
// carry a column's whole content.
constexpr std::size_t describedBytes = 64;

// Room for any DateTime in its text form, even one whose fields are out of
// their ranges.
constexpr std::size_t timeTextSize = 96;

// The failures. They are built only when a conversion fails, so they cost
// nothing on the row-reading path.
[[gnu::cold]] Error nullUnsupported(const Type* t) {
  return Errorf("converting NULL to {} is unsupported", t->String());
}
[[gnu::cold]] Error outOfRange(const Value& v, const Type* t) {
  return Errorf("converting {} to {}: value out of range", DescribeValue(v), t->String());
}
[[gnu::cold]] Error invalidSyntax(const Value& v, const Type* t) {
  return Errorf("converting {} to {}: invalid syntax", DescribeValue(v), t->String());
}
[[gnu::cold]] Error valueUnsupported(const Value& v, const Type* t) {
  if (v.IsNull()) return nullUnsupported(t);
  return Errorf("converting {} to {} is unsupported", DescribeValue(v), t->String());
}
[[gnu::cold]] Error targetUnsupported(const Type* t) {
  return Errorf("unsupported scan target type {}", t->String());
}

// The date's text form into buf; the length written.
std::size_t formatTime(const DateTime& t, char (&buf)[timeTextSize]) {
  auto r = fmt::format_to_n(buf, sizeof buf, "{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month,
                            t.day, t.hour, t.minute, t.second);
  std::size_t n = std::min(r.size, sizeof buf);
  if (t.microsecond != 0) {
    r = fmt::format_to_n(buf + n, sizeof buf - n, ".{:06}", t.microsecond);
    n += std::min(r.size, sizeof buf - n);
  }
  return n;
}

enum class Parse : std::uint8_t { Ok, Range, Syntax };

// A decimal integer text: an optional sign and digits, nothing else, so that
// a blank, a fraction or an exponent is never silently dropped. A negative
// text is read as signed and any other as unsigned, so that "-1" into an
// unsigned target is out of range rather than unreadable.
template <class T>
Parse parseInteger(std::string_view s, T& out) {
  const char* p = s.data();
  const char* end = p + s.size();
  if (p != end && *p == '+') ++p;  // the unsigned read below refuses a second sign
  std::errc ec;
  const char* stop;
  bool fits;
  if (p != end && *p == '-' && p == s.data()) {
    std::int64_t x = 0;
    auto r = std::from_chars(p, end, x);
    ec = r.ec, stop = r.ptr, fits = std::in_range<T>(x);
    if (ec == std::errc() && fits) out = static_cast<T>(x);
  } else {
    std::uint64_t x = 0;
    auto r = std::from_chars(p, end, x);
    ec = r.ec, stop = r.ptr, fits = std::in_range<T>(x);
    if (ec == std::errc() && fits) out = static_cast<T>(x);
  }
  if (ec == std::errc::invalid_argument || stop != end) return Parse::Syntax;
  if (ec == std::errc::result_out_of_range || !fits) return Parse::Range;
  return Parse::Ok;
}

// A text that reads wholly as a number; a leading '+' is taken as integers
// take it. Read directly in the target's precision, so a float is rounded
// once.
template <class T>
Parse parseFloat(std::string_view s, T& out) {
  const char* p = s.data();
  const char* end = p + s.size();
  if (p != end && *p == '+') {
    ++p;
    if (p != end && *p == '-') return Parse::Syntax;
  }
  T x = 0;
  auto r = std::from_chars(p, end, x);
  if (r.ec == std::errc::invalid_argument || r.ptr != end) return Parse::Syntax;
  // Beyond the type's magnitude either way: too large, or too small to be
  // anything but zero.
  if (r.ec == std::errc::result_out_of_range) return Parse::Range;
  out = x;
  return Parse::Ok;
}

// The error of a text that did not parse; none when it did.
Error parseFailure(Parse p, const Value& v, const Type* t) {
  switch (p) {
    case Parse::Ok:
      return {};
    case Parse::Range:
      return outOfRange(v, t);
    case Parse::Syntax:
      break;
  }
  return invalidSyntax(v, t);
}

template <class T>
Error assignInteger(T* at, const Type* t, const Value& v) {
  T x = 0;
  Error err = std::visit(
      reflect::Overloaded{
          [&](std::int64_t i) -> Error {
            if (!std::in_range<T>(i)) return outOfRange(v, t);
            x = static_cast<T>(i);
            return {};
          },
          [&](std::uint64_t u) -> Error {
            if (!std::in_range<T>(u)) return outOfRange(v, t);
            x = static_cast<T>(u);
            return {};
          },
          [&](double f) -> Error {
            // Whole numbers only: a fraction would be lost without a word.
            // The bounds are powers of two, exact in a double, where the
            // type's maximum itself may not be.
            const double lo = static_cast<double>(std::numeric_limits<T>::min());
            const double hi = std::ldexp(1.0, std::numeric_limits<T>::digits);
            if (!(f >= lo && f < hi)) return outOfRange(v, t);  // NaN too
            if (std::trunc(f) != f) return invalidSyntax(v, t);
            x = static_cast<T>(f);
            return {};
          },
          [&](std::string_view s) { return parseFailure(parseInteger(s, x), v, t); },
          [&](const auto&) { return valueUnsupported(v, t); },
      },
      v.data);
  if (err) return err;
  reflect::Store(at, x);
  return {};
}

Error assignBool(bool* at, const Type* t, const Value& v) {
  // Integers compare as unsigned: a negative one becomes a huge value.
  auto fromNumber = [&](std::uint64_t n) -> Error {
    if (n > 1) return outOfRange(v, t);
    *at = n == 1;
    return {};
  };
  return std::visit(reflect::Overloaded{
                        [&](std::int64_t i) { return fromNumber(static_cast<std::uint64_t>(i)); },
                        [&](std::uint64_t u) { return fromNumber(u); },
                        [&](std::string_view s) -> Error {
                          const std::optional<bool> b = text::ParseBool(s);
                          if (!b) return invalidSyntax(v, t);
                          *at = *b;
                          return {};
                        },
                        [&](const auto&) { return valueUnsupported(v, t); },
                    },
                    v.data);
}

template <class T>
Error assignFloat(T* at, const Type* t, const Value& v) {
  T x = 0;
  Error err = std::visit(
      reflect::Overloaded{
          [&](double f) -> Error {
            if constexpr (std::is_same_v<T, float>) {
              // Infinities and NaN carry over; a finite value must not become one.
              if (std::isfinite(f) && std::fabs(f) > FLT_MAX) return outOfRange(v, t);
            }
            x = static_cast<T>(f);
            return {};
          },
          [&](std::int64_t i) -> Error {
            x = static_cast<T>(i);
            return {};
          },
          [&](std::uint64_t u) -> Error {
            x = static_cast<T>(u);
            return {};
          },
          [&](std::string_view s) { return parseFailure(parseFloat(s, x), v, t); },
          [&](const auto&) { return valueUnsupported(v, t); },
      },
      v.data);
  if (err) return err;
  *at = x;
  return {};
}

// The text form of any value but NULL, handed to put as a byte range. Small
// forms are built on the stack, so the only allocation is the target's own.
template <class Put>
Error withText(const Type* t, const Value& v, Put put) {
  auto integer = [&](auto n) -> Error {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    return {};
  };
  return std::visit(reflect::Overloaded{
                        [&](std::string_view s) -> Error {
                          put(s);
                          return {};
                        },
                        [&](std::int64_t i) { return integer(i); },
                        [&](std::uint64_t u) { return integer(u); },
                        [&](double f) -> Error {
                          put(reflect::FormatFloat(f));
                          return {};
                        },
                        [&](const DateTime& d) -> Error {
                          char buf[timeTextSize];
                          put(std::string_view(buf, formatTime(d, buf)));
                          return {};
                        },
                        [&](std::monostate) { return nullUnsupported(t); },
                    },
                    v.data);
}

Error assignTime(void* at, const Type* t, const Value& v) {
  const auto* time = std::get_if<DateTime>(&v.data);
  if (time == nullptr) return valueUnsupported(v, t);
  const DateTime& d = *time;
  // A zero date, or one with a zero month or day, names no instant.
  if (d.month == 0 || d.day == 0) return valueUnsupported(v, t);
  // std::chrono::year holds -32767 to 32767, beyond which no time_point
  // reaches anyway; month and day keep a byte each, which a larger number
  // would wrap round in.
  if (d.year < -32767 || d.year > 32767 || d.month > 12 || d.day > 31 || d.hour > 23 ||
      d.minute > 59 || d.second > 59 || d.microsecond > 999999) {
    return outOfRange(v, t);
  }
  using std::chrono::microseconds;
  const std::chrono::year_month_day date{std::chrono::year(d.year), std::chrono::month(d.month),
                                         std::chrono::day(d.day)};
  if (!date.ok()) return outOfRange(v, t);  // a day past the end of its month
  // In microseconds the whole year range fits; the clock's own ticks (often
  // nanoseconds) reach only some centuries either side of 1970.
  const microseconds us = std::chrono::sys_days(date).time_since_epoch() +
                          std::chrono::hours(d.hour) + std::chrono::minutes(d.minute) +
                          std::chrono::seconds(d.second) + microseconds(d.microsecond);
  constexpr microseconds maxTime =
      std::chrono::duration_cast<microseconds>(TimePoint::duration::max());
  constexpr microseconds minTime =
      std::chrono::duration_cast<microseconds>(TimePoint::duration::min());
  if (us > maxTime || us < minTime) return outOfRange(v, t);
  *static_cast<TimePoint*>(at) = TimePoint(std::chrono::duration_cast<TimePoint::duration>(us));
  return {};
}

// Into a nullable wrapper: NULL makes its value zero and Valid false.
template <class T>
Error assignNullable(T& value, bool& valid, const Value& v) {
  if (v.IsNull()) {
    value = T();
    valid = false;
    return {};
  }
  Error err = ConvertAssign(Target::Of(value), v);
  if (!err) valid = true;
  return err;
}

// Into a target of a kind that is not scalar: a byte list, a time point or
// a nullable wrapper.
Error assignComposite(const Target& dst, const Value& v) {
  const Type* t = dst.type;
  if (IsByteList(t)) {
    return withText(t, v, [at = dst.at](std::string_view s) {
      static_cast<std::vector<std::uint8_t>*>(at)->assign(s.begin(), s.end());
    });
  }
  if (t == TypeOf<TimePoint>()) return assignTime(dst.at, t, v);
  Error err;
  auto assign = [&](auto& value, bool& valid) { err = assignNullable(value, valid, v); };
  if (!VisitNullable(t, dst.at, assign)) return targetUnsupported(t);
  return err;
}

}  // namespace

Error ConvertAssign(const Target& dst, const Value& v) {
  const Type* t = dst.type;
  return reflect::VisitScalar(t, dst.at,
                              reflect::Overloaded{
                                  [&](bool* at) { return assignBool(at, t, v); },
                                  [&](float* at) { return assignFloat(at, t, v); },
                                  [&](double* at) { return assignFloat(at, t, v); },
                                  [&](std::string* at) {
                                    return withText(t, v,
                                                    [at](std::string_view s) { at->assign(s); });
                                  },
                                  [&](auto* at) { return assignInteger(at, t, v); },
                                  [&](reflect::NotScalar) { return assignComposite(dst, v); },
                              });
}

std::string DescribeValue(const Value& v) {
  return std::visit(reflect::Overloaded{
                        [](std::monostate) -> std::string { return "NULL"; },
                        [](std::int64_t i) { return fmt::format("{}", i); },
                        [](std::uint64_t u) { return fmt::format("{}", u); },
                        [](double f) { return reflect::FormatFloat(f); },
                        [](std::string_view s) {
                          if (s.size() <= describedBytes) return text::Quote(s);
                          std::string out = text::Quote(s.substr(0, describedBytes));
                          out += "...";
                          return out;
                        },
                        [](const DateTime& d) {
                          char buf[timeTextSize];
                          return std::string(buf, formatTime(d, buf));
                        },
                    },
                    v.data);
}

}  // namespace platform::sql::internal
