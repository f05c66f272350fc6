#include "platform/sql/null.h"

#include "platform/reflect/type_of.h"

namespace platform::sql {

bool IsNullable(const reflect::Type* t) {
  using reflect::TypeOf;
  return t == TypeOf<NullByte>() || t == TypeOf<NullInt16>() || t == TypeOf<NullInt32>() ||
         t == TypeOf<NullInt64>() || t == TypeOf<NullFloat64>() || t == TypeOf<NullBool>() ||
         t == TypeOf<NullString>() || t == TypeOf<NullTime>();
}

}  // namespace platform::sql
