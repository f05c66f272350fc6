/*
 * Writes queries in the MySQL dialect by handing the shared placeholder helpers a writer that puts
 * "?" for each placeholder.
 */
#include "kest/mysql/mysql.h"

#include "kest/core/placeholders.h"

namespace kest::internal {
namespace {

// The placeholder's number goes unused, as "?" binds by position; the parameter is there to fit
// the helpers' callback.
void writeQuestionMark(std::string& out, std::size_t) { out += '?'; }

}  // namespace

const mysql& mysql::Instance() {
  static const mysql instance;
  return instance;
}

std::string mysql::AdaptLimitClause(std::string_view query) const { return std::string(query); }

std::string mysql::JoinSelectQuery(std::span<const std::string> sliced) const {
  return JoinSliced(sliced, writeQuestionMark);
}

platform::Result<ModifiedQuery> mysql::ModifySelectQuery(
    std::span<const std::string> sliced, std::span<const platform::reflect::Any> args) const {
  return {SpreadSliced(sliced, args, writeQuestionMark), {}};
}

}  // namespace kest::internal
