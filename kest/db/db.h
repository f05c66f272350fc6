#pragma once

// Db: an opened database and the one entry point of the mapping library for
// reading rows into the caller's variables.
//
//   platform::sql::mariadb::Register();  // once, at program start
//   auto [db, err] = kest::Open("mysql", "root@tcp(127.0.0.1:3306)/ledra");
//   std::vector<Metric> metrics;
//   err = db->ListQuery(&metrics, "SELECT id, name FROM metrics WHERE id IN (?)", {ids});
//   std::int64_t n = 0;
//   auto [found, oerr] = db->OneQuery(&n, "SELECT COUNT(*) FROM metrics");
//
// Safe for use by any number of threads; each call's list or variable belongs
// to the calling thread for the call's duration.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kest/core/core.h"
#include "kest/core/query.h"
#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/sql/sql.h"

namespace kest {

// The driver names of the access layer that choose the Oracle dialect,
// besides "oracle": the one the Oracle Call Interface driver registers.
inline constexpr std::string_view kOracleOCIDriverName = "oci";

class Db {
 public:
  Db(std::shared_ptr<platform::sql::DB> db, const Driver& driver, std::string driverName);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Appends one element per result row to *list (see Core::ListQuery).
  [[nodiscard]] platform::Error ListQuery(ResultArg list, std::string_view rawQuery,
                                          std::vector<platform::reflect::Any> args = {});

  // Fills *one from the first result row (see Core::OneQuery).
  [[nodiscard]] platform::Result<bool> OneQuery(ResultArg one, std::string_view rawQuery,
                                                std::vector<platform::reflect::Any> args = {});

  // Closes the database's idle connections; later queries fail.
  void Close() { db_->Close(); }

  // The driver name as it was given to Open.
  const std::string& DriverName() const { return driverName_; }

  Core& core() { return core_; }
  platform::sql::DB& pool() { return *db_; }

 private:
  std::shared_ptr<platform::sql::DB> db_;
  Core core_;
  std::string driverName_;
  queryFunc query_;
  queryRowFunc queryRow_;
};

// Opens the database of the access layer's driver driverName with the
// connection setting dsn, and chooses the dialect by the exact name: "mysql"
// for MySQL, "oracle" and kOracleOCIDriverName for Oracle. Connects to
// nothing yet. The layer's error when it cannot open the database; "Unknown
// driver name %q" when the name chooses no dialect.
[[nodiscard]] platform::Result<std::unique_ptr<Db>> Open(std::string_view driverName,
                                                         std::string_view dsn);

}  // namespace kest
