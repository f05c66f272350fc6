#include "kest/db/db.h"

#include "kest/mysql/mysql.h"
#include "kest/oracle/oracle.h"
#include "platform/text/quote.h"

namespace kest {

using platform::Error;
using platform::Result;
using platform::reflect::Any;

Db::Db(std::shared_ptr<platform::sql::DB> db, const Driver& driver, std::string driverName)
    : db_(std::move(db)),
      core_(driver),
      driverName_(std::move(driverName)),
      query_([pool = db_.get()](std::string_view q, std::span<const Any> args) {
        return pool->Query(q, args);
      }),
      queryRow_([pool = db_.get()](std::string_view q, std::span<const Any> args) {
        return pool->QueryRow(q, args);
      }) {}

Error Db::ListQuery(ResultArg list, std::string_view rawQuery, std::vector<Any> args) {
  return core_.ListQuery(query_, list, rawQuery, std::move(args));
}

Result<bool> Db::OneQuery(ResultArg one, std::string_view rawQuery, std::vector<Any> args) {
  return core_.OneQuery(queryRow_, one, rawQuery, std::move(args));
}

Result<std::unique_ptr<Db>> Open(std::string_view driverName, std::string_view dsn) {
  auto [pool, err] = platform::sql::Open(driverName, dsn);
  if (err) return {nullptr, err};
  const Driver* dialect = nullptr;
  if (driverName == "mysql") {
    dialect = &mysql::Instance();
  } else if (driverName == "oracle" || driverName == kOracleOCIDriverName) {
    dialect = &oracle::Instance();
  } else {
    pool->Close();
    return {nullptr, platform::Errorf("Unknown driver name {}", platform::text::Quote(driverName))};
  }
  return {std::make_unique<Db>(std::move(pool), *dialect, std::string(driverName)), Error()};
}

}  // namespace kest
