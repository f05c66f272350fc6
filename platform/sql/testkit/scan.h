#pragma once

// Equipment of the driver's tests of scanning: values of every scan target's
// type, compared bit for bit where they are floating point.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/sql/sql.h"
#include "platform/sql/target.h"

namespace platform::sql::testkit {

using Bytes = std::vector<std::uint8_t>;
using TimePoint = std::chrono::system_clock::time_point;


// Scans the single row of a query into out..., in column order.
template <class... T>
inline Error ScanRow(DB& db, std::string_view sql, std::span<const reflect::Any> args, T&... out) {
  const std::array<Target, sizeof...(T)> targets{Target::Of(out)...};
  return db.QueryRow(sql, args).Scan(targets);
}

// 2024-02-29 13:45:07.123456, a leap day with every field set.
inline const TimePoint SampleMoment =
    std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + std::chrono::hours(13) + std::chrono::minutes(45) +
    std::chrono::seconds(7) + std::chrono::microseconds(123456);
inline const TimePoint LeapDay = std::chrono::sys_days(std::chrono::year(2024) / 2 / 29);

// Values whose exact bits are the point: a sum that needs all seventeen
// digits, the smallest subnormal and a multiple of it. (A negative zero is
// not among them: the server stores and sends every zero as +0, its own -0e0
// too, so its sign is checked where the server computes with an argument.)
inline const double PointSum = 0.1 + 0.2;
inline const double DenormMin = std::numeric_limits<double>::denorm_min();
inline const double Subnormal1027 = 1027 * DenormMin;

// A value of a scan target's type, compared bit for bit where it is floating
// point and printed so that a difference shows.
using Value =
    std::variant<bool, std::int8_t, std::uint8_t, std::int32_t, std::int64_t, std::uint32_t,
                 std::uint64_t, float, double, std::string, Bytes, TimePoint>;

template <class T>
bool SameBits(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  } else {
    return a == b;
  }
}

template <class T>
std::string Show(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    return fmt::format("{} ({:a})", v, v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return fmt::format("bytes {{{}}}", fmt::join(v, ","));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return fmt::format("text of {} bytes \"{}\"", v.size(), v);
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    return fmt::format(
        "{} us since 1970",
        std::chrono::duration_cast<std::chrono::microseconds>(v.time_since_epoch()).count());
  } else {
    return fmt::format("{}", v);
  }
}

// Runs a one-column query and scans its single value into a target of the
// type of want, which it must then equal.
inline void ExpectScans(DB& db, std::string_view sql, std::span<const reflect::Any> args, const Value& want) {
  std::visit(
      [&](const auto& w) {
        using T = std::decay_t<decltype(w)>;
        T got{};
        Error err = ScanRow(db, sql, args, got);
        ASSERT_FALSE(err) << err.Text();
        EXPECT_TRUE(SameBits(got, w)) << "got " << Show(got) << "\nwant " << Show(w);
      },
      want);
}

inline std::string HexOf(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

}  // namespace platform::sql::testkit
