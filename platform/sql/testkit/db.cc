/*
 * Turns the Error values of the SQL layer into non-fatal gtest failures, so the calling test runs
 * on after one, holding a null handle or -1.
 */
#include "platform/sql/testkit/db.h"

#include <gtest/gtest.h>

#include "platform/sql/mariadb/mariadb.h"
#include "platform/sql/target.h"

namespace platform::sql::testkit {

std::shared_ptr<DB> OpenDB(const std::string& dsn, std::source_location where) {
  static const bool registered = [] {
    mariadb::Register();
    return true;
  }();
  (void)registered;
  auto [db, err] = Open("mysql", dsn);
  if (err) ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << err.Text();
  return db;
}

std::int64_t QueryInt(DB& db, std::string_view sql, std::span<const reflect::Any> args,
                      std::source_location where) {
  std::int64_t n = -1;
  const Target target = Target::Of(n);
  Error err = db.QueryRow(sql, args).Scan({&target, 1});
  if (!err) return n;
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << sql << ": " << err.Text();
  // Not n: the caller gets -1 whatever a failed Scan did to it.
  return -1;
}

}  // namespace platform::sql::testkit
