/*
 * Matches a runtime type by identity against the Nullables list.
 */
#include "platform/sql/null.h"

#include "platform/reflect/type_of.h"

namespace platform::sql {

bool IsNullable(const reflect::Type* t) {
  // The null pointer only lets N be deduced; it is never dereferenced.
  return [t]<class... N>(std::tuple<N...>*) {
    return ((t == reflect::TypeOf<typename N::Type>()) || ...);
  }(static_cast<internal::Nullables*>(nullptr));
}

}  // namespace platform::sql
