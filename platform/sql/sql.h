#pragma once

// The database access layer: drivers registered by name, a pool of
// connections per opened database, row cursors and typed scanning.
//
// Callers use this header with target.h (scan targets) and null.h (the
// nullable wrappers). Drivers implement driver.h, whose values are those of
// value.h. What lives in platform::sql::internal (convert.h, the traits of
// null.h) is the layer's own and its drivers'.
//
//   platform::sql::mariadb::Register();  // once, at program start
//   auto [db, err] = platform::sql::Open("mysql", "user@tcp(127.0.0.1:3306)/ledra");
//   auto [rows, qerr] = db->Query("SELECT id, name FROM t WHERE id > ?", {Any(10)});
//   while (rows.Next()) { ... rows.Scan(targets) ... }
//   if (auto e = rows.Err()) ...

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/sql/driver.h"
#include "platform/sql/target.h"

namespace platform::sql {

// The error of a single-row query whose result is empty.
extern const Error ErrNoRows;
// The error of any use of a database after Close.
extern const Error ErrDBClosed;

// Makes driver known under name. Call at program start, before Open; a name
// registered twice keeps the later driver.
void Register(std::string name, std::shared_ptr<const driver::Driver> driver);

class DB;

// The rows of one query. Move-only; closes itself when destroyed. Used by one
// thread at a time.
class Rows {
 public:
  Rows() = default;
  Rows(Rows&& other) noexcept;
  Rows& operator=(Rows&& other) noexcept;
  ~Rows() { Close(); }

  // Moves to the next row; false at the end of the result and after a
  // failure, which Err then reports. The cursor closes itself at the end.
  bool Next() {
    onRow_ = false;
    if (!streaming_) [[unlikely]]
      return nextFirst();
    if (rows_->Next()) [[likely]]
      return onRow_ = true;
    return end(rows_->Err());
  }

  // Fills targets, in order, from the columns of the current row, converting
  // each value to its target's type. There must be one target per column.
  // Rows are scanned fastest when every Scan of a result passes targets of
  // the same types, as a loop that reads rows into records does: then the
  // columns that the driver keeps as numbers of the targets' very types are
  // copied in one pass.
  [[nodiscard]] Error Scan(std::span<const Target> targets) {
    if (copiedInOnePass(targets, [targets](std::size_t i) { return targets[i].at; })) [[likely]] {
      return Error();
    }
    return scanEach(targets);
  }

  // Fills the record at base from the columns of the current row as Scan
  // fills targets, column i going into the storage at base +
  // fields[i].offset: for reading the rows of a result into records of one
  // type, each row into a record of its own, with the same fields.
  [[nodiscard]] Error ScanRecord(void* base, std::span<const FieldTarget> fields) {
    auto* record = static_cast<std::byte*>(base);
    if (copiedInOnePass(fields, [=](std::size_t i) { return record + fields[i].offset; }))
        [[likely]] {
      return Error();
    }
    return scanEach(base, fields);
  }

  // The error that ended the iteration; empty at a normal end.
  Error Err() const { return err_; }

  // The number of columns of the result; 0 once the rows are closed.
  std::size_t ColumnCount() const { return columns_; }

  // Discards the rows not read and gives the connection back to the pool.
  // Safe to call more than once.
  void Close();

 private:
  friend class DB;
  Rows(std::shared_ptr<DB> db, std::unique_ptr<driver::Conn> conn,
       std::unique_ptr<driver::Rows> rows, Result<bool> first);

  // How Scan fills the target of one column: from the driver's number in
  // place, when it is one of the target type's kind; else by conversion.
  struct columnPlan {
    const reflect::Type* type = nullptr;  // the target type it was made for
    const void* number = nullptr;         // null: the value is converted
    const char* isNull = nullptr;
  };

  std::shared_ptr<DB> db_;
  std::unique_ptr<driver::Conn> conn_;
  std::unique_ptr<driver::Rows> rows_;
  bool nextFirst();     // the first row, which Query read already
  bool end(Error err);  // the end of the rows, or their failure
  // A row whose columns are all numbers in place, scanned into targets of
  // the types the plan was made for, is copied in one pass; placeOf(i) is
  // where column i goes. False when the row must go the long way (then some
  // targets may be written already): another row, another call, or a NULL
  // among the numbers.
  template <class Targets, class PlaceOf>
  bool copiedInOnePass(Targets targets, PlaceOf placeOf) {
    if (!allNumbers_ || !onRow_ || targets.size() != columns_) [[unlikely]]
      return false;
    const columnPlan* plan = plan_.data();  // locals: the copies cannot change them
    const std::size_t n = columns_;
    std::size_t i = 0;
    for (; i < n && plan[i].type == targets[i].type && *plan[i].isNull == 0; ++i) {
      std::memcpy(placeOf(i), plan[i].number, 8);
    }
    return i == n;
  }

  // The long way, column by column, which also checks the call and makes
  // the plan.
  [[nodiscard]] Error scanEach(std::span<const Target> targets);
  [[nodiscard]] Error scanEach(void* base, std::span<const FieldTarget> fields);
  template <class Targets, class PlaceOf>
  [[nodiscard]] Error scanEachAt(Targets targets, PlaceOf placeOf);
  template <class Targets>
  void makePlan(Targets targets);

  Result<bool> first_;  // the first row, read by Query
  bool firstPending_ = false;
  bool streaming_ = false;  // the first row was delivered: Next fetches
  bool onRow_ = false;
  std::size_t columns_ = 0;
  std::vector<columnPlan> plan_;  // empty until the first Scan
  bool allNumbers_ = false;       // every column is copied as a number
  Error err_;
};

// The result of a single-row query.
class Row {
 public:
  // The query's error; ErrNoRows when the result is empty; else fills
  // targets from the first row as Rows::Scan does and discards the rest.
  [[nodiscard]] Error Scan(std::span<const Target> targets);

 private:
  friend class DB;
  Row(Rows rows, Error err) : rows_(std::move(rows)), err_(std::move(err)) {}
  Rows rows_;
  Error err_;
};

// An opened database: a pool of connections made on demand. Safe for use by
// any number of threads; a connection serves one query at a time, and goes
// back to the pool when its Rows closes. A connection found broken is
// discarded, and a query that fails on a broken connection before it
// delivered any row is run once more on a new connection.
//
// When the server turns a new connection away for a limit on connections
// (the driver tells, Connector::AtConnectionLimit) while the pool has
// connections of its own open or being made, the query waits until one of
// them comes back or is closed, and tries again. When the pool's last
// connection closes, every waiting query connects again, and fails with
// that attempt's error (a server that is gone, say) if it does not get in.
// A wait in which none of the pool's connections comes back or closes for
// the limit wait (SetLimitWait) ends with the server's error. With none
// open a refusal fails the query at once, unless the pool has just closed
// a connection of its own (a broken one, say), whose place the server may
// not have let go of yet: then it tries a few times more after short
// pauses, about 0.6 s in all. So a thread that holds Rows open while it
// queries again may wait for itself at such a limit, up to the limit
// wait: close the Rows first.
class DB : public std::enable_shared_from_this<DB> {
 public:
  DB(std::string driverName, std::unique_ptr<driver::Connector> connector);
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB();

  [[nodiscard]] Result<Rows> Query(std::string_view query, std::span<const reflect::Any> args = {});
  [[nodiscard]] Row QueryRow(std::string_view query, std::span<const reflect::Any> args = {});

  // Closes the idle connections; later queries fail with ErrDBClosed, and
  // connections in use are closed when their rows close.
  void Close();

  // The most idle connections kept for reuse (default 32); 0 keeps none.
  void SetMaxIdleConns(std::size_t n);

  // How long a query waits at the server's connection limit while none of
  // the pool's connections comes back or closes (default DefaultLimitWait).
  void SetLimitWait(std::chrono::milliseconds wait);
  static constexpr std::chrono::minutes DefaultLimitWait{10};

  struct Stats {
    std::size_t open = 0;     // connections made and not yet closed
    std::size_t idle = 0;     // of those, kept for reuse
    std::size_t dialed = 0;   // connections made in all
    std::size_t retried = 0;  // queries run again on a new connection
    std::size_t waited = 0;   // queries that waited for a connection at the server's limit
  };
  Stats GetStats() const;

  const std::string& DriverName() const { return driverName_; }

 private:
  friend class Rows;
  // An idle connection, unless fresh, or a new one; at the server's
  // connection limit, the first of the pool's own to come back.
  Result<std::unique_ptr<driver::Conn>> take(bool fresh);
  void giveBack(std::unique_ptr<driver::Conn> conn);  // keeps or closes it
  void discard(std::unique_ptr<driver::Conn> conn);

  struct limitWait;  // one query's waiting at the server's limit
  // Connects without the lock held, counting the attempt in connecting_.
  Result<std::unique_ptr<driver::Conn>> connect(std::unique_lock<std::mutex>& lock);
  // After a connect refused for the server's limit: waits until another
  // attempt may succeed; false when none can, and the query fails.
  bool awaitRoom(std::unique_lock<std::mutex>& lock, std::uint64_t seen, limitWait& w);
  // Wakes every waiter when the pool has no connection open or being made.
  void wakeAllWhenNoneLeft();

  const std::string driverName_;
  const std::unique_ptr<driver::Connector> connector_;
  mutable std::mutex mu_;
  std::condition_variable returned_;  // a connection went idle or closed, or the pool closed
  std::uint64_t returns_ = 0;         // connections that went idle or closed so far
  std::vector<std::unique_ptr<driver::Conn>> idle_;
  std::size_t maxIdle_ = 32;
  std::size_t connecting_ = 0;  // connects under way
  std::chrono::milliseconds limitWait_ = DefaultLimitWait;
  std::optional<std::chrono::steady_clock::time_point> lastClose_;  // of a connection of the pool
  bool closed_ = false;
  Stats stats_;
};

// Opens the database of the registered driver driverName with the
// connection setting dsn. Connects to nothing: the first query does. An
// unregistered name and a setting the driver refuses are errors.
[[nodiscard]] Result<std::shared_ptr<DB>> Open(std::string_view driverName, std::string_view dsn);

}  // namespace platform::sql
