#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// Reading a record type's metadata (struct_info.h) from its field tags. A
// field's "kest" tag value is "-" (the field is skipped) or options
// separated by ";": table=NAME, pk, pk=A,B, seq=NAME (field 0 only),
// fk=TABLE, unique, unique=A,B. A field's column name is its "c" value, else
// the part of its "json" value before the first comma, else its name.

#include <string>

#include "kest/parse/struct_info.h"
#include "platform/error.h"
#include "platform/reflect/type.h"

namespace kest::internal {

// The metadata of the record type t. On error there is no metadata. A record
// type that holds itself again through embedded records or lists of
// records is an error.
[[nodiscard]] platform::Result<structInfo> parseStruct(const platform::reflect::Type* t);

// The column name of a field; see above.
std::string getColumnName(const platform::reflect::Field& f);

}  // namespace kest::internal
