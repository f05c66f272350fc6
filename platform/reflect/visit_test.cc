/*
 * Checks that a visit hands its callback the C++ type that belongs to a scalar kind, together with
 * the address of the original value. The first test goes through the kinds alone, with no values.
 * The second visits values held in an Any and records which overload ran, and the third changes
 * enums through the pointers it receives.
 */
#include "platform/reflect/visit.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/reflect/any.h"
#include "platform/reflect/type.h"
#include "platform/reflect/type_of.h"

namespace reflect_visit_test {

using platform::reflect::Any;
using platform::reflect::Kind;
using platform::reflect::NotScalar;
using platform::reflect::Overloaded;
using platform::reflect::Type;
using platform::reflect::TypeOf;
using platform::reflect::VisitScalar;
using platform::reflect::VisitScalarKind;

// The values expose a wrong width or sign: 200 does not fit a signed byte, and 1 << 40 does not
// fit 32 bits.
enum class Small : std::uint8_t { A = 3, B = 200 };
enum Wide : std::int64_t { Low = -5, High = 1LL << 40 };

// What a visit handed over: the pointer's type and address, or the kind of
// NotScalar.
struct Seen {
  const Type* type = nullptr;  // null for NotScalar
  const void* at = nullptr;
  // Read only when type is null; for a scalar it is filler.
  Kind notScalar = Kind::Func;
};

// The template overload accepts pointers only, so NotScalar has just one match. Both lambdas
// return Seen because a visitor must give one type for every kind.
Seen visit(const Any& a) {
  return VisitScalar(a.type(), a.data(),
                     Overloaded{
                         [](NotScalar n) {
                           return Seen{nullptr, nullptr, n.kind};
                         },
                         []<class T>(const T* p) {
                           return Seen{TypeOf<T>(), p, Kind::Func};
                         },
                     });
}

TEST(VisitScalarTest, EveryKindHasItsOwnTypeOrNone) {
  // Each enumerator once, in order; a kind added to Kind and not here fails
  // the count below.
  const Kind all[] = {Kind::Bool,       Kind::Int8,    Kind::Int16,   Kind::Int32,
                      Kind::Int64,      Kind::Uint8,   Kind::Uint16,  Kind::Uint32,
                      Kind::Uint64,     Kind::Float32, Kind::Float64, Kind::Complex64,
                      Kind::Complex128, Kind::String,  Kind::Slice,   Kind::Array,
                      Kind::Map,        Kind::Pointer, Kind::Struct,  Kind::Interface,
                      Kind::Func};
  // With 21 entries, Func must have the value 20. A kind inserted ahead of it makes that 21, and
  // 22 no longer equals 21.
  ASSERT_EQ(static_cast<int>(all[std::size(all) - 1]) + 1, static_cast<int>(std::size(all)));
  int scalars = 0;
  for (Kind k : all) {
    // The return type is spelled out because the branches would otherwise deduce different types,
    // nullptr in one and a Type pointer in the other. NotScalar has no member type, hence the if
    // constexpr.
    const Type* t = VisitScalarKind(k, []<class T>(T) -> const Type* {
      if constexpr (std::is_same_v<T, NotScalar>) {
        return nullptr;
      } else {
        return TypeOf<typename T::type>();
      }
    });
    EXPECT_EQ(t != nullptr, platform::reflect::IsScalarKind(k)) << KindName(k);
    if (t == nullptr) continue;
    ++scalars;
    // Closes the circle: the type handed over for k must itself be described as kind k.
    EXPECT_EQ(t->kind(), k) << KindName(k) << " is visited as " << t->String();
    EXPECT_TRUE(t->IsScalar()) << KindName(k);
  }
  // One bool, eight integers, two floating-point types and the string.
  EXPECT_EQ(scalars, 12);
}

TEST(VisitScalarTest, ValuesArriveAsPointersToTheirOwnStorage) {
  struct Case {
    Any value;
    const Type* want;  // the pointer's type; null for NotScalar
    // Compared only in rows whose want is null, so the scalar rows leave it as {}.
    Kind notScalar;
  } cases[] = {
      {true, TypeOf<bool>(), {}},
      {std::int8_t{-8}, TypeOf<std::int8_t>(), {}},
      {std::int16_t{-16}, TypeOf<std::int16_t>(), {}},
      {std::int32_t{-32}, TypeOf<std::int32_t>(), {}},
      {std::int64_t{-64}, TypeOf<std::int64_t>(), {}},
      {std::uint8_t{8}, TypeOf<std::uint8_t>(), {}},
      {std::uint16_t{16}, TypeOf<std::uint16_t>(), {}},
      {std::uint32_t{32}, TypeOf<std::uint32_t>(), {}},
      {std::uint64_t{64}, TypeOf<std::uint64_t>(), {}},
      {1.5f, TypeOf<float>(), {}},
      {2.5, TypeOf<double>(), {}},
      {"text", TypeOf<std::string>(), {}},
      {Small::B, TypeOf<std::uint8_t>(), {}},  // enums: their underlying integer
      {High, TypeOf<std::int64_t>(), {}},
      {std::vector<std::uint8_t>{1}, nullptr, Kind::Slice},
      {std::map<int, int>{}, nullptr, Kind::Map},
      {std::complex<double>{1, 2}, nullptr, Kind::Complex128},
      {static_cast<int*>(nullptr), nullptr, Kind::Pointer},
  };
  // Taken by reference, so that the address seen by the visit and the one from data() below belong
  // to the same Any.
  for (const Case& c : cases) {
    const std::string name = c.value.type()->String();
    const Seen seen = visit(c.value);
    EXPECT_EQ(seen.type, c.want) << name;
    if (c.want != nullptr) {
      EXPECT_EQ(seen.at, c.value.data()) << name;
    } else {
      EXPECT_EQ(seen.notScalar, c.notScalar) << name;
    }
  }
}

TEST(VisitScalarTest, EnumsAreReadAndWrittenThroughTheirUnderlyingInteger) {
  Small s = Small::A;
  Wide w = Low;
  // VisitScalar accepts only pointers to void, hence the cast. As it is not const, the visitor
  // gets a pointer it may write through. The generic lambda lets the other kinds compile and fails
  // the test if one of them is chosen.
  VisitScalar(TypeOf<Small>(), static_cast<void*>(&s),
              Overloaded{
                  [](std::uint8_t* p) {
                    EXPECT_EQ(platform::reflect::Load(p), 3);
                    platform::reflect::Store(p, std::uint8_t{200});
                  },
                  [](auto) { ADD_FAILURE() << "a one-byte enum is a std::uint8_t"; },
              });
  VisitScalar(TypeOf<Wide>(), static_cast<void*>(&w),
              Overloaded{
                  [](std::int64_t* p) {
                    // Load and Store copy bytes, because accessing a Wide directly as a
                    // std::int64_t would break the aliasing rules.
                    EXPECT_EQ(platform::reflect::Load(p), -5);
                    platform::reflect::Store(p, std::int64_t{1} << 40);
                  },
                  [](auto) { ADD_FAILURE() << "an enum of std::int64_t is a std::int64_t"; },
              });
  // Read back as enums, the stored integers 200 and 1 << 40 must be the enumerators B and High.
  EXPECT_EQ(s, Small::B);
  EXPECT_EQ(w, High);
}

}  // namespace reflect_visit_test
