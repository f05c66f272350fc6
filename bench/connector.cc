/*
 * Opens connections and prepares time-and-value queries for the benchmarks, ending the process
 * with one message when a step fails. Callers therefore get a usable object or never return, and
 * nothing is released on an error path. A query borrows its connection: Connect comes first, the
 * constructor prepares and binds once, and Run reuses those bindings.
 */
#include "bench/connector.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace bench {

void Fail(std::string_view message) {
  // std::_Exit need not flush stdio, so lines still buffered for a redirected stdout could be lost
  // without this.
  std::fflush(stdout);
  fmt::print(stderr, "{}: {}\n", program_invocation_short_name, message);
  std::fflush(stderr);
  std::_Exit(1);
}

void FailOn(MYSQL* mysql, std::string_view what) {
  Fail(fmt::format("{}: {} ({})", what, mysql_error(mysql), mysql_errno(mysql)));
}

void FailOn(MYSQL_STMT* stmt, std::string_view what) {
  Fail(fmt::format("{}: {} ({})", what, mysql_stmt_error(stmt), mysql_stmt_errno(stmt)));
}

MYSQL* Connect(const platform::sql::mariadb::Config& c) {
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) Fail("mysql_init: out of memory");
  unsigned protocol = c.unixSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const char* host = c.unixSocket ? nullptr : c.host.c_str();
  const char* socket = c.unixSocket ? c.socketPath.c_str() : nullptr;
  const char* password = c.hasPassword ? c.password.c_str() : nullptr;
  // A null name selects no default database, so list_query_bench can connect before its database
  // exists and create it.
  const char* db = c.dbname.empty() ? nullptr : c.dbname.c_str();
  if (mysql_real_connect(mysql, host, c.user.c_str(), password, db, c.port, socket, 0) == nullptr) {
    FailOn(mysql, c.unixSocket ? fmt::format("connecting to {}", c.socketPath)
                               : fmt::format("connecting to {}:{}", c.host, c.port));
  }
  return mysql;
}

// The binds hold addresses of this object's own members, so it must stay where it was built. Run
// only sets parameter_ before executing, and each fetch refills the result members.
TimeValueQuery::TimeValueQuery(MYSQL* mysql, std::string_view query, std::string name,
                               bool withParameter)
    : stmt_(mysql_stmt_init(mysql)), name_(std::move(name)), withParameter_(withParameter) {
  if (stmt_ == nullptr) FailOn(mysql, "mysql_stmt_init");
  if (mysql_stmt_prepare(stmt_, query.data(), query.size()) != 0) {
    FailOn(stmt_, "mysql_stmt_prepare");
  }
  if (withParameter) {
    parameterBind_.buffer_type = MYSQL_TYPE_LONGLONG;
    parameterBind_.buffer = &parameter_;
    if (mysql_stmt_bind_param(stmt_, &parameterBind_) != 0) {
      FailOn(stmt_, "mysql_stmt_bind_param");
    }
  }
  resultBinds_[0].buffer_type = MYSQL_TYPE_LONGLONG;
  resultBinds_[0].buffer = &time_;
  resultBinds_[0].is_null = &isNull_[0];
  resultBinds_[1].buffer_type = MYSQL_TYPE_DOUBLE;
  resultBinds_[1].buffer = &value_;
  resultBinds_[1].is_null = &isNull_[1];
  if (mysql_stmt_bind_result(stmt_, resultBinds_) != 0) FailOn(stmt_, "mysql_stmt_bind_result");
}

TimeValueQuery::~TimeValueQuery() { mysql_stmt_close(stmt_); }

// A NULL is no library error, so it gets a message without an error number: name listMeasures and
// parameter 7 give "listMeasures(7): NULL in a row".
void TimeValueQuery::failRun(bool null) const {
  const std::string what = withParameter_ ? fmt::format("{}({})", name_, parameter_) : name_;
  if (null) Fail(fmt::format("{}: NULL in a row", what));
  FailOn(stmt_, what);
}

}  // namespace bench
