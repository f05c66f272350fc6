#pragma once

// The interface a database driver implements for the access layer (sql.h).
// The layer owns pooling, retries and conversion; a driver only connects,
// runs one statement at a time on a connection and hands out column values.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/sql/value.h"

namespace platform::sql::driver {

// The result of one statement on one connection, read row by row. Used by
// one thread at a time.
class Rows {
 public:
  virtual ~Rows() = default;

  virtual std::size_t ColumnCount() const = 0;
  virtual std::string_view ColumnName(std::size_t i) const = 0;

  // Moves to the next row: true when there is one; false at the end of the
  // result and when reading failed, which Err then tells. Called once per
  // row, so it returns no more than it must.
  [[nodiscard]] virtual bool Next() = 0;

  // Why the last Next returned false: the error, or none at the end.
  virtual Error Err() const = 0;

  // Column i of the current row; valid until Next or Close.
  virtual Value Column(std::size_t i) const = 0;

  // Where column i's value lives when the driver keeps it in one place for
  // the whole result as a plain number (an std::int64_t for Kind::Int64, a
  // double for Kind::Float64), with the byte that is not zero when the
  // current row's value is NULL. It lets the cursor copy numbers without a
  // call per column; a driver without such columns keeps the default.
  struct FixedColumn {
    const void* value = nullptr;
    const char* isNull = nullptr;
    Value::Kind kind = Value::Kind::Null;
  };
  virtual FixedColumn Fixed(std::size_t i) const {
    (void)i;
    return {};
  }

  // Ends the result, discarding the rows not read, so that the connection can
  // run the next statement. Called once, before the Rows is destroyed.
  virtual void Close() = 0;
};

// One connection to the database. Used by one thread at a time.
class Conn {
 public:
  virtual ~Conn() = default;

  // Runs query with one argument per placeholder. At most one result is open
  // on a connection: the previous Rows was closed before this is called.
  [[nodiscard]] virtual Result<std::unique_ptr<Rows>> Query(std::string_view query,
                                                            std::span<const reflect::Any> args) = 0;

  // Whether the connection can no longer be used: the server closed it, it
  // was killed, or the protocol got out of step. Asked after a failure.
  virtual bool Broken() const = 0;
};

// Makes connections for one connection setting. Safe for concurrent use.
class Connector {
 public:
  virtual ~Connector() = default;
  [[nodiscard]] virtual Result<std::unique_ptr<Conn>> Connect() = 0;

  // Whether err, an error of Connect, says that the server turned the
  // connection away for a limit on connections (its own, or its user's)
  // that one of the caller's connections, closed or given back, may lift.
  // A driver whose servers set no such limits keeps the default.
  virtual bool AtConnectionLimit(const Error& err) const {
    (void)err;
    return false;
  }
};

// A registered driver. Safe for concurrent use.
class Driver {
 public:
  virtual ~Driver() = default;

  // Checks the connection setting and keeps what it says; connects to
  // nothing. The error of a malformed setting never contains the setting's
  // password.
  [[nodiscard]] virtual Result<std::unique_ptr<Connector>> OpenConnector(
      std::string_view dsn) const = 0;
};

}  // namespace platform::sql::driver
