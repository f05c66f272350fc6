#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// Core: a dialect together with the caches that depend on it. It prepares
// query texts written in the neutral form for execution, analysing each
// distinct text once. Safe for use by any number of threads.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kest/core/driver.h"
#include "kest/core/query.h"
#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/reflect/type.h"
#include "platform/sync/sharded_shared_mutex.h"

namespace kest::internal {

// The analysis of one query text: made once per distinct text, never
// changed afterwards, shared by every caller that runs the same text.
struct parsedQuery {
  // The limit-adapted text with every placeholder in the dialect's form: the
  // final text whenever the query has no IN placeholder.
  std::string Query;
  // The sliced limit-adapted text when at least one placeholder is an IN
  // placeholder; empty otherwise.
  std::vector<std::string> SlicedQuery;
};

struct selectStruct;
struct structInfo;

// The final text and arguments of one run of a query.
class AdaptedQuery {
 public:
  AdaptedQuery() = default;
  // A text kept by the Core; the view must stay valid as long as the result.
  static AdaptedQuery Cached(std::string_view text, std::vector<platform::reflect::Any> args);
  static AdaptedQuery Built(std::string text, std::vector<platform::reflect::Any> args);

  std::string_view Query() const { return built_ ? std::string_view(owned_) : cached_; }
  std::vector<platform::reflect::Any> Args;

 private:
  bool built_ = false;
  std::string_view cached_;
  std::string owned_;
};

// The condition of a by-primary-key query: "a=? AND b=?" for the columns a
// and b, the empty text for no column.
std::string joinWhereClause(std::span<const std::string> columns);

class Core {
 public:
  // driver must outlive the Core.
  explicit Core(const Driver& driver);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();

  const Driver& driver() const { return driver_; }

  // The final text and arguments for rawQuery run with inArgs. A text
  // without IN placeholder comes back with the arguments as they are,
  // unchecked; otherwise there must be one argument per placeholder and a
  // list bound to an IN placeholder is spread. The text of a result views
  // the Core's cache when nothing was spread: it is valid as long as the
  // Core.
  platform::Result<AdaptedQuery> AdaptQuery(std::string_view rawQuery,
                                            std::vector<platform::reflect::Any> inArgs);

  // The analysis of rawQuery from the cache, made and stored on first use.
  // The reference stays valid as long as the Core.
  const parsedQuery& getCachedParsedQuery(std::string_view rawQuery);

  // The analysis of rawQuery, made afresh; takes no lock.
  parsedQuery parseQuery(std::string_view rawQuery) const;

  // parseQuery(rawQuery).Query, made without the cache and without taking
  // the lock, so that it may run while the lock is held.
  std::string RewriteQueryNoCacheNoIN(std::string_view rawQuery) const;

  // Whether the placeholder between the pieces str and nextStr is an IN
  // placeholder: str ends in the word IN (any letter case), optional blanks,
  // "(" and optional blanks, and nextStr, trimmed of Unicode white space,
  // begins with ")".
  static bool isQuestionMarkInsideIN(std::string_view str, std::string_view nextStr);

  // The number of texts in the cache.
  std::size_t CachedQueryCount() const;

  // The select plan of the record type elemType (for a list of pointers to
  // records, the record type pointed to), built and stored on first use. A
  // failed build is not remembered. The plan stays valid, unchanged, as long
  // as the Core.
  platform::Result<const selectStruct*> getCachedSelectStruct(
      const platform::reflect::Type* elemType);

  // A new select plan of the record described by info; takes no lock.
  platform::Result<selectStruct> buildSelectStruct(const structInfo& info) const;

  // The number of plans in the cache.
  std::size_t CachedSelectCount() const;

  // Runs rawQuery (trimmed of white space, prepared with AdaptQuery) through
  // f and appends one element per row to the list that list points to: a
  // scalar read from the row's only column, or a record (or an owning
  // pointer to one) whose fields the record type's select plan binds. The
  // list is never emptied; elements appended before a failure stay. A failed
  // query gives a queryFailure; a failed row scan or iteration the layer's
  // error as it is.
  [[nodiscard]] platform::Error ListQuery(const queryFunc& f, resultArg list,
                                          std::string_view rawQuery,
                                          std::vector<platform::reflect::Any> args);

  // Runs rawQuery through f and fills the variable that one points to from
  // the first row: a scalar or byte list from the only column, a record
  // replaced whole (so that fields the plan does not bind become zero).
  // found is true when a row was read; false without an error when there was
  // none, the variable then being untouched.
  [[nodiscard]] platform::Result<bool> OneQuery(const queryRowFunc& f, resultArg one,
                                                std::string_view rawQuery,
                                                std::vector<platform::reflect::Any> args);

  // The record paths of the two calls.
  [[nodiscard]] platform::Error findList(const findListIn& in);
  [[nodiscard]] platform::Result<bool> findOne(const findOneIn& in);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const Driver& driver_;
  // Guards both caches; never held while a query runs.
  mutable platform::sync::ShardedSharedMutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const parsedQuery>, TextHash, std::equal_to<>>
      parsedQueries_;
  std::unordered_map<const platform::reflect::Type*, std::unique_ptr<const selectStruct>>
      selectCache_;
};

}  // namespace kest::internal
