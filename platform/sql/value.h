#pragma once

// A column value as a driver delivers it, before it is converted to the type
// of a scan target. A value views the driver's buffers: it is valid until the
// row cursor moves on or closes.

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

namespace platform::sql {

// A calendar date and time of day, as the database stores it, without a
// time zone.
struct DateTime {
  int year = 0;
  unsigned month = 0;  // 1 to 12; 0 in a zero date
  unsigned day = 0;    // 1 to 31; 0 in a zero date
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned microsecond = 0;
};

// A value is one of the alternatives of data, in the order of Kind: NULL
// (std::monostate), a signed integer column (std::int64_t), an unsigned one
// (std::uint64_t), a floating-point column, converted exactly (double),
// texts, byte strings, decimals and everything else in the database's text
// form (std::string_view), and dates and date-times (DateTime). Readers take
// it apart with std::visit.
struct Value {
  // The alternatives' indexes in data, for what names a kind without
  // holding a value (a driver's description of a column).
  enum class Kind : std::uint8_t { Null, Int64, Uint64, Float64, Bytes, Time };

  std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string_view, DateTime>
      data;

  bool IsNull() const { return std::holds_alternative<std::monostate>(data); }

  static Value Null() { return Value{}; }
  static Value Int(std::int64_t v) { return Value{decltype(data)(std::in_place_index<1>, v)}; }
  static Value Uint(std::uint64_t v) { return Value{decltype(data)(std::in_place_index<2>, v)}; }
  static Value Float(double v) { return Value{decltype(data)(std::in_place_index<3>, v)}; }
  static Value Text(std::string_view v) {
    return Value{decltype(data)(std::in_place_index<4>, v)};
  }
  static Value At(DateTime t) { return Value{decltype(data)(std::in_place_index<5>, t)}; }
};

}  // namespace platform::sql
