// prepare: exports the measure history of every metric of the source
// database into series files under cumulative/ and instant/.
//
// The connection setting comes from PREPARE_DSN, so that a password never
// stands on a command line; unset or empty, it is defaultDSN.

#include <cstdlib>
#include <string>

#include "kest/db/db.h"
#include "platform/log/log.h"
#include "platform/sql/mariadb/mariadb.h"
#include "prepare/export.h"

namespace {

constexpr const char* defaultDSN = "root@tcp(127.0.0.1:3306)/ledra";

std::string connectionSetting() {
  const char* dsn = std::getenv("PREPARE_DSN");
  return dsn != nullptr && *dsn != '\0' ? dsn : defaultDSN;
}

}  // namespace

int main() {
  platform::sql::mariadb::Register();
  auto [db, err] = kest::Open("mysql", connectionSetting());
  if (err) platform::log::Fatal(prepare::logText(err));
  prepare::copyAllMetrics(*db);
  return 0;
}
