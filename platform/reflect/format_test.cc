/*
 * Checks the exact text produced for floating-point values, scalars, lists, records, maps and
 * pointers, and the printed type names. Most tests are tables of a value and its expected text,
 * run in a loop that labels a failure with the text or the type. Values reach the formatter either
 * inside an Any or through plain, which passes the static type directly. Where the text cannot be
 * fixed in advance, as with addresses, it is parsed back and compared with the original.
 */
#include "platform/reflect/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/reflect/any.h"
#include "platform/reflect/record.h"
#include "platform/reflect/type_of.h"

namespace reflect_format_test {

// A registered record with an integer, a text and a list, so that one value covers scalar and
// nested fields.
struct Row {
  std::int64_t Id = 0;
  std::string Name;
  std::vector<int> Values;
};
REFLECT_RECORD(Row, REFLECT_FIELD(Id, ""), REFLECT_FIELD(Name, ""), REFLECT_FIELD(Values, ""));

// Nests a record, an Any and an owning pointer. The std::unique_ptr makes it move-only.
struct Outer {
  Row Inner;
  platform::reflect::Any Extra;
  std::unique_ptr<int> Missing;
};
REFLECT_RECORD(Outer, REFLECT_FIELD(Inner, ""), REFLECT_FIELD(Extra, ""),
               REFLECT_FIELD(Missing, ""));

// Signed underlying type, so a negative enumerator must keep its sign.
enum class Level : std::int64_t { Low = -2, High = 9 };
// An eight-bit underlying type must still print as a number and not as a character.
enum class Small : std::uint8_t { Max = 255 };

}  // namespace reflect_format_test

namespace platform::reflect {
namespace {

using reflect_format_test::Level;
using reflect_format_test::Outer;
using reflect_format_test::Row;
using reflect_format_test::Small;

// Formats v in place by reference, without copying or moving it, so move-only values such as Outer
// work too. T is deduced without const or reference, as TypeOf demands.
template <class T>
std::string plain(const T& v) {
  std::string out;
  AppendValue(out, TypeOf<T>(), &v);
  return out;
}

// The pairs 1e20 and 1e21, and 0.0001 and 0.00001, sit on either side of the switches between
// fixed and scientific notation. Negative zero must keep its sign.
TEST(FormatFloatTest, Doubles) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::string> cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100.0, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789.0, "123456789"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000123, "0.000123"},
      {1.0 / 3, "0.3333333333333333"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-1.5e-7, "-1.5e-07"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  // Comparing texts lets NaN share the table, although it never equals itself as a number.
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloat(v), want) << want;
}

// Expected digits are the shortest for float precision: a third ends at 0.33333334, where the same
// value widened to double would need 0.3333333432674408.
TEST(FormatFloatTest, Floats) {
  const std::pair<float, std::string> cases[] = {
      {0.1f, "0.1"},
      {1.0f / 3, "0.33333334"},
      {16777216.0f, "16777216"},
      {1e-10f, "1e-10"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {-std::numeric_limits<float>::infinity(), "-Inf"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloat(v), want) << want;
}

// Covers values where rounding is delicate: neighbours of round numbers, both sides of the
// notation limits, the border between normal and subnormal numbers, and the largest finite value.
// 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself is already rounded.
TEST(FormatFloatTest, ReadsBackExactly) {
  const double values[] = {
      0.1,
      0.2,
      0.3,
      1.0 / 3,
      2.0 / 3,
      0.1 + 0.2,
      1e23,
      9007199254740993.0,
      123456789012345678.0,
      4.35,
      9.999999999999999e20,
      1e21,
      1e-4,
      9.99999e-5,
      2.2250738585072014e-308,
      2.225073858507201e-308,
      5e-324,
      1.7976931348623157e308,
      1234.5678,
      std::nextafter(1.0, 2.0),
      std::nextafter(1e20, 0.0),
      std::ldexp(1.0, -1074) * 3,
  };
  for (double v : values) {
    const std::string text = FormatFloat(v);
    // Exact equality is intended, since a near match would mean that digits were lost.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    // Negating a value may change nothing but the leading sign. This would not hold for NaN, which
    // is absent from the list.
    EXPECT_EQ(FormatFloat(-v), "-" + text);
  }
  const float floats[] = {0.1f, 1.0f / 3, 3.4028235e38f, 1.17549435e-38f, 1e-45f, 7.0f / 9};
  for (float v : floats) {
    const std::string text = FormatFloat(v);
    // Parsed with strtof so that the text is rounded once, straight to float.
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
  }
}

// Integer kinds appear at their limits, where a wrong width or signedness would show. A char
// counts as an integer, so 'A' prints as 65, and quotes inside a text pass through unescaped.
TEST(FormatValueTest, Scalars) {
  const std::pair<Any, std::string> cases[] = {
      {Any(std::int8_t{-128}), "-128"},
      {Any(std::int16_t{-32768}), "-32768"},
      {Any(std::int32_t{-2147483647 - 1}), "-2147483648"},
      {Any(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Any(std::uint8_t{255}), "255"},
      {Any(std::uint16_t{65535}), "65535"},
      {Any(std::uint32_t{4294967295u}), "4294967295"},
      {Any(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Any(-5LL), "-5"},
      {Any(char{'A'}), "65"},
      {Any(true), "true"},
      {Any(false), "false"},
      {Any(0.1), "0.1"},
      {Any(1e21), "1e+21"},
      {Any(0.5f), "0.5"},
      {Any("x"), "x"},
      {Any("a b \"q\" 'r'"), "a b \"q\" 'r'"},
      {Any(""), ""},
      {Any(Level::Low), "-2"},
      {Any(Level::High), "9"},
      {Any(Small::Max), "255"},
      {Any(std::complex<double>(1, 2)), "(1+2i)"},
      {Any(std::complex<double>(1.5, -0.5)), "(1.5-0.5i)"},
      {Any(std::complex<float>(0, 0.1f)), "(0+0.1i)"},
      {Any(std::function<void()>([] {})), "<func>"},
      {Any(), "<nil>"},
  };
  for (const auto& [a, want] : cases) EXPECT_EQ(FormatValue(a), want) << TypeString(a);
}

// Separators are written even beside an empty text, so {"a b", ""} becomes "[a b ]". The result is
// meant for reading, as element borders cannot be recovered from it.
TEST(FormatValueTest, Lists) {
  const std::pair<Any, std::string> cases[] = {
      {Any(std::vector<int>{}), "[]"},
      {Any(std::vector<std::int64_t>{1, -2, 3}), "[1 -2 3]"},
      {Any(std::vector<std::uint8_t>{0, 104, 255}), "[0 104 255]"},
      {Any(std::vector<std::vector<int>>{{1}, {2, 3}, {}}), "[[1] [2 3] []]"},
      {Any(std::vector<Any>{Any(1), Any(std::vector<int>{2, 3}), Any(std::vector<int>{}),
                            Any("x")}),
       "[1 [2 3] [] x]"},
      {Any(std::vector<Any>{Any(), Any(std::vector<Any>{Any("a b")})}), "[<nil> [a b]]"},
      {Any(std::vector<std::string>{"a b", ""}), "[a b ]"},
      {Any(std::array<double, 3>{0.5, 1e21, -0.0}), "[0.5 1e+21 -0]"},
      {Any(std::vector<Level>{Level::High, Level::Low}), "[9 -2]"},
  };
  for (const auto& [a, want] : cases) EXPECT_EQ(FormatValue(a), want) << TypeString(a);
}

// The outer brackets belong to the argument list, and a list passed as one argument keeps its own
// inside them.
TEST(FormatValueTest, FormatListSpreadsArguments) {
  const std::vector<Any> args{Any(7), Any(std::vector<std::vector<int>>{{2, 3}, {}}), Any(),
                              Any("x y"), Any(1.5)};
  EXPECT_EQ(FormatList(args), "[7 [[2 3] []] <nil> x y 1.5]");
  EXPECT_EQ(FormatList({}), "[]");
}

TEST(FormatValueTest, RecordsMapsPointers) {
  // The static type and the Any route must give the same text for one record.
  EXPECT_EQ(plain(Row{5, "a", {1, 2}}), "{5 a [1 2]}");
  EXPECT_EQ(FormatValue(Any(Row{5, "a", {1, 2}})), "{5 a [1 2]}");
  // The two blanks after 1 are the separators on either side of the empty Name.
  EXPECT_EQ(plain(Outer{{1, "", {}}, Any(std::vector<int>{4}), nullptr}), "{{1  []} [4] <nil>}");
  EXPECT_EQ(plain(Outer{}), "{{0  []} <nil> <nil>}");

  // Inserted as b, a but printed as a, b, because std::map iterates in key order.
  EXPECT_EQ(plain(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]");
  EXPECT_EQ(plain(std::map<int, std::vector<int>>{{1, {2}}}), "map[1:[2]]");
  EXPECT_EQ(plain(std::map<std::string, int>{}), "map[]");

  int x = 1;
  int* null = nullptr;
  EXPECT_EQ(plain(null), "<nil>");
  EXPECT_EQ(plain(std::unique_ptr<int>()), "<nil>");
  const std::string address = plain(&x);
  // An assertion and not an expectation, because the next check skips two characters and relies on
  // the prefix being there.
  ASSERT_EQ(address.rfind("0x", 0), 0u) << address;
  EXPECT_EQ(std::strtoull(address.c_str() + 2, nullptr, 16), reinterpret_cast<std::uintptr_t>(&x));
  auto owned = std::make_unique<int>(2);
  const std::string ownedAddress = plain(owned);
  // The expected address is that of the owned int, not of the std::unique_ptr. With base 16,
  // strtoull accepts the 0x prefix, so nothing is skipped here.
  EXPECT_EQ(std::strtoull(ownedAddress.c_str(), nullptr, 16),
            reinterpret_cast<std::uintptr_t>(owned.get()))
      << ownedAddress;
}

TEST(FormatValueTest, TypeString) {
  EXPECT_EQ(TypeString(Any()), "<nil>");
  // The fixed-width spelling is expected, not the built-in type that std::int64_t happens to alias
  // on the platform.
  EXPECT_EQ(TypeString(Any(std::vector<std::int64_t>{})), "std::vector<std::int64_t>");
  // A string literal is held as std::string.
  EXPECT_EQ(TypeString(Any("x")), "std::string");
  EXPECT_EQ(TypeString(Any(Row{})), "reflect_format_test::Row");
  EXPECT_EQ(TypeString(static_cast<const Type*>(nullptr)), "<nil>");
  EXPECT_EQ(TypeString(TypeOf<std::int64_t*>()), "std::int64_t*");
}

}  // namespace
}  // namespace platform::reflect
