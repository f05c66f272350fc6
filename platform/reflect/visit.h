#pragma once

// VisitScalar: the one place that says which C++ type stands behind each
// scalar kind. Formatting, conversion and binding call it to turn a
// type-erased value into a typed pointer, once, instead of each switching
// over the kinds itself; since the switch below has no default, a new kind
// is reported by -Wswitch here and in the few switches over the other
// kinds.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/reflect/type.h"

namespace platform::reflect {

// What VisitScalar hands over for a kind that is not scalar.
struct NotScalar {
  Kind kind;
};

// A set of call operators, for the visitors of VisitScalar:
//   VisitScalar(t, v, Overloaded{[](const std::string* s) {...},
//                                [](const auto* n) {...},
//                                [](NotScalar) {...}});
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Calls f(std::type_identity<T>{}) with T the C++ type of the scalar kind k
// (bool, std::int8_t ... std::uint64_t, float, double, std::string), or
// f(NotScalar{k}) for any other kind, and gives back what f gives.
template <class F>
constexpr decltype(auto) VisitScalarKind(Kind k, F&& f) {
  using std::type_identity;
  switch (k) {
    case Kind::Bool:
      return f(type_identity<bool>{});
    case Kind::Int8:
      return f(type_identity<std::int8_t>{});
    case Kind::Int16:
      return f(type_identity<std::int16_t>{});
    case Kind::Int32:
      return f(type_identity<std::int32_t>{});
    case Kind::Int64:
      return f(type_identity<std::int64_t>{});
    case Kind::Uint8:
      return f(type_identity<std::uint8_t>{});
    case Kind::Uint16:
      return f(type_identity<std::uint16_t>{});
    case Kind::Uint32:
      return f(type_identity<std::uint32_t>{});
    case Kind::Uint64:
      return f(type_identity<std::uint64_t>{});
    case Kind::Float32:
      return f(type_identity<float>{});
    case Kind::Float64:
      return f(type_identity<double>{});
    case Kind::String:
      return f(type_identity<std::string>{});
    case Kind::Complex64:
    case Kind::Complex128:
    case Kind::Slice:
    case Kind::Array:
    case Kind::Map:
    case Kind::Pointer:
    case Kind::Struct:
    case Kind::Interface:
    case Kind::Func:
      break;
  }
  return f(NotScalar{k});
}

// Whether k is a scalar kind: one that VisitScalarKind gives a type for.
constexpr bool IsScalarKind(Kind k) {
  return VisitScalarKind(k, []<class T>(T) { return !std::is_same_v<T, NotScalar>; });
}

// Calls f with the value of type t at v as a pointer to the C++ type of t's
// kind (const when v is), or with NotScalar{t->kind()} when t is not of a
// scalar kind, and gives back what f gives. Every call of f must give the
// same type.
//
// An enum is of the kind of its underlying integer, so its pointer is one to
// that integer type: read and write through Load and Store below, which
// access the storage as bytes, never as an object of another type.
template <class V, class F>
requires std::is_void_v<V>
decltype(auto) VisitScalar(const Type* t, V* v, F&& f) {
  return VisitScalarKind(t->kind(), [&]<class T>(T) -> decltype(auto) {
    if constexpr (std::is_same_v<T, NotScalar>) {
      return f(NotScalar{t->kind()});
    } else {
      using S = typename T::type;
      using P = std::conditional_t<std::is_const_v<V>, const S*, S*>;
      return f(static_cast<P>(v));
    }
  });
}

// The number or bool at p (an enum's storage too).
template <class T>
requires std::is_arithmetic_v<T> T Load(const T* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Writes x at p (an enum's storage too).
template <class T>
requires std::is_arithmetic_v<T>
void Store(T* p, T x) { std::memcpy(p, &x, sizeof x); }

}  // namespace platform::reflect
