#pragma once

// Internal to kest; the library's public face is kest/db/db.h.

#include <span>
#include <string>
#include <string_view>

#include "kest/core/driver.h"

namespace kest::internal {

// The MySQL dialect: texts stay as they are and every placeholder is "?".
class mysql final : public Driver {
 public:
  // The one instance; it holds no state.
  static const mysql& Instance();

  std::string AdaptLimitClause(std::string_view query) const override;
  std::string JoinSelectQuery(std::span<const std::string> sliced) const override;
  platform::Result<ModifiedQuery> ModifySelectQuery(
      std::span<const std::string> sliced,
      std::span<const platform::reflect::Any> args) const override;
};

}  // namespace kest::internal
