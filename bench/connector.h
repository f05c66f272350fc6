#pragma once

// The hand-written Connector/C side of the benchmarks: the baselines that
// the project's own code is timed against. Every failure ends the program.

#include <mysql.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sql/mariadb/dsn.h"

namespace bench {

// Prints "PROGRAM: message" on standard error and ends the program with
// status 1 at once: other threads may still run, so no static destructor
// runs under them.
[[noreturn]] void Fail(std::string_view message);
[[noreturn]] void FailOn(MYSQL* mysql, std::string_view what);
[[noreturn]] void FailOn(MYSQL_STMT* stmt, std::string_view what);

// A connection set up as the project's driver sets up its own (protocol,
// utf8mb4), so that the baseline and the project talk to the server alike.
MYSQL* Connect(const platform::sql::mariadb::Config& c);

// A query prepared once on a connection, whose rows are a BIGINT and a
// DOUBLE, bound once; it may take one BIGINT parameter.
class TimeValueQuery {
 public:
  // name is what failures of a run are called: "name" alone, or
  // "name(parameter)" for a query with a parameter.
  TimeValueQuery(MYSQL* mysql, std::string_view query, std::string name, bool withParameter);
  TimeValueQuery(const TimeValueQuery&) = delete;
  TimeValueQuery& operator=(const TimeValueQuery&) = delete;
  ~TimeValueQuery();

  // Runs the query and calls onRow(time, value) for each row as it is
  // fetched from the connection (no mysql_stmt_store_result, as the
  // project's driver); NULL fails.
  template <class OnRow>
  void Run(std::int64_t parameter, OnRow&& onRow) {
    parameter_ = parameter;
    if (mysql_stmt_execute(stmt_) != 0) failRun(false);
    int rc = 0;
    while ((rc = mysql_stmt_fetch(stmt_)) == 0) {
      if (isNull_[0] || isNull_[1]) failRun(true);
      onRow(time_, value_);
    }
    if (rc != MYSQL_NO_DATA) failRun(false);
    if (mysql_stmt_free_result(stmt_) != 0) FailOn(stmt_, "mysql_stmt_free_result");
  }

 private:
  // Formats the run's name only once it has failed.
  [[noreturn]] void failRun(bool null) const;

  MYSQL_STMT* stmt_ = nullptr;
  std::string name_;
  bool withParameter_ = false;
  MYSQL_BIND parameterBind_{};
  MYSQL_BIND resultBinds_[2]{};
  std::int64_t parameter_ = 0;
  std::int64_t time_ = 0;
  double value_ = 0;
  my_bool isNull_[2]{};
};

}  // namespace bench
