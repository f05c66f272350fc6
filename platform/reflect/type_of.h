#pragma once

// TypeOf<T>(): the one Type of T. Known kinds are bool, the integer types,
// float and double, std::complex, std::string, std::vector, std::array,
// std::map and std::unordered_map, raw pointers and std::unique_ptr,
// std::function, std::chrono::system_clock::time_point (a record without
// published fields), enums (which count by their underlying integer type) and
// reflect::Any (any.h). Records are described by REFLECT_RECORD (record.h);
// any other type fails to compile, std::optional with a message that names
// the nullable wrappers of platform/sql/null.h, which hold NULL.

#include <array>
#include <chrono>
#include <complex>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/reflect/type.h"

namespace platform::reflect {

template <class T>
const Type* TypeOf();

namespace internal {

template <class T>
inline constexpr bool alwaysFalse = false;

template <class T, template <class...> class Template>
inline constexpr bool isSpecialization = false;
template <template <class...> class Template, class... Args>
inline constexpr bool isSpecialization<Template<Args...>, Template> = true;

template <class T>
inline constexpr bool isStdArray = false;
template <class T, std::size_t N>
inline constexpr bool isStdArray<std::array<T, N>> = true;

template <class T>
inline constexpr bool isUniquePtr = false;
template <class T>
inline constexpr bool isUniquePtr<std::unique_ptr<T>> = true;

template <class T>
inline constexpr bool isMap =
    isSpecialization<T, std::map> || isSpecialization<T, std::unordered_map>;

// Names one record type exactly. A record's fields are looked up through its
// tag, not through a pointer to it, which would also find the fields of a
// registered base and reach them at the base's address.
template <class T>
struct RecordTag {};

// Records publish their fields through ReflectRecordFields, found by
// argument-dependent lookup in the record's namespace (REFLECT_RECORD).
template <class T>
concept RegisteredRecord = std::is_class_v<T> && requires {
  { ReflectRecordFields(RecordTag<T>{}) } -> std::convertible_to<std::span<const Field>>;
};

// A record whose registration lets Any copy it (REFLECT_COPYABLE, record.h).
template <class T>
concept CopyableRecord = requires {
  { ReflectRecordCopyable(RecordTag<T>{}) } -> std::same_as<std::true_type>;
};

// Whether values of T are copied by Any. Records are not (their members may
// be move-only in ways no trait detects), nor anything holding them, but
// for those registered as copyable.
template <class T>
struct Copyable : std::bool_constant<std::is_copy_constructible_v<T>> {};
template <class T>
requires RegisteredRecord<T>
struct Copyable<T> : std::bool_constant<CopyableRecord<T>> {
};
template <class T>
struct Copyable<std::unique_ptr<T>> : std::false_type {};
template <class T>
struct Copyable<std::vector<T>> : Copyable<T> {};
template <class T, std::size_t N>
struct Copyable<std::array<T, N>> : Copyable<T> {};
template <class K, class V>
struct Copyable<std::map<K, V>> : std::bool_constant<Copyable<K>::value && Copyable<V>::value> {};
template <class K, class V>
struct Copyable<std::unordered_map<K, V>>
    : std::bool_constant<Copyable<K>::value && Copyable<V>::value> {};

// The name of T as the compiler spells it, taken from the signature of a
// function specialised for T.
template <class T>
constexpr std::string_view compilerSpelling() {
  std::string_view s = __PRETTY_FUNCTION__;
#if defined(__clang__)
  constexpr std::string_view start = "[T = ";
  constexpr char end = ']';
#else
  constexpr std::string_view start = "[with T = ";
  constexpr char end = ';';
#endif
  s.remove_prefix(s.find(start) + start.size());
  std::size_t stop = s.find(end);
  if (stop == std::string_view::npos) stop = s.rfind(']');
  return s.substr(0, stop);
}

// The part of a qualified name after its last "::" outside template
// arguments; empty for an unnamed class.
std::string_view unqualified(std::string_view name);

template <class T>
std::string integerName() {
  if constexpr (std::is_same_v<T, char>)
    return "char";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "std::int8_t";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "std::int16_t";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "std::int32_t";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "std::int64_t";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "std::uint8_t";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "std::uint16_t";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "std::uint32_t";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "std::uint64_t";
  else if constexpr (std::is_same_v<T, long long>)
    return "long long";
  else if constexpr (std::is_same_v<T, unsigned long long>)
    return "unsigned long long";
  else
    return std::string(compilerSpelling<T>());
}

// The integer kind of T's width and signedness; an integer wider than 64
// bits has none and fails to compile.
template <class T>
constexpr Kind integerKind() {
  constexpr bool s = std::is_signed_v<T>;
  if constexpr (sizeof(T) == 1) {
    return s ? Kind::Int8 : Kind::Uint8;
  } else if constexpr (sizeof(T) == 2) {
    return s ? Kind::Int16 : Kind::Uint16;
  } else if constexpr (sizeof(T) == 4) {
    return s ? Kind::Int32 : Kind::Uint32;
  } else if constexpr (sizeof(T) == 8) {
    return s ? Kind::Int64 : Kind::Uint64;
  } else {
    static_assert(alwaysFalse<T>, "platform::reflect: no integer kind is this wide");
  }
}

template <class T>
ValueOps valueOps() {
  ValueOps ops{};
  ops.construct = [](void* at) { ::new (at) T(); };
  if constexpr (Copyable<T>::value) {
    ops.copy = [](void* at, const void* from) { ::new (at) T(*static_cast<const T*>(from)); };
  }
  ops.move = [](void* at, void* from) { ::new (at) T(std::move(*static_cast<T*>(from))); };
  ops.destroy = [](void* at) { static_cast<T*>(at)->~T(); };
  ops.moveAssign = [](void* to, void* from) {
    *static_cast<T*>(to) = std::move(*static_cast<T*>(from));
  };
  return ops;
}

template <class T>
void describeSlice(TypeDesc& d) {
  using E = typename T::value_type;
  static_assert(!std::is_same_v<E, bool>,
                "platform::reflect: std::vector<bool> holds no bool objects; use "
                "std::vector<std::uint8_t> or std::vector<char>");
  d.kind = Kind::Slice;
  d.elem = &TypeOf<E>;
  d.name = "std::vector<" + TypeOf<E>()->String() + ">";
  d.sequence.len = [](const void* s) { return static_cast<const T*>(s)->size(); };
  d.sequence.at = [](const void* s, std::size_t i) -> void* {
    return const_cast<E*>(static_cast<const T*>(s)->data() + i);
  };
  d.sequence.appendZero = [](void* s) -> void* { return &static_cast<T*>(s)->emplace_back(); };
  d.sequence.popBack = [](void* s) { static_cast<T*>(s)->pop_back(); };
}

template <class T>
void describeArray(TypeDesc& d) {
  using E = typename T::value_type;
  d.kind = Kind::Array;
  d.elem = &TypeOf<E>;
  d.name =
      "std::array<" + TypeOf<E>()->String() + ", " + std::to_string(std::tuple_size_v<T>) + ">";
  d.sequence.len = [](const void*) { return std::tuple_size_v<T>; };
  d.sequence.at = [](const void* s, std::size_t i) -> void* {
    return const_cast<E*>(static_cast<const T*>(s)->data() + i);
  };
}

template <class T>
void describeMap(TypeDesc& d) {
  using K = typename T::key_type;
  using V = typename T::mapped_type;
  d.kind = Kind::Map;
  d.key = &TypeOf<K>;
  d.elem = &TypeOf<V>;
  const char* tmpl = isSpecialization<T, std::map> ? "std::map<" : "std::unordered_map<";
  d.name = tmpl + TypeOf<K>()->String() + ", " + TypeOf<V>()->String() + ">";
  d.map.each = [](const void* m, void* context, MapVisit visit) {
    for (const auto& [k, v] : *static_cast<const T*>(m)) visit(context, &k, &v);
  };
}

template <class T>
void describePointer(TypeDesc& d) {
  using E = std::remove_cv_t<std::remove_pointer_t<T>>;
  d.kind = Kind::Pointer;
  d.elem = &TypeOf<E>;
  d.name = TypeOf<E>()->String() + "*";
  d.pointer.get = [](const void* p) -> void* { return const_cast<E*>(*static_cast<const T*>(p)); };
}

template <class T>
void describeUniquePtr(TypeDesc& d) {
  using E = typename T::element_type;
  d.kind = Kind::Pointer;
  d.elem = &TypeOf<E>;
  d.name = "std::unique_ptr<" + TypeOf<E>()->String() + ">";
  d.pointer.get = [](const void* p) -> void* { return static_cast<const T*>(p)->get(); };
  d.pointer.makeNew = [](void* p) -> void* {
    auto& ptr = *static_cast<T*>(p);
    ptr = std::make_unique<E>();
    return ptr.get();
  };
}

template <class T>
void describeRecord(TypeDesc& d) {
  d.kind = Kind::Struct;
  d.name = std::string(compilerSpelling<T>());
  d.recordName = unqualified(compilerSpelling<T>());
  d.fields = []() -> std::span<const Field> { return ReflectRecordFields(RecordTag<T>{}); };
}

template <class T>
void describeKind(TypeDesc& d) {
  if constexpr (std::is_same_v<T, bool>) {
    d.kind = Kind::Bool, d.name = "bool";
  } else if constexpr (std::is_enum_v<T>) {
    d.kind = integerKind<std::underlying_type_t<T>>();
    d.name = std::string(compilerSpelling<T>());
  } else if constexpr (std::is_integral_v<T>) {
    d.kind = integerKind<T>(), d.name = integerName<T>();
  } else if constexpr (std::is_same_v<T, float>) {
    d.kind = Kind::Float32, d.name = "float";
  } else if constexpr (std::is_same_v<T, double>) {
    d.kind = Kind::Float64, d.name = "double";
  } else if constexpr (std::is_same_v<T, std::complex<float>>) {
    d.kind = Kind::Complex64, d.name = "std::complex<float>";
  } else if constexpr (std::is_same_v<T, std::complex<double>>) {
    d.kind = Kind::Complex128, d.name = "std::complex<double>";
  } else if constexpr (std::is_same_v<T, std::string>) {
    d.kind = Kind::String, d.name = "std::string";
  } else if constexpr (isSpecialization<T, std::vector>) {
    describeSlice<T>(d);
  } else if constexpr (isStdArray<T>) {
    describeArray<T>(d);
  } else if constexpr (isMap<T>) {
    describeMap<T>(d);
  } else if constexpr (isUniquePtr<T>) {
    describeUniquePtr<T>(d);
  } else if constexpr (std::is_pointer_v<T>) {
    describePointer<T>(d);
  } else if constexpr (isSpecialization<T, std::function>) {
    d.kind = Kind::Func, d.name = std::string(compilerSpelling<T>());
  } else if constexpr (RegisteredRecord<T>) {
    describeRecord<T>(d);
  } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
    // A record whose members are not published.
    d.kind = Kind::Struct, d.name = "std::chrono::system_clock::time_point";
    d.recordName = "time_point";
  } else if constexpr (isSpecialization<T, std::optional>) {
    static_assert(alwaysFalse<T>,
                  "platform::reflect: std::optional is not described: to read a column that "
                  "may be NULL, use the nullable wrappers of platform/sql/null.h "
                  "(platform::sql::NullInt64, NullString, NullFloat64, NullTime, ...)");
  } else {
    static_assert(alwaysFalse<T>,
                  "platform::reflect: this type is not described: register the record with "
                  "REFLECT_RECORD in its namespace, right after its definition; a column that "
                  "may be NULL goes into the nullable wrappers of platform/sql/null.h "
                  "(platform::sql::NullInt64, NullString, ...)");
  }
}

// Specialised by any.h for reflect::Any, the one interface kind.
template <class T>
struct Describer {
  static TypeDesc Describe() {
    TypeDesc d;
    d.size = sizeof(T);
    d.align = alignof(T);
    d.triviallyCopyable = std::is_trivially_copyable_v<T>;
    d.value = valueOps<T>();
    describeKind<T>(d);
    return d;
  }
};

}  // namespace internal

template <class T>
const Type* TypeOf() {
  static_assert(std::is_same_v<T, std::remove_cvref_t<T>>,
                "platform::reflect: TypeOf takes a type without const or reference");
  static const Type type(internal::Describer<T>::Describe());
  return &type;
}

}  // namespace platform::reflect
