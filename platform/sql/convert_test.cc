/*
 * Runs a table of single conversions through ConvertAssign and checks what each one leaves in
 * memory or says in its error. One struct holds a slot for each kind of scan target. For every
 * case a fresh struct is built, the slot is found by name through reflection, and its type and
 * address make up the Target. Results are compared as text, so one table can hold expectations for
 * every type. The whole struct is rendered before and after the call, which exposes a failed
 * conversion that still wrote and a write that reached another slot.
 */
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

// Signed and 16 bits wide, so that the range check follows the underlying type: -3 is stored,
// while 40000 lies above 32767 and fails. The error still names the enum and not std::int16_t.
enum class Level : std::int16_t { Low = -3 };
// Has the size of std::uint8_t but is a distinct type, which is what the flags slot needs to show
// that a byte list is known by its element type and not by its element size.
enum class Flag : std::uint8_t { On = 1 };

// A record that is neither a scalar nor a wrapper, so a conversion into it passes every check in
// assignComposite and ends in targetUnsupported.
struct Other {
  std::int64_t Id = 0;
};
REFLECT_RECORD(Other, REFLECT_FIELD(Id, ""));

// Derived from a wrapper, so an ordinary record: the wrappers are known by
// exact type.
struct DerivedNull : NullInt64 {};
// The inherited members are published so that the slot's rendering covers the storage that a
// mistaken match with the base wrapper would write to.
REFLECT_RECORD(DerivedNull, REFLECT_FIELD(Int64, ""), REFLECT_FIELD(Valid, ""));

// Seven seconds after the epoch, rendered as 7000000us. It must differ from the epoch itself,
// which both a NULL into NullTime and the 1970-01-01 case store.
constexpr TimePoint oldTime = TimePoint() + std::chrono::seconds(7);

// One scan target of each kind, each holding a value no case stores, so
// that a write which did not happen, or went to the wrong place or width,
// shows. Where a conversion can store either bool, there is a target
// starting from each.
struct Slots {
  // Starts false for the cases that store true, and for failures such as -1 or "yes", where a
  // stray true would show.
  bool b = false;
  // Starts true for the cases that store false. The failing 2 goes here as well: if the range
  // check were skipped, the comparison with 1 would store false and the change would be seen.
  bool bt = true;
  // -128 fits and -129 does not. An unsigned 128 is refused too, because std::in_range compares
  // the numbers themselves, whatever the signedness of the source.
  std::int8_t i8 = 7;
  // The text "-32769" is a readable 64-bit number, so it parses first and only then fails the
  // check against this width: out of range, not invalid syntax.
  std::int16_t i16 = 7;
  std::int32_t i32 = 7;
  // The double 2^63 is refused here although -2^63 is accepted. The upper bound is exclusive and
  // computed as a power of two, since the maximum 2^63 - 1 has no exact double.
  std::int64_t i64 = 7;
  // The text "-1" is out of range and not a syntax error, because a text with a minus sign is read
  // as signed before the range check. By the same path "-0" reads as 0 and is stored.
  std::uint8_t u8 = 7;
  std::uint16_t u16 = 7;
  std::uint32_t u32 = 7;
  // Just below 2^64 the nearest double is 2^64 - 2048, or 18446744073709549568, and it is stored
  // exactly. The next double up is 2^64 itself, which meets the exclusive bound and fails.
  std::uint64_t u64 = 7;
  // No enumerator has the value 7, but the enum's fixed underlying type makes any std::int16_t
  // value valid.
  Level level = Level(7);
  // Rounding is accepted, overflow is not: 16777217 is 2^24 + 1 and becomes 16777216, while 1e300
  // fails because a finite value must not turn into an infinity. An infinity in the source is
  // carried over.
  float f32 = 0.25f;
  // The integer 9007199254740993 is 2^53 + 1, which a double cannot hold; the expected result is
  // the rounded 9007199254740992, without an error.
  double f64 = 0.25;
  // Not empty at the start, so that storing an empty text is visible. The case with a zero byte in
  // the middle checks that the length comes from the view and not from a terminator.
  std::string s = "old";
  // Holds one byte at the start, so that appending instead of replacing would show. Numbers arrive
  // as their decimal text: 42 is stored as the character codes 52 and 50.
  std::vector<std::uint8_t> bytes = {9};
  TimePoint t = oldTime;
  // The wrappers start with Valid set either way: from true, a NULL must be seen to clear it; from
  // false, a value must be seen to set it. A failure must leave both members alone, as with 256
  // here, where {7 false} has to survive.
  NullByte nb = {7, false};
  NullInt16 ni16 = {7, true};
  NullInt32 ni32 = {7, false};
  NullInt64 ni64 = {7, true};
  // Counterpart of ni64 with Valid false. Storing 3 must turn it true, and the unreadable text "x"
  // must not, since assignNullable sets it only after the inner conversion succeeds.
  NullInt64 ni64f = {7, false};
  NullFloat64 nf64 = {0.25, true};
  // Both members start true, so a NULL has to change both. The text "f" then tells a stored false
  // apart from an absent value: {false true} against {false false}.
  NullBool nbool = {true, true};
  // After a NULL this renders as "{ false}": the empty string contributes nothing before the
  // space.
  NullString ns = {"old", true};
  NullString nsf = {"old", false};
  NullTime nt = {oldTime, true};
  // This field and those after it are targets that no value converts to. NULL is tried here as
  // well, because the unsupported type must be reported rather than the NULL.
  std::map<std::string, std::int64_t> map;
  // A pointer is refused as a target; it is neither followed nor given new storage.
  std::int64_t* ptr = nullptr;
  std::unique_ptr<std::int64_t> uptr;
  std::vector<std::int64_t> ints;
  std::vector<Flag> flags;  // one-byte elements, yet not a byte list
  // Two bytes long, just as the text "ab" tried on it is, so the refusal comes from the type and
  // not from a length that does not match.
  std::array<std::uint8_t, 2> arr = {1, 2};
  std::complex<double> cplx;
  platform::reflect::Any any;
  Other other;
  DerivedNull derived;
};
// A slot must be listed here to take part in the test. slotIndex looks names up in this list and
// renderAll walks it, so a field left out could not be named by a case, and a stray write into it
// would go unnoticed.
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
std::string render(const Type* t, const void* at) {
  if (t == TypeOf<TimePoint>()) {
    // The cast to microseconds loses nothing for the times used here, which are all whole
    // microseconds. The last microsecond of 1969 is -1000 ns on the clock and gives -1.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        static_cast<const TimePoint*>(at)->time_since_epoch());
    return fmt::format("{}us", us.count());
  }
  // Needs its own branch because it contains a time point. The inner value goes back through this
  // function, and the result takes the same "{value valid}" shape that the other wrappers have.
  if (t == TypeOf<NullTime>()) {
    const auto* n = static_cast<const NullTime*>(at);
    // In the format string a doubled brace prints one brace, so the outer pairs are literal and
    // the two inner ones are the arguments.
    return fmt::format("{{{} {}}}", render(TypeOf<TimePoint>(), &n->Time), n->Valid);
  }
  std::string out;
  reflect::AppendValue(out, t, at);
  return out;
}

// Every slot's plain form, in field order.
std::vector<std::string> renderAll(Slots& s) {
  // The strings follow the order of Fields(), the same order slotIndex counts in, so one index
  // serves for the field, its storage and its rendered form.
  const Type* st = TypeOf<Slots>();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < st->Fields().size(); ++i) {
    out.push_back(render(st->Fields()[i].type(), st->FieldStorage(&s, i)));
  }
  return out;
}

// The index of the slot called name.
std::size_t slotIndex(std::string_view name) {
  const auto fields = TypeOf<Slots>()->Fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  // Records the failure without stopping the test. The index 0 returned next is a valid one, so
  // the caller goes on with the first slot instead of reading past the list.
  ADD_FAILURE() << "no slot " << name;
  return 0;
}

// Passes the fields on unchecked, so that the table can build dates which do not exist, such as
// month 0, month 257 or hour 24. Without a time of day the result is midnight.
DateTime dateTimeAt(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
            unsigned us = 0) {
  return DateTime{y, mo, d, h, mi, s, us};
}

// The three text members are views and own nothing. What they point to has to outlive the table,
// which holds for literals and for the strings at namespace scope below.
struct Case {
  std::string_view slot;
  Value v;
  // May be empty for a success too, as when an empty text is stored in s. Whether a case expects
  // failure is therefore decided by err alone.
  std::string_view stored;  // the slot's plain form after success
  std::string_view err;     // the error text; empty when the conversion succeeds
};

// `stored` for success, the text of the error otherwise.
Case ok(std::string_view slot, Value v, std::string_view stored) { return {slot, v, stored, {}}; }
// Leaves stored empty, as it is not read for a failure: the test compares the slot with its own
// rendering from before the call.
Case fails(std::string_view slot, Value v, std::string_view err) { return {slot, v, {}, err}; }

constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();
// Every comparison with NaN is false, so it falls out at the bounds check for integers and is
// reported as out of range. Comparing rendered text also lets a stored NaN match, which comparing
// the numbers would not.
const double quietNaN = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();
// Exactly as long as a described text may be before it is cut, so it appears whole. Being all
// digits and far beyond 64 bits, it fails for its range and not for its syntax.
const std::string k64Digits(64, '7');
// One byte over the limit: the message shows the first 64 digits and then the dots.
const std::string k65Digits(65, '7');
// The dots stand outside the closing quote, which keeps them apart from dots that belong to the
// text. Built from k64Digits, so it has to be defined after it.
const std::string longRange =
    fmt::format("converting \"{}\"... to std::int64_t: value out of range", k64Digits);
const std::string exactRange =
    fmt::format("converting \"{}\" to std::int64_t: value out of range", k64Digits);

// 1700000000 seconds after 1970 began is 2023-11-14 22:13:20 UTC.
const DateTime nov = dateTimeAt(2023, 11, 14, 22, 13, 20, 123456);
// Has a text form, 0000-00-00 00:00:00, and converts to a string. As a time point it names no
// instant, and the error is "unsupported" instead of "out of range" because the zero month is
// tested before the ranges.
const DateTime zero = dateTimeAt(0, 0, 0);

// Has to stay below the constants it uses: objects in one source file are initialized in order of
// definition, and these entries take views of strings built at run time. Which error a case
// expects follows from the order of checks in the converter. For example, "99999999999999999999x"
// overflows and also has a trailing letter; the syntax check comes first, so it is invalid syntax.
const Case cases[] = {
    // Integers from integers, at the edges of each width.
    ok("i64", Value::Int(min64), "-9223372036854775808"),
    ok("i64", Value::Uint(9223372036854775807u), "9223372036854775807"),
    fails("i64", Value::Uint(maxU64),
          "converting 18446744073709551615 to std::int64_t: value out of range"),
    ok("u64", Value::Uint(maxU64), "18446744073709551615"),
    fails("u64", Value::Int(-1), "converting -1 to std::uint64_t: value out of range"),
    ok("u8", Value::Int(255), "255"),
    ok("u8", Value::Int(0), "0"),
    fails("u8", Value::Int(256), "converting 256 to std::uint8_t: value out of range"),
    fails("u8", Value::Int(-1), "converting -1 to std::uint8_t: value out of range"),
    ok("i8", Value::Int(-128), "-128"),
    fails("i8", Value::Int(-129), "converting -129 to std::int8_t: value out of range"),
    fails("i8", Value::Uint(128), "converting 128 to std::int8_t: value out of range"),
    ok("i16", Value::Int(-32768), "-32768"),
    fails("i16", Value::Uint(32768), "converting 32768 to std::int16_t: value out of range"),
    ok("u16", Value::Uint(65535), "65535"),
    fails("u16", Value::Int(65536), "converting 65536 to std::uint16_t: value out of range"),
    ok("i32", Value::Int(-2147483648), "-2147483648"),
    fails("i32", Value::Int(2147483648),
          "converting 2147483648 to std::int32_t: value out of range"),
    ok("u32", Value::Uint(4294967295u), "4294967295"),
    fails("u32", Value::Int(4294967296),
          "converting 4294967296 to std::uint32_t: value out of range"),
    // Enums by their underlying type.
    ok("level", Value::Int(-3), "-3"),
    fails("level", Value::Int(40000),
          "converting 40000 to sql_convert_test::Level: value out of range"),
    // Integers from floating point: whole numbers in range only.
    ok("i64", Value::Float(-42), "-42"),
    ok("i64", Value::Float(-9223372036854775808.0), "-9223372036854775808"),
    fails("i64", Value::Float(9223372036854775808.0),
          "converting 9223372036854776000 to std::int64_t: value out of range"),
    ok("u64", Value::Float(18446744073709549568.0), "18446744073709549568"),
    fails("u64", Value::Float(18446744073709551616.0),
          "converting 18446744073709552000 to std::uint64_t: value out of range"),
    ok("u8", Value::Float(255), "255"),
    fails("u8", Value::Float(256), "converting 256 to std::uint8_t: value out of range"),
    fails("u8", Value::Float(-1), "converting -1 to std::uint8_t: value out of range"),
    fails("i64", Value::Float(1.5), "converting 1.5 to std::int64_t: invalid syntax"),
    fails("i32", Value::Float(quietNaN), "converting NaN to std::int32_t: value out of range"),
    fails("i64", Value::Float(infinity), "converting +Inf to std::int64_t: value out of range"),
    // Integers from texts: a sign and digits, nothing else.
    ok("i64", Value::Text("12"), "12"),
    ok("i64", Value::Text("-3"), "-3"),
    ok("i64", Value::Text("+4"), "4"),
    ok("i64", Value::Text("-9223372036854775808"), "-9223372036854775808"),
    fails("i64", Value::Text("9223372036854775808"),
          "converting \"9223372036854775808\" to std::int64_t: value out of range"),
    fails("i64", Value::Text(" 1"), "converting \" 1\" to std::int64_t: invalid syntax"),
    fails("i64", Value::Text("1 "), "converting \"1 \" to std::int64_t: invalid syntax"),
    fails("i64", Value::Text("1.0"), "converting \"1.0\" to std::int64_t: invalid syntax"),
    fails("i64", Value::Text("abc"), "converting \"abc\" to std::int64_t: invalid syntax"),
    fails("i64", Value::Text(""), "converting \"\" to std::int64_t: invalid syntax"),
    fails("i64", Value::Text("-"), "converting \"-\" to std::int64_t: invalid syntax"),
    fails("i64", Value::Text("+-1"), "converting \"+-1\" to std::int64_t: invalid syntax"),
    fails("i64", Value::Text("0x10"), "converting \"0x10\" to std::int64_t: invalid syntax"),
    fails("i64", Value::Text("99999999999999999999x"),
          "converting \"99999999999999999999x\" to std::int64_t: invalid syntax"),
    ok("u8", Value::Text("255"), "255"),
    ok("u8", Value::Text("-0"), "0"),
    fails("u8", Value::Text("256"), "converting \"256\" to std::uint8_t: value out of range"),
    fails("u8", Value::Text("-1"), "converting \"-1\" to std::uint8_t: value out of range"),
    ok("u64", Value::Text("18446744073709551615"), "18446744073709551615"),
    fails("u64", Value::Text("18446744073709551616"),
          "converting \"18446744073709551616\" to std::uint64_t: value out of range"),
    fails("i16", Value::Text("-32769"),
          "converting \"-32769\" to std::int16_t: value out of range"),
    fails("i64", Value::At(dateTimeAt(2023, 11, 14, 22, 13, 20)),
          "converting 2023-11-14 22:13:20 to std::int64_t is unsupported"),
    fails("i64", Value::Null(), "converting NULL to std::int64_t is unsupported"),
    // Messages quote texts and cut them to 64 bytes.
    fails("i64", Value::Text(k64Digits), exactRange),
    fails("i64", Value::Text(k65Digits), longRange),
    fails("i64", Value::Text("a\"b\n"), "converting \"a\\\"b\\n\" to std::int64_t: invalid syntax"),
    // Bools.
    ok("b", Value::Int(1), "true"),
    ok("bt", Value::Int(0), "false"),
    ok("b", Value::Uint(1), "true"),
    fails("bt", Value::Int(2), "converting 2 to bool: value out of range"),
    fails("b", Value::Int(-1), "converting -1 to bool: value out of range"),
    ok("b", Value::Text("1"), "true"),
    ok("b", Value::Text("t"), "true"),
    ok("b", Value::Text("T"), "true"),
    ok("b", Value::Text("true"), "true"),
    ok("b", Value::Text("TRUE"), "true"),
    ok("b", Value::Text("True"), "true"),
    ok("bt", Value::Text("0"), "false"),
    ok("bt", Value::Text("f"), "false"),
    ok("bt", Value::Text("F"), "false"),
    ok("bt", Value::Text("false"), "false"),
    ok("bt", Value::Text("FALSE"), "false"),
    ok("bt", Value::Text("False"), "false"),
    fails("b", Value::Text("yes"), "converting \"yes\" to bool: invalid syntax"),
    fails("b", Value::Text("tRUE"), "converting \"tRUE\" to bool: invalid syntax"),
    fails("b", Value::Float(1), "converting 1 to bool is unsupported"),
    fails("b", Value::Null(), "converting NULL to bool is unsupported"),
    // Floating point.
    ok("f64", Value::Int(-5), "-5"),
    ok("f64", Value::Int(9007199254740993), "9007199254740992"),
    ok("f64", Value::Uint(maxU64), "18446744073709552000"),
    ok("f64", Value::Float(0.1), "0.1"),
    ok("f64", Value::Float(quietNaN), "NaN"),
    ok("f64", Value::Text("1.5e3"), "1500"),
    ok("f64", Value::Text("-0.125"), "-0.125"),
    ok("f64", Value::Text("+2"), "2"),
    fails("f64", Value::Text("1.5x"), "converting \"1.5x\" to double: invalid syntax"),
    fails("f64", Value::Text(" 1"), "converting \" 1\" to double: invalid syntax"),
    fails("f64", Value::Text(""), "converting \"\" to double: invalid syntax"),
    fails("f64", Value::Text("+-1"), "converting \"+-1\" to double: invalid syntax"),
    fails("f64", Value::Text("1e999"), "converting \"1e999\" to double: value out of range"),
    fails("f64", Value::At(nov), "converting 2023-11-14 22:13:20.123456 to double is unsupported"),
    fails("f64", Value::Null(), "converting NULL to double is unsupported"),
    ok("f32", Value::Float(0.5), "0.5"),
    ok("f32", Value::Float(3.4028234663852886e38), "3.4028235e+38"),
    ok("f32", Value::Float(-infinity), "-Inf"),
    fails("f32", Value::Float(1e300), "converting 1e+300 to float: value out of range"),
    fails("f32", Value::Float(-3.5e38), "converting -3.5e+38 to float: value out of range"),
    ok("f32", Value::Int(16777217), "16777216"),
    ok("f32", Value::Text("0.1"), "0.1"),
    fails("f32", Value::Text("1e39"), "converting \"1e39\" to float: value out of range"),
    // Texts.
    ok("s", Value::Text("h\xc3\xa9llo"), "h\xc3\xa9llo"),
    ok("s", Value::Text(""), ""),
    ok("s", Value::Text(std::string_view("a\0b", 3)), std::string_view("a\0b", 3)),
    ok("s", Value::Int(-12), "-12"),
    ok("s", Value::Int(min64), "-9223372036854775808"),
    ok("s", Value::Uint(maxU64), "18446744073709551615"),
    ok("s", Value::Float(0.1), "0.1"),
    ok("s", Value::Float(1e21), "1e+21"),
    ok("s", Value::At(nov), "2023-11-14 22:13:20.123456"),
    ok("s", Value::At(dateTimeAt(2023, 1, 2, 3, 4, 5, 6)), "2023-01-02 03:04:05.000006"),
    ok("s", Value::At(dateTimeAt(2023, 1, 2, 3, 4, 5)), "2023-01-02 03:04:05"),
    ok("s", Value::At(zero), "0000-00-00 00:00:00"),
    fails("s", Value::Null(), "converting NULL to std::string is unsupported"),
    ok("bytes", Value::Text("ab"), "[97 98]"),
    ok("bytes", Value::Text(""), "[]"),
    ok("bytes", Value::Int(42), "[52 50]"),
    ok("bytes", Value::Float(0.5), "[48 46 53]"),
    fails("bytes", Value::Null(), "converting NULL to std::vector<std::uint8_t> is unsupported"),
    // Time points, in UTC, to the microsecond.
    ok("t", Value::At(nov), "1700000000123456us"),
    ok("t", Value::At(dateTimeAt(1970, 1, 1)), "0us"),
    ok("t", Value::At(dateTimeAt(1969, 12, 31, 23, 59, 59, 999999)), "-1us"),
    ok("t", Value::At(dateTimeAt(2000, 2, 29)), "951782400000000us"),
    fails("t", Value::At(zero),
          "converting 0000-00-00 00:00:00 to std::chrono::system_clock::time_point is "
          "unsupported"),
    fails("t", Value::At(dateTimeAt(2023, 0, 14)),
          "converting 2023-00-14 00:00:00 to std::chrono::system_clock::time_point is "
          "unsupported"),
    fails("t", Value::At(dateTimeAt(2023, 2, 29)),
          "converting 2023-02-29 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    ok("t", Value::At(dateTimeAt(2024, 2, 29)), "1709164800000000us"),
    ok("t", Value::At(dateTimeAt(2024, 12, 31)), "1735603200000000us"),
    fails("t", Value::At(dateTimeAt(1900, 2, 29)),
          "converting 1900-02-29 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    fails("t", Value::At(dateTimeAt(2023, 4, 31)),
          "converting 2023-04-31 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    fails("t", Value::At(dateTimeAt(2023, 13, 1)),
          "converting 2023-13-01 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    // Past a byte: what std::chrono::month and day would wrap to 1.
    fails("t", Value::At(dateTimeAt(2023, 257, 1)),
          "converting 2023-257-01 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    fails("t", Value::At(dateTimeAt(2023, 1, 257)),
          "converting 2023-01-257 00:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    fails("t", Value::At(dateTimeAt(2023, 11, 14, 24, 0, 0)),
          "converting 2023-11-14 24:00:00 to std::chrono::system_clock::time_point: value out "
          "of range"),
    fails("t", Value::At(dateTimeAt(9999, 12, 31, 23, 59, 59)),
          "converting 9999-12-31 23:59:59 to std::chrono::system_clock::time_point: value out "
          "of range"),
    fails("t", Value::Text("2023-11-14 22:13:20"),
          "converting \"2023-11-14 22:13:20\" to std::chrono::system_clock::time_point is "
          "unsupported"),
    fails("t", Value::Int(0),
          "converting 0 to std::chrono::system_clock::time_point is unsupported"),
    fails("t", Value::Null(),
          "converting NULL to std::chrono::system_clock::time_point is unsupported"),
    // The nullable wrappers: NULL zeroes the value and clears Valid.
    ok("nb", Value::Null(), "{0 false}"),
    ok("ni16", Value::Null(), "{0 false}"),
    ok("ni32", Value::Null(), "{0 false}"),
    ok("ni64", Value::Null(), "{0 false}"),
    ok("nf64", Value::Null(), "{0 false}"),
    ok("nbool", Value::Null(), "{false false}"),
    ok("ns", Value::Null(), "{ false}"),
    ok("nt", Value::Null(), "{0us false}"),
    // Anything else converts as for the wrapped type and sets Valid.
    ok("nb", Value::Int(255), "{255 true}"),
    fails("nb", Value::Int(256), "converting 256 to std::uint8_t: value out of range"),
    ok("ni16", Value::Text("-300"), "{-300 true}"),
    ok("ni32", Value::Text("-5"), "{-5 true}"),
    ok("ni64f", Value::Float(3), "{3 true}"),
    fails("ni64f", Value::Text("x"), "converting \"x\" to std::int64_t: invalid syntax"),
    ok("nf64", Value::Text("2.5"), "{2.5 true}"),
    ok("nbool", Value::Text("f"), "{false true}"),
    ok("nsf", Value::Text("abc"), "{abc true}"),
    ok("nsf", Value::Int(5), "{5 true}"),
    ok("nt", Value::At(nov), "{1700000000123456us true}"),
    fails("nt", Value::Text("x"),
          "converting \"x\" to std::chrono::system_clock::time_point is unsupported"),
    // Target types no value converts to, NULL included.
    fails("map", Value::Int(1), "unsupported scan target type std::map<std::string, std::int64_t>"),
    fails("map", Value::Null(), "unsupported scan target type std::map<std::string, std::int64_t>"),
    fails("ptr", Value::Int(1), "unsupported scan target type std::int64_t*"),
    fails("uptr", Value::Int(1), "unsupported scan target type std::unique_ptr<std::int64_t>"),
    fails("ints", Value::Text("1"), "unsupported scan target type std::vector<std::int64_t>"),
    fails("flags", Value::Text("ab"),
          "unsupported scan target type std::vector<sql_convert_test::Flag>"),
    fails("arr", Value::Text("ab"), "unsupported scan target type std::array<std::uint8_t, 2>"),
    fails("cplx", Value::Float(1), "unsupported scan target type std::complex<double>"),
    fails("any", Value::Int(1), "unsupported scan target type platform::reflect::Any"),
    fails("other", Value::Int(1), "unsupported scan target type sql_convert_test::Other"),
    fails("derived", Value::Null(), "unsupported scan target type sql_convert_test::DerivedNull"),
};

// All cases run in one test with EXPECT checks, so one failure does not hide the rest. The case
// for the year 9999 depends on the clock: a 64-bit count of nanoseconds reaches about 292 years
// either side of 1970, while coarser ticks could hold that date and the expected error would no
// longer come.
TEST(ConvertAssignTest, Table) {
  // The clock's reach decides which dates a time point can hold.
  static_assert(std::is_same_v<TimePoint::period, std::nano>);

  const Type* st = TypeOf<Slots>();
  for (const Case& c : cases) {
    // Stays in force until the end of the iteration, so each failure below is reported with its
    // case, for example "u8 <- 256".
    SCOPED_TRACE(fmt::format("{} <- {}", c.slot, DescribeValue(c.v)));
    // Built anew for each case, which keeps the cases independent of their order and gives every
    // slot its known starting value.
    Slots slots;
    // Has to be taken before the conversion: it is the reference both for a target that must stay
    // unchanged and for all the other slots.
    const std::vector<std::string> before = renderAll(slots);
    const std::size_t i = slotIndex(c.slot);
    const Type* t = st->Fields()[i].type();
    void* at = st->FieldStorage(&slots, i);

    Error err = ConvertAssign(Target{t, at}, c.v);

    if (c.err.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(render(t, at), c.stored);
    } else {
      // The whole text is compared, so the wording, the type's name and the quoting of the value
      // are all part of what is checked.
      EXPECT_EQ(err.Text(), c.err);
      EXPECT_EQ(render(t, at), before[i]) << "target changed by a failed conversion";
    }
    // Nothing beside the target is touched: a write of the wrong width shows here.
    std::vector<std::string> after = renderAll(slots);
    // The target has been checked already and may rightly differ. Putting its old form back leaves
    // a comparison in which a difference can only come from another slot.
    after[i] = before[i];
    EXPECT_EQ(after, before);
  }
}

}  // namespace
}  // namespace platform::sql::internal
