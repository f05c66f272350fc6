#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// Core's own forms of what the public face hands it and gets back: the list
// or variable a call fills, and a query that failed. The public ResultArg
// and QueryError are made from and into these by kest/db, so that core
// needs nothing of the layer above it.

#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/reflect/type.h"

namespace kest::internal {

// The list or variable that a call fills: the type of the caller's argument
// (null for the absent argument) and what it points to when it is a pointer.
struct resultArg {
  const platform::reflect::Type* type = nullptr;
  void* pointee = nullptr;
};

// Whether an argument of type t is a pointer (raw or owning).
bool isPointerArg(const platform::reflect::Type* t);
// The name of t in C++ spelling: "<nil>" for the absent argument.
std::string argTypeName(const platform::reflect::Type* t);

// A query that the database refused or failed to run, as core reports it.
class queryFailure final : public platform::ErrorBase {
 public:
  queryFailure(std::string query, std::vector<platform::reflect::Any> params, platform::Error err)
      : query(std::move(query)), params(std::move(params)), err(std::move(err)) {}

  std::string Text() const override;

  const std::string query;
  const std::vector<platform::reflect::Any> params;
  const platform::Error err;
};

// The text of a failed query: the layer's message, then the final text
// quoted and the final arguments.
std::string queryFailureText(const std::string& query,
                             const std::vector<platform::reflect::Any>& params,
                             const platform::Error& err);

}  // namespace kest::internal
