#include "platform/sql/convert.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <ratio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/reflect/any.h"
#include "platform/reflect/format.h"
#include "platform/reflect/record.h"
#include "platform/reflect/type_of.h"
#include "platform/sql/null.h"
#include "platform/sql/target.h"
#include "platform/sql/value.h"

namespace sql_convert_test {

using platform::sql::NullBool;
using platform::sql::NullByte;
using platform::sql::NullFloat64;
using platform::sql::NullInt16;
using platform::sql::NullInt32;
using platform::sql::NullInt64;
using platform::sql::NullString;
using platform::sql::NullTime;
using TimePoint = std::chrono::system_clock::time_point;

enum class Level : std::int16_t { Low = -3 };
enum class Flag : std::uint8_t { On = 1 };

struct Other {
  std::int64_t Id = 0;
};
REFLECT_RECORD(Other, REFLECT_FIELD(Id, ""));

// Derived from a wrapper, so an ordinary record: the wrappers are known by
// exact type.
struct DerivedNull : NullInt64 {};
REFLECT_RECORD(DerivedNull, REFLECT_FIELD(Int64, ""), REFLECT_FIELD(Valid, ""));

constexpr TimePoint kOld = TimePoint() + std::chrono::seconds(7);

// One scan target of each kind, each holding a value no case stores, so
// that a write which did not happen, or went to the wrong place or width,
// shows. Where a conversion can store either bool, there is a target
// starting from each.
struct Slots {
  bool b = false;
  bool bt = true;
  std::int8_t i8 = 7;
  std::int16_t i16 = 7;
  std::int32_t i32 = 7;
  std::int64_t i64 = 7;
  std::uint8_t u8 = 7;
  std::uint16_t u16 = 7;
  std::uint32_t u32 = 7;
  std::uint64_t u64 = 7;
  Level level = Level(7);
  float f32 = 0.25f;
  double f64 = 0.25;
  std::string s = "old";
  std::vector<std::uint8_t> bytes = {9};
  TimePoint t = kOld;
  NullByte nb = {7, false};
  NullInt16 ni16 = {7, true};
  NullInt32 ni32 = {7, false};
  NullInt64 ni64 = {7, true};
  NullInt64 ni64f = {7, false};
  NullFloat64 nf64 = {0.25, true};
  NullBool nbool = {true, true};
  NullString ns = {"old", true};
  NullString nsf = {"old", false};
  NullTime nt = {kOld, true};
  std::map<std::string, std::int64_t> map;
  std::int64_t* ptr = nullptr;
  std::unique_ptr<std::int64_t> uptr;
  std::vector<std::int64_t> ints;
  std::vector<Flag> flags;  // one-byte elements, yet not a byte list
  std::array<std::uint8_t, 2> arr = {1, 2};
  std::complex<double> cplx;
  platform::reflect::Any any;
  Other other;
  DerivedNull derived;
};
REFLECT_RECORD(Slots, REFLECT_FIELD(b, ""), REFLECT_FIELD(bt, ""), REFLECT_FIELD(i8, ""),
               REFLECT_FIELD(i16, ""), REFLECT_FIELD(i32, ""), REFLECT_FIELD(i64, ""),
               REFLECT_FIELD(u8, ""), REFLECT_FIELD(u16, ""), REFLECT_FIELD(u32, ""),
               REFLECT_FIELD(u64, ""), REFLECT_FIELD(level, ""), REFLECT_FIELD(f32, ""),
               REFLECT_FIELD(f64, ""), REFLECT_FIELD(s, ""), REFLECT_FIELD(bytes, ""),
               REFLECT_FIELD(t, ""), REFLECT_FIELD(nb, ""), REFLECT_FIELD(ni16, ""),
               REFLECT_FIELD(ni32, ""), REFLECT_FIELD(ni64, ""), REFLECT_FIELD(ni64f, ""),
               REFLECT_FIELD(nf64, ""), REFLECT_FIELD(nbool, ""), REFLECT_FIELD(ns, ""),
               REFLECT_FIELD(nsf, ""), REFLECT_FIELD(nt, ""), REFLECT_FIELD(map, ""),
               REFLECT_FIELD(ptr, ""), REFLECT_FIELD(uptr, ""), REFLECT_FIELD(ints, ""),
               REFLECT_FIELD(flags, ""), REFLECT_FIELD(arr, ""), REFLECT_FIELD(cplx, ""),
               REFLECT_FIELD(any, ""), REFLECT_FIELD(other, ""), REFLECT_FIELD(derived, ""));

}  // namespace sql_convert_test

namespace platform::sql::internal {
namespace {

using reflect::Type;
using reflect::TypeOf;
using sql_convert_test::Slots;
using sql_convert_test::TimePoint;

// The plain form of a stored value; time points, which publish no fields,
// as microseconds since 1970.
std::string Render(const Type* t, const void* at) {
  if (t == TypeOf<TimePoint>()) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        static_cast<const TimePoint*>(at)->time_since_epoch());
    return fmt::format("{}us", us.count());
  }
  if (t == TypeOf<NullTime>()) {
    const auto* n = static_cast<const NullTime*>(at);
    return fmt::format("{{{} {}}}", Render(TypeOf<TimePoint>(), &n->Time), n->Valid);
  }
  std::string out;
  reflect::AppendValue(out, t, at);
  return out;
}

// Every slot's plain form, in field order.
std::vector<std::string> RenderAll(Slots& s) {
  const Type* st = TypeOf<Slots>();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < st->Fields().size(); ++i) {
    out.push_back(Render(st->Fields()[i].type(), st->FieldStorage(&s, i)));
  }
  return out;
}

// The index of the slot called name.
std::size_t SlotIndex(std::string_view name) {
  const auto fields = TypeOf<Slots>()->Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  ADD_FAILURE() << "no slot " << name;
  return 0;
}

DateTime At(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
            unsigned us = 0) {
  return DateTime{y, mo, d, h, mi, s, us};
}

struct Case {
  std::string_view slot;
  Value v;
  std::string_view stored;  // the slot's plain form after success
  std::string_view err;     // the error text; empty when the conversion succeeds
};

// `stored` for success, the text of the error otherwise.
Case Ok(std::string_view slot, Value v, std::string_view stored) { return {slot, v, stored, {}}; }
Case Fails(std::string_view slot, Value v, std::string_view err) { return {slot, v, {}, err}; }

constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::string k64Digits(64, '7');
const std::string k65Digits(65, '7');
const std::string kLongRange =
    fmt::format("converting \"{}\"... to std::int64_t: value out of range", k64Digits);
const std::string kExactRange =
    fmt::format("converting \"{}\" to std::int64_t: value out of range", k64Digits);

// 1700000000 seconds after 1970 began is 2023-11-14 22:13:20 UTC.
const DateTime kNov = At(2023, 11, 14, 22, 13, 20, 123456);
const DateTime kZero = At(0, 0, 0);

const Case kCases[] = {
    // Integers from integers, at the edges of each width.
    Ok("i64", Value::Int(kMin64), "-9223372036854775808"),
    Ok("i64", Value::Uint(9223372036854775807u), "9223372036854775807"),
    Fails("i64", Value::Uint(kMaxU64),
          "converting 18446744073709551615 to std::int64_t: value out of range"),
    Ok("u64", Value::Uint(kMaxU64), "18446744073709551615"),
    Fails("u64", Value::Int(-1), "converting -1 to std::uint64_t: value out of range"),
    Ok("u8", Value::Int(255), "255"),
    Ok("u8", Value::Int(0), "0"),
    Fails("u8", Value::Int(256), "converting 256 to std::uint8_t: value out of range"),
    Fails("u8", Value::Int(-1), "converting -1 to std::uint8_t: value out of range"),
    Ok("i8", Value::Int(-128), "-128"),
    Fails("i8", Value::Int(-129), "converting -129 to std::int8_t: value out of range"),
    Fails("i8", Value::Uint(128), "converting 128 to std::int8_t: value out of range"),
    Ok("i16", Value::Int(-32768), "-32768"),
    Fails("i16", Value::Uint(32768), "converting 32768 to std::int16_t: value out of range"),
    Ok("u16", Value::Uint(65535), "65535"),
    Fails("u16", Value::Int(65536), "converting 65536 to std::uint16_t: value out of range"),
    Ok("i32", Value::Int(-2147483648), "-2147483648"),
    Fails("i32", Value::Int(2147483648),
          "converting 2147483648 to std::int32_t: value out of range"),
    Ok("u32", Value::Uint(4294967295u), "4294967295"),
    Fails("u32", Value::Int(4294967296),
          "converting 4294967296 to std::uint32_t: value out of range"),
    // Enums by their underlying type.
    Ok("level", Value::Int(-3), "-3"),
    Fails("level", Value::Int(40000),
          "converting 40000 to sql_convert_test::Level: value out of range"),
    // Integers from floating point: whole numbers in range only.
    Ok("i64", Value::Float(-42), "-42"),
    Ok("i64", Value::Float(-9223372036854775808.0), "-9223372036854775808"),
    Fails("i64", Value::Float(9223372036854775808.0),
          "converting 9223372036854776000 to std::int64_t: value out of range"),
    Ok("u64", Value::Float(18446744073709549568.0), "18446744073709549568"),
    Fails("u64", Value::Float(18446744073709551616.0),
          "converting 18446744073709552000 to std::uint64_t: value out of range"),
    Ok("u8", Value::Float(255), "255"),
    Fails("u8", Value::Float(256), "converting 256 to std::uint8_t: value out of range"),
    Fails("u8", Value::Float(-1), "converting -1 to std::uint8_t: value out of range"),
    Fails("i64", Value::Float(1.5), "converting 1.5 to std::int64_t: invalid syntax"),
    Fails("i32", Value::Float(kNaN), "converting NaN to std::int32_t: value out of range"),
    Fails("i64", Value::Float(kInf), "converting +Inf to std::int64_t: value out of range"),
    // Integers from texts: a sign and digits, nothing else.
    Ok("i64", Value::Text("12"), "12"),
    Ok("i64", Value::Text("-3"), "-3"),
    Ok("i64", Value::Text("+4"), "4"),
    Ok("i64", Value::Text("-9223372036854775808"), "-9223372036854775808"),
    Fails("i64", Value::Text("9223372036854775808"),
          "converting \"9223372036854775808\" to std::int64_t: value out of range"),
    Fails("i64", Value::Text(" 1"), "converting \" 1\" to std::int64_t: invalid syntax"),
    Fails("i64", Value::Text("1 "), "converting \"1 \" to std::int64_t: invalid syntax"),
    Fails("i64", Value::Text("1.0"), "converting \"1.0\" to std::int64_t: invalid syntax"),
    Fails("i64", Value::Text("abc"), "converting \"abc\" to std::int64_t: invalid syntax"),
    Fails("i64", Value::Text(""), "converting \"\" to std::int64_t: invalid syntax"),
    Fails("i64", Value::Text("-"), "converting \"-\" to std::int64_t: invalid syntax"),
    Fails("i64", Value::Text("+-1"), "converting \"+-1\" to std::int64_t: invalid syntax"),
    Fails("i64", Value::Text("0x10"), "converting \"0x10\" to std::int64_t: invalid syntax"),
    Fails("i64", Value::Text("99999999999999999999x"),
          "converting \"99999999999999999999x\" to std::int64_t: invalid syntax"),
    Ok("u8", Value::Text("255"), "255"),
    Ok("u8", Value::Text("-0"), "0"),
    Fails("u8", Value::Text("256"), "converting \"256\" to std::uint8_t: value out of range"),
    Fails("u8", Value::Text("-1"), "converting \"-1\" to std::uint8_t: value out of range"),
    Ok("u64", Value::Text("18446744073709551615"), "18446744073709551615"),
    Fails("u64", Value::Text("18446744073709551616"),
          "converting \"18446744073709551616\" to std::uint64_t: value out of range"),
    Fails("i16", Value::Text("-32769"),
          "converting \"-32769\" to std::int16_t: value out of range"),
    Fails("i64", Value::At(At(2023, 11, 14, 22, 13, 20)),
          "converting 2023-11-14 22:13:20 to std::int64_t is unsupported"),
    Fails("i64", Value::Null(), "converting NULL to std::int64_t is unsupported"),
    // Messages quote texts and cut them to 64 bytes.
    Fails("i64", Value::Text(k64Digits), kExactRange),
    Fails("i64", Value::Text(k65Digits), kLongRange),
    Fails("i64", Value::Text("a\"b\n"), "converting \"a\\\"b\\n\" to std::int64_t: invalid syntax"),
    // Bools.
    Ok("b", Value::Int(1), "true"),
    Ok("bt", Value::Int(0), "false"),
    Ok("b", Value::Uint(1), "true"),
    Fails("bt", Value::Int(2), "converting 2 to bool: value out of range"),
    Fails("b", Value::Int(-1), "converting -1 to bool: value out of range"),
    Ok("b", Value::Text("1"), "true"),
    Ok("b", Value::Text("t"), "true"),
    Ok("b", Value::Text("T"), "true"),
    Ok("b", Value::Text("true"), "true"),
    Ok("b", Value::Text("TRUE"), "true"),
    Ok("b", Value::Text("True"), "true"),
    Ok("bt", Value::Text("0"), "false"),
    Ok("bt", Value::Text("f"), "false"),
    Ok("bt", Value::Text("F"), "false"),
    Ok("bt", Value::Text("false"), "false"),
    Ok("bt", Value::Text("FALSE"), "false"),
    Ok("bt", Value::Text("False"), "false"),
    Fails("b", Value::Text("yes"), "converting \"yes\" to bool: invalid syntax"),
    Fails("b", Value::Text("tRUE"), "converting \"tRUE\" to bool: invalid syntax"),
    Fails("b", Value::Float(1), "converting 1 to bool is unsupported"),
    Fails("b", Value::Null(), "converting NULL to bool is unsupported"),
    // Floating point.
    Ok("f64", Value::Int(-5), "-5"),
    Ok("f64", Value::Int(9007199254740993), "9007199254740992"),
    Ok("f64", Value::Uint(kMaxU64), "18446744073709552000"),
    Ok("f64", Value::Float(0.1), "0.1"),
    Ok("f64", Value::Float(kNaN), "NaN"),
    Ok("f64", Value::Text("1.5e3"), "1500"),
    Ok("f64", Value::Text("-0.125"), "-0.125"),
    Ok("f64", Value::Text("+2"), "2"),
    Fails("f64", Value::Text("1.5x"), "converting \"1.5x\" to double: invalid syntax"),
    Fails("f64", Value::Text(" 1"), "converting \" 1\" to double: invalid syntax"),
    Fails("f64", Value::Text(""), "converting \"\" to double: invalid syntax"),
    Fails("f64", Value::Text("+-1"), "converting \"+-1\" to double: invalid syntax"),
    Fails("f64", Value::Text("1e999"), "converting \"1e999\" to double: value out of range"),
    Fails("f64", Value::At(kNov), "converting 2023-11-14 22:13:20.123456 to double is unsupported"),
    Fails("f64", Value::Null(), "converting NULL to double is unsupported"),
    Ok("f32", Value::Float(0.5), "0.5"),
    Ok("f32", Value::Float(3.4028234663852886e38), "3.4028235e+38"),
    Ok("f32", Value::Float(-kInf), "-Inf"),
    Fails("f32", Value::Float(1e300), "converting 1e+300 to float: value out of range"),
    Fails("f32", Value::Float(-3.5e38), "converting -3.5e+38 to float: value out of range"),
    Ok("f32", Value::Int(16777217), "16777216"),
    Ok("f32", Value::Text("0.1"), "0.1"),
    Fails("f32", Value::Text("1e39"), "converting \"1e39\" to float: value out of range"),
    // Texts.
    Ok("s", Value::Text("h\xc3\xa9llo"), "h\xc3\xa9llo"),
    Ok("s", Value::Text(""), ""),
    Ok("s", Value::Text(std::string_view("a\0b", 3)), std::string_view("a\0b", 3)),
    Ok("s", Value::Int(-12), "-12"),
    Ok("s", Value::Int(kMin64), "-9223372036854775808"),
    Ok("s", Value::Uint(kMaxU64), "18446744073709551615"),
    Ok("s", Value::Float(0.1), "0.1"),
    Ok("s", Value::Float(1e21), "1e+21"),
    Ok("s", Value::At(kNov), "2023-11-14 22:13:20.123456"),
    Ok("s", Value::At(At(2023, 1, 2, 3, 4, 5, 6)), "2023-01-02 03:04:05.000006"),
    Ok("s", Value::At(At(2023, 1, 2, 3, 4, 5)), "2023-01-02 03:04:05"),
    Ok("s", Value::At(kZero), "0000-00-00 00:00:00"),
    Fails("s", Value::Null(), "converting NULL to std::string is unsupported"),
    Ok("bytes", Value::Text("ab"), "[97 98]"),
    Ok("bytes", Value::Text(""), "[]"),
    Ok("bytes", Value::Int(42), "[52 50]"),
    Ok("bytes", Value::Float(0.5), "[48 46 53]"),
    Fails("bytes", Value::Null(), "converting NULL to std::vector<std::uint8_t> is unsupported"),
    // Time points, in UTC, to the microsecond.
    Ok("t", Value::At(kNov), "1700000000123456us"),
    Ok("t", Value::At(At(1970, 1, 1)), "0us"),
    Ok("t", Value::At(At(1969, 12, 31, 23, 59, 59, 999999)), "-1us"),
    Ok("t", Value::At(At(2000, 2, 29)), "951782400000000us"),
    Fails("t", Value::At(kZero),
          "converting 0000-00-00 00:00:00 to std::chrono::system_clock::time_point is "
          "unsupported"),
    Fails("t", Value::At(At(2023, 0, 14)),
          "converting 2023-00-14 00:00:00 to std::chrono::system_clock::time_point is "
          "unsupported"),
    Fails("t", Value::At(At(2023, 2, 29)),
          "converting 2023-02-29 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    Ok("t", Value::At(At(2024, 2, 29)), "1709164800000000us"),
    Ok("t", Value::At(At(2024, 12, 31)), "1735603200000000us"),
    Fails("t", Value::At(At(1900, 2, 29)),
          "converting 1900-02-29 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    Fails("t", Value::At(At(2023, 4, 31)),
          "converting 2023-04-31 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    Fails("t", Value::At(At(2023, 13, 1)),
          "converting 2023-13-01 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    // Past a byte: what std::chrono::month and day would wrap to 1.
    Fails("t", Value::At(At(2023, 257, 1)),
          "converting 2023-257-01 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    Fails("t", Value::At(At(2023, 1, 257)),
          "converting 2023-01-257 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    Fails("t", Value::At(At(2023, 11, 14, 24, 0, 0)),
          "converting 2023-11-14 24:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    Fails("t", Value::At(At(9999, 12, 31, 23, 59, 59)),
          "converting 9999-12-31 23:59:59 to std::chrono::system_clock::time_point: value out "
          "of range"),
    Fails("t", Value::Text("2023-11-14 22:13:20"),
          "converting \"2023-11-14 22:13:20\" to std::chrono::system_clock::time_point is "
          "unsupported"),
    Fails("t", Value::Int(0),
          "converting 0 to std::chrono::system_clock::time_point is unsupported"),
    Fails("t", Value::Null(),
          "converting NULL to std::chrono::system_clock::time_point is unsupported"),
    // The nullable wrappers: NULL zeroes the value and clears Valid.
    Ok("nb", Value::Null(), "{0 false}"),
    Ok("ni16", Value::Null(), "{0 false}"),
    Ok("ni32", Value::Null(), "{0 false}"),
    Ok("ni64", Value::Null(), "{0 false}"),
    Ok("nf64", Value::Null(), "{0 false}"),
    Ok("nbool", Value::Null(), "{false false}"),
    Ok("ns", Value::Null(), "{ false}"),
    Ok("nt", Value::Null(), "{0us false}"),
    // Anything else converts as for the wrapped type and sets Valid.
    Ok("nb", Value::Int(255), "{255 true}"),
    Fails("nb", Value::Int(256), "converting 256 to std::uint8_t: value out of range"),
    Ok("ni16", Value::Text("-300"), "{-300 true}"),
    Ok("ni32", Value::Text("-5"), "{-5 true}"),
    Ok("ni64f", Value::Float(3), "{3 true}"),
    Fails("ni64f", Value::Text("x"), "converting \"x\" to std::int64_t: invalid syntax"),
    Ok("nf64", Value::Text("2.5"), "{2.5 true}"),
    Ok("nbool", Value::Text("f"), "{false true}"),
    Ok("nsf", Value::Text("abc"), "{abc true}"),
    Ok("nsf", Value::Int(5), "{5 true}"),
    Ok("nt", Value::At(kNov), "{1700000000123456us true}"),
    Fails("nt", Value::Text("x"),
          "converting \"x\" to std::chrono::system_clock::time_point is unsupported"),
    // Target types no value converts to, NULL included.
    Fails("map", Value::Int(1), "unsupported scan target type std::map<std::string, std::int64_t>"),
    Fails("map", Value::Null(), "unsupported scan target type std::map<std::string, std::int64_t>"),
    Fails("ptr", Value::Int(1), "unsupported scan target type std::int64_t*"),
    Fails("uptr", Value::Int(1), "unsupported scan target type std::unique_ptr<std::int64_t>"),
    Fails("ints", Value::Text("1"), "unsupported scan target type std::vector<std::int64_t>"),
    Fails("flags", Value::Text("ab"),
          "unsupported scan target type std::vector<sql_convert_test::Flag>"),
    Fails("arr", Value::Text("ab"), "unsupported scan target type std::array<std::uint8_t, 2>"),
    Fails("cplx", Value::Float(1), "unsupported scan target type std::complex<double>"),
    Fails("any", Value::Int(1), "unsupported scan target type platform::reflect::Any"),
    Fails("other", Value::Int(1), "unsupported scan target type sql_convert_test::Other"),
    Fails("derived", Value::Null(), "unsupported scan target type sql_convert_test::DerivedNull"),
};

TEST(ConvertAssignTest, Table) {
  // The clock's reach decides which dates a time point can hold.
  static_assert(std::is_same_v<TimePoint::period, std::nano>);

  const Type* st = TypeOf<Slots>();
  for (const Case& c : kCases) {
    SCOPED_TRACE(fmt::format("{} <- {}", c.slot, DescribeValue(c.v)));
    Slots slots;
    const std::vector<std::string> before = RenderAll(slots);
    const std::size_t i = SlotIndex(c.slot);
    const Type* t = st->Fields()[i].type();
    void* at = st->FieldStorage(&slots, i);

    Error err = ConvertAssign(Target{t, at}, c.v);

    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(Render(t, at), c.stored);
    } else {
      EXPECT_EQ(err.Text(), c.err);
      EXPECT_EQ(Render(t, at), before[i]) << "target changed by a failed conversion";
    }
    // Nothing beside the target is touched: a write of the wrong width shows here.
    std::vector<std::string> after = RenderAll(slots);
    after[i] = before[i];
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace platform::sql::internal
