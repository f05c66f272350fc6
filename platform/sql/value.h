#pragma once

// A column value as a driver delivers it, before it is converted to the type
// of a scan target. A value views the driver's buffers: it is valid until the
// row cursor moves on or closes.

#include <cstdint>
#include <string_view>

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

struct Value {
  enum class Kind : std::uint8_t {
    Null,
    Int64,    // signed integer columns
    Uint64,   // unsigned integer columns
    Float64,  // floating-point columns, converted exactly
    Bytes,    // texts, byte strings, decimals and everything else, in the database's text form
    Time,     // dates and date-times
  };

  Value() : i(0) {}

  Kind kind = Kind::Null;
  // The member that kind names; a union keeps the value small, since one is
  // made for every column of every row.
  union {
    std::int64_t i;
    std::uint64_t u;
    double f;
    std::string_view bytes;
    DateTime time;
  };

  static Value Null() { return Value{}; }
  static Value Int(std::int64_t v) {
    Value x;
    x.kind = Kind::Int64, x.i = v;
    return x;
  }
  static Value Uint(std::uint64_t v) {
    Value x;
    x.kind = Kind::Uint64, x.u = v;
    return x;
  }
  static Value Float(double v) {
    Value x;
    x.kind = Kind::Float64, x.f = v;
    return x;
  }
  static Value Text(std::string_view v) {
    Value x;
    x.kind = Kind::Bytes, x.bytes = v;
    return x;
  }
  static Value At(DateTime t) {
    Value x;
    x.kind = Kind::Time, x.time = t;
    return x;
  }
};

}  // namespace platform::sql
