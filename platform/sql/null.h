#pragma once

// Nullable column values: the value plus whether the column was not NULL.
// Scanning NULL into one of these sets Valid to false and the value to its
// zero; these eight types are the only scan targets that accept NULL. The
// mapping library recognises them by exact type, so a record derived from
// one of them is an ordinary record.

#include <chrono>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include "platform/reflect/record.h"
#include "platform/reflect/type_of.h"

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

// Query arguments are Any values, copied as a call passes them on.
REFLECT_COPYABLE(NullByte);
REFLECT_COPYABLE(NullInt16);
REFLECT_COPYABLE(NullInt32);
REFLECT_COPYABLE(NullInt64);
REFLECT_COPYABLE(NullFloat64);
REFLECT_COPYABLE(NullBool);
REFLECT_COPYABLE(NullString);
REFLECT_COPYABLE(NullTime);

// Whether t is exactly one of the nullable types.
bool IsNullable(const reflect::Type* t);

// Internal to platform/sql and its drivers, from here to the end.
namespace internal {

// What the layer knows of a nullable type: its value member; Valid is
// every wrapper's other member.
template <class Wrapper, auto ValueMember>
struct NullableTraits {
  using Type = Wrapper;
  static constexpr auto Value = ValueMember;
  static constexpr bool Wrapper::*Valid = &Wrapper::Valid;
};

// The nullable types, the one list of them.
using Nullables = std::tuple<
    NullableTraits<NullByte, &NullByte::Byte>, NullableTraits<NullInt16, &NullInt16::Int16>,
    NullableTraits<NullInt32, &NullInt32::Int32>, NullableTraits<NullInt64, &NullInt64::Int64>,
    NullableTraits<NullFloat64, &NullFloat64::Float64>, NullableTraits<NullBool, &NullBool::Bool>,
    NullableTraits<NullString, &NullString::String>, NullableTraits<NullTime, &NullTime::Time>>;

template <class V, class F, class... N>
bool visitNullable(const reflect::Type* t, V* v, F& f, std::tuple<N...>*) {
  auto visitOne = [&]<class Traits>(Traits*) {
    using W =
        std::conditional_t<std::is_const_v<V>, const typename Traits::Type, typename Traits::Type>;
    if (t != reflect::TypeOf<typename Traits::Type>()) return false;
    W& w = *static_cast<W*>(v);
    f(w.*Traits::Value, w.*Traits::Valid);
    return true;
  };
  return (visitOne(static_cast<N*>(nullptr)) || ...);
}

// When t is exactly one of the nullable types, calls f(value, valid) with
// the members of the wrapper at v (const when v is) and gives true;
// otherwise gives false.
template <class V, class F>
requires std::is_void_v<V>
bool VisitNullable(const reflect::Type* t, V* v, F&& f) {
  return visitNullable(t, v, f, static_cast<Nullables*>(nullptr));
}

}  // namespace internal
}  // namespace platform::sql
