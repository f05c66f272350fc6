#pragma once

// Nullable column values: the value plus whether the column was not NULL.
// Scanning NULL into one of these sets Valid to false and the value to its
// zero; these eight types are the only scan targets that accept NULL. The
// mapping library recognises them by exact type, so a record derived from
// one of them is an ordinary record.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/reflect/record.h"

namespace platform::sql {

struct NullByte {
  std::uint8_t Byte = 0;
  bool Valid = false;
};

struct NullInt16 {
  std::int16_t Int16 = 0;
  bool Valid = false;
};

struct NullInt32 {
  std::int32_t Int32 = 0;
  bool Valid = false;
};

struct NullInt64 {
  std::int64_t Int64 = 0;
  bool Valid = false;
};

struct NullFloat64 {
  double Float64 = 0;
  bool Valid = false;
};

struct NullBool {
  bool Bool = false;
  bool Valid = false;
};

struct NullString {
  std::string String;
  bool Valid = false;
};

struct NullTime {
  std::chrono::system_clock::time_point Time;
  bool Valid = false;
};

REFLECT_RECORD(NullByte, REFLECT_FIELD(Byte, ""), REFLECT_FIELD(Valid, ""));
REFLECT_RECORD(NullInt16, REFLECT_FIELD(Int16, ""), REFLECT_FIELD(Valid, ""));
REFLECT_RECORD(NullInt32, REFLECT_FIELD(Int32, ""), REFLECT_FIELD(Valid, ""));
REFLECT_RECORD(NullInt64, REFLECT_FIELD(Int64, ""), REFLECT_FIELD(Valid, ""));
REFLECT_RECORD(NullFloat64, REFLECT_FIELD(Float64, ""), REFLECT_FIELD(Valid, ""));
REFLECT_RECORD(NullBool, REFLECT_FIELD(Bool, ""), REFLECT_FIELD(Valid, ""));
REFLECT_RECORD(NullString, REFLECT_FIELD(String, ""), REFLECT_FIELD(Valid, ""));
REFLECT_RECORD(NullTime, REFLECT_FIELD(Time, ""), REFLECT_FIELD(Valid, ""));

// Whether t is one of the eight nullable types above.
bool IsNullable(const reflect::Type* t);

}  // namespace platform::sql
