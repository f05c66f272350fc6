#include "kest/db/db.h"

#include "kest/core/query_forms.h"
#include "kest/db/db_internal.h"
#include "kest/mysql/mysql.h"
#include "kest/oracle/oracle.h"
#include "platform/text/quote.h"

namespace kest {

using platform::Error;
using platform::Result;
using platform::reflect::Any;

namespace {

// The public form of core's failed query; any other error as it is.
Error publicError(Error err) {
  const auto* failure = err.As<internal::queryFailure>();
  if (failure == nullptr) return err;
  return Error(std::make_shared<const QueryError>(failure->query, failure->params, failure->err));
}

internal::resultArg coreForm(const ResultArg& arg) { return {arg.type(), arg.Pointee()}; }

}  // namespace

bool ResultArg::IsPointer() const { return internal::isPointerArg(type_); }

void* ResultArg::Pointee() const {
  if (isRawPointer_) return pointee_;
  return IsPointer() ? type_->Deref(at_) : nullptr;
}

std::string ResultArg::TypeName() const { return internal::argTypeName(type_); }

std::string QueryError::Text() const { return internal::queryFailureText(query, params, err); }

Db::Db(std::unique_ptr<internal::dbState> state) : state_(std::move(state)) {}

// Defined here because dbState is incomplete in the header, where unique_ptr could not delete it.
Db::~Db() = default;

Error Db::ListQuery(ResultArg list, std::string_view rawQuery, Args args) {
  return publicError(
      state_->core.ListQuery(state_->query, coreForm(list), rawQuery, std::move(args).Take()));
}

Result<bool> Db::OneQuery(ResultArg one, std::string_view rawQuery, Args args) {
  auto [found, err] =
      state_->core.OneQuery(state_->queryRow, coreForm(one), rawQuery, std::move(args).Take());
  return {found, publicError(std::move(err))};
}

void Db::Close() { state_->pool->Close(); }

const std::string& Db::DriverName() const { return state_->driverName; }

Result<std::unique_ptr<Db>> Open(std::string_view driverName, std::string_view dsn) {
  auto [pool, err] = platform::sql::Open(driverName, dsn);
  if (err) return {nullptr, err};
  const internal::Driver* dialect = nullptr;
  if (driverName == "mysql") {
    dialect = &internal::mysql::Instance();
  } else if (driverName == "oracle" || driverName == OracleOCIDriverName) {
    dialect = &internal::oracle::Instance();
  } else {
    pool->Close();
    return {nullptr, platform::Errorf("Unknown driver name {}", platform::text::Quote(driverName))};
  }
  return {internal::newDb(std::move(pool), *dialect, std::string(driverName)), Error()};
}

}  // namespace kest

namespace kest::internal {

// The two functions capture a raw pointer from this->pool, as the parameter of the same name is
// already moved from. The member must therefore be initialised before them, and it keeps the pool
// alive while they exist.
dbState::dbState(std::shared_ptr<platform::sql::DB> pool, const Driver& dialect,
                 std::string driverName)
    : pool(std::move(pool)),
      core(dialect),
      driverName(std::move(driverName)),
      query([db = this->pool.get()](std::string_view q, std::span<const Any> args) {
        return db->Query(q, args);
      }),
      queryRow([db = this->pool.get()](std::string_view q, std::span<const Any> args) {
        return db->QueryRow(q, args);
      }) {}

std::unique_ptr<Db> newDb(std::shared_ptr<platform::sql::DB> pool, const Driver& dialect,
                          std::string driverName) {
  // Db's constructor is private, so the object is made through its friend dbAccess.
  return dbAccess::make(std::make_unique<dbState>(std::move(pool), dialect, std::move(driverName)));
}

Core& coreOf(Db& db) { return dbAccess::state(db).core; }

platform::sql::DB& poolOf(Db& db) { return *dbAccess::state(db).pool; }

}  // namespace kest::internal
