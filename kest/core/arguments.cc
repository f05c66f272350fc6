#include "kest/core/arguments.h"

#include <chrono>

#include "platform/reflect/type.h"
#include "platform/reflect/type_of.h"
#include "platform/sql/null.h"
#include "platform/sql/target.h"

namespace kest::internal {
namespace {

using platform::reflect::Any;
using platform::reflect::Kind;
using platform::reflect::Type;
using platform::reflect::TypeOf;

// Whether a value of type t (null: the absent value) stands for one
// placeholder.
bool isValueType(const Type* t) {
  return t == nullptr || t->IsScalar() || platform::sql::IsByteList(t) ||
         t == TypeOf<std::chrono::system_clock::time_point>() || platform::sql::IsNullable(t);
}

// The type of an element of the list of type t at list that is of no
// value kind; null when there is none.
const Type* otherElement(const Type* t, const void* list) {
  const Type* elem = t->Elem();
  if (elem != TypeOf<Any>()) return isValueType(elem) ? nullptr : elem;
  for (std::size_t j = 0, n = t->Len(list); j < n; ++j) {
    const Type* held = static_cast<const Any*>(t->At(list, j))->type();
    if (!isValueType(held)) return held;
  }
  return nullptr;
}

}  // namespace

platform::Error CheckArguments(std::span<const Any> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Type* t = args[i].type();
    if (isValueType(t)) continue;
    if (t->kind() != Kind::Slice) {
      return platform::Errorf("kest: argument {} has type {}, which cannot be a query argument",
                              i + 1, t->String());
    }
    if (const Type* other = otherElement(t, args[i].data())) {
      return platform::Errorf(
          "kest: argument {} ({}) holds a value of type {}, which cannot be a query argument",
          i + 1, t->String(), other->String());
    }
  }
  return platform::Error();
}

}  // namespace kest::internal
