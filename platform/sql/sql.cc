#include "platform/sql/sql.h"

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <utility>

#include "platform/sql/convert.h"
#include "platform/text/quote.h"

namespace platform::sql {
namespace {

constinit const FixedError noRowsText("sql: no rows in result set");
constinit const FixedError closedText("sql: database is closed");

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const driver::Driver>, std::less<>> drivers;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::shared_ptr<const driver::Driver> lookUp(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.drivers.find(name);
  return it == r.drivers.end() ? nullptr : it->second;
}

}  // namespace

constinit const Error ErrNoRows(noRowsText);
constinit const Error ErrDBClosed(closedText);

void Register(std::string name, std::shared_ptr<const driver::Driver> driver) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.drivers[std::move(name)] = std::move(driver);
}

Result<std::shared_ptr<DB>> Open(std::string_view driverName, std::string_view dsn) {
  auto driver = lookUp(driverName);
  if (!driver) {
    return {nullptr, Errorf("sql: unknown driver {} (not registered)", text::Quote(driverName))};
  }
  auto [connector, err] = driver->OpenConnector(dsn);
  if (err) return {nullptr, err};
  return {std::make_shared<DB>(std::string(driverName), std::move(connector)), Error()};
}

// ---- DB

DB::DB(std::string driverName, std::unique_ptr<driver::Connector> connector)
    : driverName_(std::move(driverName)), connector_(std::move(connector)) {}

DB::~DB() = default;

void DB::Close() {
  std::vector<std::unique_ptr<driver::Conn>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    idle.swap(idle_);
    stats_.open -= idle.size();
  }
  returned_.notify_all();  // the waiting queries fail now
  // The connections close here, outside the lock: closing talks to the server.
}

void DB::SetMaxIdleConns(std::size_t n) {
  std::vector<std::unique_ptr<driver::Conn>> surplus;
  std::lock_guard lock(mu_);
  maxIdle_ = n;
  while (idle_.size() > maxIdle_) {
    surplus.push_back(std::move(idle_.back()));
    idle_.pop_back();
    --stats_.open;
  }
}

DB::Stats DB::GetStats() const {
  std::lock_guard lock(mu_);
  Stats s = stats_;
  s.idle = idle_.size();
  return s;
}

Result<std::unique_ptr<driver::Conn>> DB::take(bool fresh) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (closed_) return {nullptr, ErrDBClosed};
    if (!fresh && !idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return {std::move(conn), Error()};
    }
    fresh = false;
    // Counted before connecting, so that a connection that comes back
    // meanwhile ends the wait below at once instead of going unnoticed.
    const std::uint64_t seen = returns_;
    lock.unlock();
    auto [conn, err] = connector_->Connect();
    lock.lock();
    if (!err) {
      ++stats_.open;
      ++stats_.dialed;
      return {std::move(conn), Error()};
    }
    if (stats_.open == 0 || !connector_->AtConnectionLimit(err)) return {nullptr, err};
    if (idle_.empty()) {
      ++stats_.waited;
      returned_.wait(lock, [&] { return closed_ || returns_ != seen; });
    }
  }
}

void DB::giveBack(std::unique_ptr<driver::Conn> conn) {
  {
    std::lock_guard lock(mu_);
    if (!closed_ && idle_.size() < maxIdle_ && !conn->Broken()) {
      idle_.push_back(std::move(conn));
      ++returns_;
    }
  }
  if (conn) return discard(std::move(conn));
  returned_.notify_one();
}

void DB::discard(std::unique_ptr<driver::Conn> conn) {
  // Closed before a waiting query hears of it, so that the server has let
  // it go when that query connects.
  conn.reset();
  {
    std::lock_guard lock(mu_);
    --stats_.open;
    ++returns_;
  }
  returned_.notify_one();
}

// A query reads its first row before it returns, so that a connection that
// turns out broken before delivering anything can be replaced without the
// caller seeing it: nothing has reached the caller yet, so nothing is read
// twice.
Result<Rows> DB::Query(std::string_view query, std::span<const reflect::Any> args) {
  for (int attempt = 0;; ++attempt) {
    auto [conn, err] = take(attempt > 0);
    if (err) return {Rows(), err};
    auto [rows, qerr] = conn->Query(query, args);
    Result<bool> first;
    if (!qerr) {
      first = rows->Next();
      if (!first.err) {
        return {Rows(shared_from_this(), std::move(conn), std::move(rows), std::move(first)),
                Error()};
      }
      // The result goes before its connection is given back or dropped: it
      // may still refer to the connection.
      rows->Close();
      rows.reset();
      qerr = first.err;
    }
    if (!conn->Broken() || attempt > 0) {
      giveBack(std::move(conn));
      return {Rows(), qerr};
    }
    discard(std::move(conn));
    std::lock_guard lock(mu_);
    ++stats_.retried;
  }
}

Row DB::QueryRow(std::string_view query, std::span<const reflect::Any> args) {
  auto [rows, err] = Query(query, args);
  return Row(std::move(rows), err);
}

// ---- Rows

Rows::Rows(std::shared_ptr<DB> db, std::unique_ptr<driver::Conn> conn,
           std::unique_ptr<driver::Rows> rows, Result<bool> first)
    : db_(std::move(db)),
      conn_(std::move(conn)),
      rows_(std::move(rows)),
      first_(std::move(first)),
      firstPending_(true),
      columns_(rows_->ColumnCount()) {}

Rows::Rows(Rows&& other) noexcept { *this = std::move(other); }

Rows& Rows::operator=(Rows&& other) noexcept {
  if (this == &other) return *this;
  Close();
  db_ = std::move(other.db_);
  conn_ = std::move(other.conn_);
  rows_ = std::move(other.rows_);
  first_ = std::move(other.first_);
  firstPending_ = std::exchange(other.firstPending_, false);
  onRow_ = std::exchange(other.onRow_, false);
  columns_ = std::exchange(other.columns_, 0);
  fixed_ = std::move(other.fixed_);
  fixedKnown_ = std::exchange(other.fixedKnown_, false);
  err_ = std::move(other.err_);
  return *this;
}

bool Rows::Next() {
  onRow_ = false;
  if (!rows_) return false;
  if (firstPending_) {
    firstPending_ = false;
    return endOrRow(std::move(first_));
  }
  return endOrRow(rows_->Next());
}

bool Rows::endOrRow(Result<bool> r) {
  if (r.value) [[likely]] {
    onRow_ = true;
    return true;
  }
  err_ = std::move(r.err);
  Close();
  return false;
}

const std::vector<driver::Rows::FixedColumn>& Rows::fixedColumns() {
  if (!fixedKnown_) {
    fixedKnown_ = true;
    fixed_.resize(columns_);
    for (std::size_t i = 0; i < columns_; ++i) fixed_[i] = rows_->Fixed(i);
  }
  return fixed_;
}

// A number the driver keeps in place, into a target of its very type: copied
// straight from the driver's buffer, the one fast path of reading numbers
// into records of numbers; everything else goes through ConvertAssign.
inline bool copiedDirectly(const Target& t, const driver::Rows::FixedColumn& c) {
  using reflect::Kind;
  if (c.value == nullptr || *c.isNull != 0) return false;
  const Kind want = c.kind == Value::Kind::Int64 ? Kind::Int64 : Kind::Float64;
  if (t.type->kind() != want) return false;
  std::memcpy(t.at, c.value, 8);  // memcpy also serves enums
  return true;
}

Error Rows::Scan(std::span<const Target> targets) {
  if (!onRow_) {
    return NewError(rows_ ? "sql: Scan called without calling Next" : "sql: Rows are closed");
  }
  if (targets.size() != columns_) {
    return Errorf("sql: the query gives {} column{}, but the destination takes {}", columns_,
                  columns_ == 1 ? "" : "s", targets.size());
  }
  const std::vector<driver::Rows::FixedColumn>& fixed = fixedColumns();
  for (std::size_t i = 0; i < columns_; ++i) {
    if (copiedDirectly(targets[i], fixed[i])) continue;
    if (Error err = internal::ConvertAssign(targets[i], rows_->Column(i))) {
      return Errorf("sql: Scan error on column index {}, name {}: {}", i,
                    text::Quote(rows_->ColumnName(i)), err);
    }
  }
  return Error();
}

void Rows::Close() {
  onRow_ = false;
  firstPending_ = false;
  columns_ = 0;
  fixedKnown_ = false;
  fixed_.clear();
  if (!rows_) return;
  rows_->Close();
  rows_.reset();
  db_->giveBack(std::move(conn_));
  db_.reset();
}

// ---- Row

Error Row::Scan(std::span<const Target> targets) {
  if (err_) return err_;
  if (!rows_.Next()) {
    Error err = rows_.Err();
    return err ? err : ErrNoRows;
  }
  Error err = rows_.Scan(targets);
  rows_.Close();
  return err;
}

}  // namespace platform::sql
