#pragma once

// Internal to kest; the library's public face is kest/db/db.h.

#include <span>
#include <string>
#include <string_view>

#include "kest/core/driver.h"

namespace kest::internal {

// The Oracle dialect: placeholders are numbered :1, :2, ... in order, and a
// LIMIT clause becomes OFFSET ... ROWS FETCH NEXT ... ROWS ONLY.
class oracle final : public Driver {
 public:
  // The one instance; it holds no state.
  static const oracle& Instance();

  // Rewrites every "LIMIT count" and "LIMIT offset, count" (digits or "?",
  // any letter case, not the tail of a longer word), left to right, and
  // leaves the rest of the text as it is.
  std::string AdaptLimitClause(std::string_view query) const override;
  std::string JoinSelectQuery(std::span<const std::string> sliced) const override;
  platform::Result<ModifiedQuery> ModifySelectQuery(
      std::span<const std::string> sliced,
      std::span<const platform::reflect::Any> args) const override;
};

}  // namespace kest::internal
