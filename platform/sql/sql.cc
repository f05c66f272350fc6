#include "platform/sql/sql.h"

#include <fmt/format.h>

#include <chrono>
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
  {
    std::lock_guard lock(mu_);
    maxIdle_ = n;
    while (idle_.size() > maxIdle_) {
      surplus.push_back(std::move(idle_.back()));
      idle_.pop_back();
    }
  }
  for (auto& conn : surplus) discard(std::move(conn));
}

void DB::SetLimitWait(std::chrono::milliseconds wait) {
  std::lock_guard lock(mu_);
  limitWait_ = wait;
}

DB::Stats DB::GetStats() const {
  std::lock_guard lock(mu_);
  Stats s = stats_;
  s.idle = idle_.size();
  return s;
}

namespace {

// A server lets go of a closed connection's place a little after the client
// has seen it close. A connect refused for the limit that soon after the
// pool closed one of its own is tried again after these pauses, doubling:
// 20 ms, then 40, 80, 160 and 320, about 0.6 s in all.
constexpr int releasePauses = 5;
constexpr std::chrono::milliseconds firstReleasePause{20};
// How soon after a close such a refusal is taken for the server's delay.
constexpr std::chrono::seconds releaseWindow{1};

}  // namespace

struct DB::limitWait {
  std::uint64_t progress;                       // returns_ when last seen to change
  std::chrono::steady_clock::time_point since;  // ... and when
  int pauses = 0;        // taken for a place the server had not let go of yet
  bool counted = false;  // in stats_.waited
};

Result<std::unique_ptr<driver::Conn>> DB::take(bool fresh) {
  std::unique_lock lock(mu_);
  limitWait w{returns_, std::chrono::steady_clock::now()};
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
    auto [conn, err] = connect(lock);
    if (!err) return {std::move(conn), Error()};
    if (!connector_->AtConnectionLimit(err) || !awaitRoom(lock, seen, w)) return {nullptr, err};
  }
}

Result<std::unique_ptr<driver::Conn>> DB::connect(std::unique_lock<std::mutex>& lock) {
  ++connecting_;
  lock.unlock();
  auto [conn, err] = connector_->Connect();
  lock.lock();
  --connecting_;
  if (err) {
    wakeAllWhenNoneLeft();
    return {nullptr, err};
  }
  ++stats_.open;
  ++stats_.dialed;
  return {std::move(conn), Error()};
}

bool DB::awaitRoom(std::unique_lock<std::mutex>& lock, std::uint64_t seen, limitWait& w) {
  const auto now = std::chrono::steady_clock::now();
  if (stats_.open + connecting_ == 0) {
    // The places are someone else's, unless the pool has just closed one
    // of its own that the server has not let go of yet.
    const bool justClosed = lastClose_ && now - *lastClose_ < releaseWindow;
    if ((w.pauses == 0 && !justClosed) || w.pauses == releasePauses) return false;
    returned_.wait_for(lock, firstReleasePause * (1 << w.pauses++), [&] { return closed_; });
    return true;
  }
  if (returns_ != w.progress) {
    w.progress = returns_;
    w.since = now;
  }
  const auto deadline = w.since + limitWait_;
  if (now >= deadline) return false;
  if (!std::exchange(w.counted, true)) ++stats_.waited;
  if (idle_.empty()) {
    returned_.wait_until(lock, deadline, [&] {
      return closed_ || returns_ != seen || stats_.open + connecting_ == 0;
    });
  }
  return true;
}

void DB::wakeAllWhenNoneLeft() {
  // Each waiter then connects again, to learn the real error or to find
  // the server's places free.
  if (stats_.open + connecting_ == 0) returned_.notify_all();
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
  // Closed before a waiting query hears of it, so that the server has
  // heard of it when that query connects (letting go of its place may
  // still take the server a moment: see awaitRoom).
  conn.reset();
  {
    std::lock_guard lock(mu_);
    --stats_.open;
    ++returns_;
    lastClose_ = std::chrono::steady_clock::now();
  }
  // The place it frees may go to any waiter; and when it was the last
  // connection, every waiter must try again to learn why.
  returned_.notify_all();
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
      first.value = rows->Next();
      if (!first.value) first.err = rows->Err();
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
  streaming_ = std::exchange(other.streaming_, false);
  onRow_ = std::exchange(other.onRow_, false);
  columns_ = std::exchange(other.columns_, 0);
  plan_ = std::move(other.plan_);
  other.plan_.clear();
  allNumbers_ = std::exchange(other.allNumbers_, false);
  err_ = std::move(other.err_);
  return *this;
}

bool Rows::nextFirst() {
  if (!firstPending_) return false;  // closed, or never opened
  firstPending_ = false;
  streaming_ = true;
  if (first_.value) return onRow_ = true;
  return end(std::move(first_.err));
}

bool Rows::end(Error err) {
  err_ = std::move(err);
  Close();
  return false;
}

// A number the driver keeps in place goes straight into a target of its very
// kind (an enum counts by its underlying integer); everything else goes
// through ConvertAssign, whose rules are the same for those numbers.
template <class Targets>
void Rows::makePlan(Targets targets) {
  plan_.assign(columns_, columnPlan{});
  allNumbers_ = true;
  for (std::size_t i = 0; i < columns_; ++i) {
    const driver::Rows::FixedColumn c = rows_->Fixed(i);
    plan_[i].type = targets[i].type;
    const reflect::Kind want =
        c.kind == Value::Kind::Int64 ? reflect::Kind::Int64 : reflect::Kind::Float64;
    if (c.value != nullptr && targets[i].type->kind() == want) {
      plan_[i].number = c.value;
      plan_[i].isNull = c.isNull;
    } else {
      allNumbers_ = false;
    }
  }
}

template <class Targets, class PlaceOf>
Error Rows::scanEachAt(Targets targets, PlaceOf placeOf) {
  if (!onRow_) {
    return NewError(rows_ ? "sql: Scan called without calling Next" : "sql: Rows are closed");
  }
  if (targets.size() != columns_) {
    return Errorf("sql: the query gives {} column{}, but the destination takes {}", columns_,
                  columns_ == 1 ? "" : "s", targets.size());
  }
  bool fits = plan_.size() == columns_;
  for (std::size_t i = 0; fits && i < columns_; ++i) fits = plan_[i].type == targets[i].type;
  if (!fits) makePlan(targets);
  for (std::size_t i = 0; i < columns_; ++i) {
    const columnPlan& c = plan_[i];
    if (c.number != nullptr && *c.isNull == 0) {
      std::memcpy(placeOf(i), c.number, 8);
      continue;
    }
    if (Error err = internal::ConvertAssign(Target{c.type, placeOf(i)}, rows_->Column(i))) {
      return Errorf("sql: Scan error on column index {}, name {}: {}", i,
                    text::Quote(rows_->ColumnName(i)), err);
    }
  }
  return Error();
}

Error Rows::scanEach(std::span<const Target> targets) {
  return scanEachAt(targets, [targets](std::size_t i) { return targets[i].at; });
}

Error Rows::scanEach(void* base, std::span<const FieldTarget> fields) {
  auto* record = static_cast<std::byte*>(base);
  return scanEachAt(fields, [=](std::size_t i) { return record + fields[i].offset; });
}

void Rows::Close() {
  onRow_ = false;
  firstPending_ = false;
  streaming_ = false;
  columns_ = 0;
  plan_.clear();
  allNumbers_ = false;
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
