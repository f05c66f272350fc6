#pragma once

// One Connector/C connection and the results read from it. Internal to the
// driver.

#include <mysql.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sql/driver.h"

namespace platform::sql::mariadb {

// The error Connector/C reports for a statement or a connection.
platform::Error StatementError(MYSQL_STMT* stmt);
platform::Error ConnectionError(MYSQL* mysql);

// The receiving buffer of one result column, in the form asked of
// Connector/C for the column's type.
struct ResultColumn {
  enum class Form : unsigned char { Integer, Real, Time, Bytes };
  Form form = Form::Bytes;
  enum_field_types type = MYSQL_TYPE_NULL;  // the server's type the form was chosen for
  bool isUnsigned = false;
  std::int64_t integer = 0;
  double real = 0;
  MYSQL_TIME time{};
  std::vector<char> bytes;
  unsigned long length = 0;
  my_bool isNull = 0;
  my_bool error = 0;
};

// Storage for the arguments of a run, a slot of each form per placeholder.
// Sized once, so the pointers that the binds hold stay valid.
struct Params {
  explicit Params(std::size_t n) : binds(n), integers(n), reals(n), times(n), lengths(n) {}
  std::vector<MYSQL_BIND> binds;
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;
};

// A prepared statement of a connection, with the buffers its arguments and
// rows are read from and into; kept for the next run of the same text. The
// result buffers are bound once, when the statement is prepared, and again
// only when a run brings columns of other types (the server prepares a
// statement anew when its tables change).
struct Statement {
  Statement(MYSQL_STMT* s, std::size_t paramCount) : stmt(s), params(paramCount) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { mysql_stmt_close(stmt); }

  MYSQL_STMT* stmt;
  Params params;
  std::vector<ResultColumn> columns;
  std::vector<MYSQL_BIND> binds;
  std::vector<std::string> names;
};

class Conn final : public driver::Conn {
 public:
  explicit Conn(MYSQL* mysql) : mysql_(mysql) {}
  ~Conn() override;

  Result<std::unique_ptr<driver::Rows>> Query(std::string_view query,
                                              std::span<const reflect::Any> args) override;
  bool Broken() const override { return broken_; }

  // Notes err's effect on the connection and gives it back.
  platform::Error Note(platform::Error err);

 private:
  Result<Statement*> prepare(std::string_view query);
  platform::Error execute(Statement& s, std::span<const reflect::Any> args);
  platform::Error bindResult(Statement& s);
  // Binds the result buffers again when the run's columns are not those
  // they were bound for.
  platform::Error rebindChangedResult(Statement& s);
  void forget(std::string_view query);

  MYSQL* mysql_;
  // Looked up by the text as it comes, without a copy of it per query.
  struct textHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::unique_ptr<Statement>, textHash, std::equal_to<>>
      statements_;
  bool broken_ = false;
};

}  // namespace platform::sql::mariadb
