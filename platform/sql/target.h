#pragma once

// A scan target: storage of a described type that a row scan writes one
// column's value into, converted to that type.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/reflect/type.h"
#include "platform/reflect/type_of.h"

namespace platform::sql {

// Whether t is std::vector<std::uint8_t>, the one list type that takes a
// column's bytes. Exactly that type: lists of one-byte enums or char8_t
// share its element kind but not its layout in the eyes of the language.
inline bool IsByteList(const reflect::Type* t) {
  return t == reflect::TypeOf<std::vector<std::uint8_t>>();
}

struct Target {
  const reflect::Type* type = nullptr;
  void* at = nullptr;

  template <class T>
  static Target Of(T& value) {
    return Target{reflect::TypeOf<T>(), &value};
  }
};

// A scan target given by its place in a record: in the record at base, the
// storage at base + offset.
struct FieldTarget {
  const reflect::Type* type = nullptr;
  std::size_t offset = 0;
};

}  // namespace platform::sql
