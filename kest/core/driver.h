#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// The dialect interface: how a query text in the library's neutral form
// (a bare "?" per parameter, IN (?) for a list, a MySQL LIMIT clause) is
// turned into what one kind of database accepts.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/reflect/any.h"

namespace kest::internal {

// A query text cut at its placeholders. For n placeholders it has 2n+1
// entries: the pieces of text at the even positions (piece 0 before the
// first placeholder, piece 2n after the last; pieces may be empty) and at
// odd position 2i+1 the marker of placeholder i: InMarker for an IN
// placeholder, the empty text for a plain one.
using SlicedQuery = std::vector<std::string>;
inline constexpr std::string_view InMarker = "i";

// The final text and arguments of one run of a query.
struct ModifiedQuery {
  std::string Query;
  std::vector<platform::reflect::Any> Args;
};

// Implementations hold no state: one instance serves every handle and
// thread. No operation changes the sliced query it is given.
class Driver {
 public:
  virtual ~Driver() = default;

  // The text with its row-limit clauses in the dialect's form.
  virtual std::string AdaptLimitClause(std::string_view query) const = 0;

  // The sliced query joined back, every placeholder written in the
  // dialect's form whatever its marker.
  virtual std::string JoinSelectQuery(std::span<const std::string> sliced) const = 0;

  // The final text and arguments for one run: argument k is bound to
  // placeholder k, and a list bound to an IN placeholder is spread, one
  // level deep, over as many placeholders. Callers pass one argument per
  // placeholder; an extra argument is ignored, a missing one binds nothing.
  virtual platform::Result<ModifiedQuery> ModifySelectQuery(
      std::span<const std::string> sliced, std::span<const platform::reflect::Any> args) const = 0;
};

}  // namespace kest::internal
