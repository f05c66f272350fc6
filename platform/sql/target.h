#pragma once

// A scan target: storage of a described type that a row scan writes one
// column's value into, converted to that type.

#include "platform/reflect/type.h"
#include "platform/reflect/type_of.h"

namespace platform::sql {

struct Target {
  const reflect::Type* type = nullptr;
  void* at = nullptr;

  template <class T>
  static Target Of(T& value) {
    return Target{reflect::TypeOf<T>(), &value};
  }
};

}  // namespace platform::sql
