#pragma once

// What the two query calls of the mapping library work with: the caller's
// result argument, the functions that reach the database, the inputs of the
// record paths, and the error of a failed query.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/reflect/type.h"
#include "platform/reflect/type_of.h"
#include "platform/sql/sql.h"

namespace kest {

struct scanStruct;

// The caller's list or variable, as the caller passed it: normally a pointer
// (&list), but any value is taken so that a wrong one is refused with a
// message that names its type. A raw pointer is kept by value; any other
// argument is referred to, so it must outlive the ResultArg (as it does when
// the ResultArg is made for the call it is passed to).
class ResultArg {
 public:
  ResultArg(std::nullptr_t) {}  // NOLINT: the absent argument
  template <class T>
  ResultArg(T* pointer)  // NOLINT
      : type_(platform::reflect::TypeOf<T*>()), pointee_(pointer), isRawPointer_(true) {}
  template <class T>
  ResultArg(const T& arg) : type_(platform::reflect::TypeOf<T>()), at_(&arg) {}  // NOLINT

  // The argument's type; null for the absent argument.
  const platform::reflect::Type* type() const { return type_; }
  // Whether the argument is a pointer (raw or owning).
  bool IsPointer() const;
  // What a pointer argument points to; null for a null pointer.
  void* Pointee() const;
  // The name of the argument's type, as %T writes it: "<nil>" when absent.
  std::string TypeName() const;

 private:
  const platform::reflect::Type* type_ = nullptr;
  const void* at_ = nullptr;
  void* pointee_ = nullptr;
  bool isRawPointer_ = false;
};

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
  const kest::scanStruct& ScanStruct;       // the element type's scan plan
  const platform::reflect::Type* ElemType;  // the element record type
  bool IsElemTypePtr;                       // the list holds pointers to records
};

// The input of Core::findOne.
struct findOneIn {
  void* Dst;  // the caller's record ...
  std::string_view Query;
  std::span<const platform::reflect::Any> Args;
  const queryRowFunc& QueryRowFunc;
  const kest::scanStruct& ScanStruct;
  const platform::reflect::Type* DstType;  // ... and its type
};

// A query that the database refused or failed to run. Its text is the
// database's message, then the final text quoted and the final arguments:
//
//   Table 'ledra.nope' doesn't exist
//   Query: "SELECT a FROM nope WHERE id IN (?,?)"
//   Params: [1 2]
class QueryError final : public platform::ErrorBase {
 public:
  QueryError(std::string query, std::vector<platform::reflect::Any> params, platform::Error err)
      : query(std::move(query)), params(std::move(params)), err(std::move(err)) {}

  std::string Text() const override;

  const std::string query;
  const std::vector<platform::reflect::Any> params;
  const platform::Error err;
};

// A QueryError of the final text, the final arguments and the layer's error.
platform::Error NewQueryError(std::string_view query,
                              std::span<const platform::reflect::Any> params, platform::Error err);

}  // namespace kest
