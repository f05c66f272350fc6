#include "platform/sql/testkit/fake_driver.h"

#include <fmt/format.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/sql/sql.h"

namespace platform::sql::testkit {
namespace {

constinit const FixedError faultText("fake: injected failure");
constinit const FixedError limitText("fake: too many connections");

// A script entry. The texts of the rows live here, not in the test's
// strings, which may be gone by the time a query reads them.
struct Answer {
  Table table;
  Error err;
  std::deque<std::string> texts;  // a deque keeps its elements in place as it grows
};

}  // namespace

constinit const Error ErrFault(faultText);
constinit const Error ErrConnectionLimit(limitText);

struct FakeState {
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<const Answer>, std::less<>> scripts;
  std::deque<Fault> faults;
  Error openErr;
  Error connectErr;
  std::optional<std::size_t> connectionLimit;
  std::size_t releaseLag = 0;
  std::vector<std::size_t> lingering;  // per closed connection, the connects it still counts for
  FakeDriver::Counts counts;
  std::vector<std::string> misuses;

  // Takes mu itself, and std::mutex is not recursive: code that already holds the lock must push
  // to misuses directly.
  void Misuse(std::string what) {
    std::lock_guard lock(mu);
    misuses.push_back(std::move(what));
  }
};

namespace {

// What a connection and its open result share. Not locked: one thread at a
// time uses a connection.
struct ConnState {
  bool broken = false;
  bool resultOpen = false;
  bool gone = false;  // the connection was closed
};

class FakeRows final : public driver::Rows {
 public:
  FakeRows(std::shared_ptr<FakeState> state, std::shared_ptr<ConnState> conn,
           std::shared_ptr<const Answer> answer, std::optional<Fault> fault)
      : state_(std::move(state)),
        conn_(std::move(conn)),
        answer_(std::move(answer)),
        fault_(std::move(fault)) {}

  ~FakeRows() override {
    if (!closed_) state_->Misuse("a result was destroyed without Close");
    if (conn_->gone) state_->Misuse("a result outlived its connection");
    // Cleared even without Close, so that one forgotten Close is not reported a second time by the
    // connection's next query.
    conn_->resultOpen = false;
  }

  std::size_t ColumnCount() const override { return answer_->table.columns.size(); }

  std::string_view ColumnName(std::size_t i) const override {
    if (i >= ColumnCount()) {
      state_->Misuse(fmt::format("ColumnName({}) of {} columns", i, ColumnCount()));
      return {};
    }
    return answer_->table.columns[i];
  }

  bool Next() override {
    onRow_ = false;
    if (closed_) {
      state_->Misuse("Next after Close");
      return false;
    }
    if (failed_) return false;
    if (fault_ && delivered_ == fault_->afterRows) {
      conn_->broken = fault_->broken;
      failed_ = fault_->err ? fault_->err : ErrFault;
      return false;
    }
    if (delivered_ == answer_->table.rows.size()) return false;
    ++delivered_;
    onRow_ = true;
    return true;
  }

  Error Err() const override { return failed_; }

  Value Column(std::size_t i) const override {
    if (!onRow_ || i >= ColumnCount()) {
      state_->Misuse(onRow_ ? fmt::format("Column({}) of {} columns", i, ColumnCount())
                            : fmt::format("Column({}) without a current row", i));
      return Value::Null();
    }
    // Next has already counted the current row: after the first Next delivered_ is 1 and the row
    // is at index 0.
    return answer_->table.rows[delivered_ - 1][i];
  }

  void Close() override {
    if (closed_) state_->Misuse("a result was closed twice");
    closed_ = true;
    onRow_ = false;
    conn_->resultOpen = false;
  }

 private:
  const std::shared_ptr<FakeState> state_;
  const std::shared_ptr<ConnState> conn_;
  const std::shared_ptr<const Answer> answer_;
  const std::optional<Fault> fault_;  // a Next fault, or none
  std::size_t delivered_ = 0;
  bool onRow_ = false;
  bool closed_ = false;
  Error failed_;
};

class FakeConn final : public driver::Conn {
 public:
  explicit FakeConn(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}

  ~FakeConn() override {
    std::lock_guard lock(state_->mu);
    ++state_->counts.closes;
    if (state_->releaseLag > 0) state_->lingering.push_back(state_->releaseLag);
    conn_->gone = true;
    if (conn_->resultOpen)
      state_->misuses.push_back("a connection was closed with its result open");
  }

  Result<std::unique_ptr<driver::Rows>> Query(std::string_view query,
                                              std::span<const reflect::Any>) override {
    std::optional<Fault> fault;
    std::shared_ptr<const Answer> answer;
    {
      std::lock_guard lock(state_->mu);
      ++state_->counts.queries;
      // A misuse leaves the queued faults alone: they are meant for the
      // queries the caller runs properly.
      if (conn_->resultOpen || conn_->broken) {
        // Both can hold at once: after a breaking fault in Next the result is still open, so a
        // query before Close is reported as the first misuse and one after Close as the second.
        std::string what = conn_->resultOpen ? "a query while the previous result was open"
                                             : "a query on a broken connection";
        state_->misuses.push_back(what);
        return {nullptr, NewError(fmt::format("fake: {}", what))};
      }
      auto& faults = state_->faults;
      for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->query.empty() || it->query == query) {
          // Moved out before erase destroys the element; the loop must then end, since erase
          // invalidates the iterator.
          fault = std::move(*it);
          faults.erase(it);
          break;
        }
      }
      if (auto it = state_->scripts.find(query); it != state_->scripts.end()) answer = it->second;
    }
    // A Next fault passes by here and travels on with the result. If the query fails below for
    // want of a good script, that fault is used up all the same.
    if (fault && fault->at == Fault::At::Query) {
      conn_->broken = fault->broken;
      return {nullptr, fault->err ? fault->err : ErrFault};
    }
    if (!answer) return {nullptr, Errorf("fake: no script for query \"{}\"", query)};
    if (answer->err) return {nullptr, answer->err};
    // Set only once nothing can fail any more by script or fault: a failed query hands out no
    // result whose Close would clear the flag.
    conn_->resultOpen = true;
    return {std::make_unique<FakeRows>(state_, conn_, std::move(answer), std::move(fault)),
            Error()};
  }

  bool Broken() const override { return conn_->broken; }

 private:
  const std::shared_ptr<FakeState> state_;
  const std::shared_ptr<ConnState> conn_ = std::make_shared<ConnState>();
};

class FakeConnector final : public driver::Connector {
 public:
  explicit FakeConnector(std::shared_ptr<FakeState> state) : state_(std::move(state)) {}

  Result<std::unique_ptr<driver::Conn>> Connect() override {
    std::lock_guard lock(state_->mu);
    if (state_->connectErr) return {nullptr, state_->connectErr};
    const std::size_t held = state_->counts.open() + state_->lingering.size();
    std::erase_if(state_->lingering, [](std::size_t& left) { return --left == 0; });
    if (state_->connectionLimit && held >= *state_->connectionLimit) {
      return {nullptr, ErrConnectionLimit};
    }
    ++state_->counts.connects;
    return {std::make_unique<FakeConn>(state_), Error()};
  }

  bool AtConnectionLimit(const Error& err) const override { return err == ErrConnectionLimit; }

 private:
  const std::shared_ptr<FakeState> state_;
};

}  // namespace

FakeDriver::FakeDriver() : state_(std::make_shared<FakeState>()) {}

FakeDriver::~FakeDriver() = default;

std::shared_ptr<FakeDriver> FakeDriver::Register(std::string name) {
  auto driver = std::make_shared<FakeDriver>();
  // Qualified, because plain Register would name this static member. The caller keeps a pointer to
  // the registered driver, through which it scripts answers and reads counts.
  sql::Register(std::move(name), driver);
  return driver;
}

void FakeDriver::Script(std::string query, Table table) {
  auto answer = std::make_shared<Answer>();
  for (const auto& row : table.rows) {
    if (row.size() != table.columns.size()) {
      // A malformed script fails its query loudly rather than reading past a row.
      answer->err = Errorf("fake: the script of \"{}\" has a row of {} values for {} columns",
                           query, row.size(), table.columns.size());
    }
  }
  if (!answer->err) {
    answer->table = std::move(table);
    for (auto& row : answer->table.rows) {
      for (Value& v : row) {
        if (auto* b = std::get_if<std::string_view>(&v.data)) *b = answer->texts.emplace_back(*b);
      }
    }
  }
  std::lock_guard lock(state_->mu);
  state_->scripts[std::move(query)] = std::move(answer);
}

void FakeDriver::ScriptError(std::string query, Error err) {
  auto answer = std::make_shared<Answer>();
  answer->err = std::move(err);
  std::lock_guard lock(state_->mu);
  state_->scripts[std::move(query)] = std::move(answer);
}

void FakeDriver::AddFault(Fault fault) {
  std::lock_guard lock(state_->mu);
  // Queued at the back: among faults that fit a query, the oldest goes first, while one waiting
  // for another text stays in its place.
  state_->faults.push_back(std::move(fault));
}

void FakeDriver::SetOpenError(Error err) {
  std::lock_guard lock(state_->mu);
  state_->openErr = std::move(err);
}

void FakeDriver::SetConnectError(Error err) {
  std::lock_guard lock(state_->mu);
  state_->connectErr = std::move(err);
}

void FakeDriver::SetConnectionLimit(std::optional<std::size_t> limit) {
  std::lock_guard lock(state_->mu);
  state_->connectionLimit = limit;
}

void FakeDriver::SetReleaseLag(std::size_t connects) {
  std::lock_guard lock(state_->mu);
  state_->releaseLag = connects;
}

FakeDriver::Counts FakeDriver::GetCounts() const {
  std::lock_guard lock(state_->mu);
  return state_->counts;
}

std::vector<std::string> FakeDriver::Misuses() const {
  std::lock_guard lock(state_->mu);
  // Returns a copy made under the lock, which the test can examine while other threads go on
  // recording.
  return state_->misuses;
}

Result<std::unique_ptr<driver::Connector>> FakeDriver::OpenConnector(std::string_view) const {
  std::lock_guard lock(state_->mu);
  // Counted before the check, so refused opens are included. The method is const, yet it may
  // change the state, which it reaches through a pointer.
  ++state_->counts.opens;
  if (state_->openErr) return {nullptr, state_->openErr};
  return {std::make_unique<FakeConnector>(state_), Error()};
}

}  // namespace platform::sql::testkit
