#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// What the two query calls work with besides the public types: the
// functions that reach the database and the inputs of the record paths.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kest/core/query_forms.h"
#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/reflect/type.h"
#include "platform/reflect/type_of.h"
#include "platform/sql/sql.h"

namespace kest::internal {

struct scanStruct;

// The pool's query operations, bound to one database.
using queryFunc = std::function<platform::Result<platform::sql::Rows>(
    std::string_view, std::span<const platform::reflect::Any>)>;
using queryRowFunc =
    std::function<platform::sql::Row(std::string_view, std::span<const platform::reflect::Any>)>;

// The input of Core::findList.
struct findListIn {
  void* List;                                    // the caller's list ...
  const platform::reflect::Type* ListType;       // ... and its type
  std::string_view Query;                        // the final text
  std::span<const platform::reflect::Any> Args;  // the final arguments
  const queryFunc& QueryFunc;
  const internal::scanStruct& ScanStruct;   // the element type's scan plan
  const platform::reflect::Type* ElemType;  // the element record type
  bool IsElemTypePtr;                       // the list holds pointers to records
};

// The input of Core::findOne.
struct findOneIn {
  void* Dst;  // the caller's record ...
  std::string_view Query;
  std::span<const platform::reflect::Any> Args;
  const queryRowFunc& QueryRowFunc;
  const internal::scanStruct& ScanStruct;
  const platform::reflect::Type* DstType;  // ... and its type
};

// A queryFailure of the final text, the final arguments and the layer's error.
platform::Error NewQueryError(std::string_view query,
                              std::span<const platform::reflect::Any> params, platform::Error err);

}  // namespace kest::internal
