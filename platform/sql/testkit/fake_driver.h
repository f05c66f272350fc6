#pragma once

// A scripted database driver for tests of code that runs queries through the
// access layer (sql.h), without a server.
//
//   auto fake = platform::sql::testkit::FakeDriver::Register("fake-orders");
//   fake->Script("SELECT id, name FROM t", {{"id", "name"},
//                                           {{Value::Int(1), Value::Text("a")}}});
//   fake->AddFault(Fault::BreakAtQuery());  // the next query finds its connection broken
//   auto [db, err] = platform::sql::Open("fake-orders", "any setting");
//
// Connections answer a query text from its script: the columns and rows of
// a Table, or an error (the connection stays usable). A text without a
// script fails the same way, with an error that names it. Faults, queued
// with AddFault, make later queries fail at Query or at a chosen Next, and
// leave the connection broken (Broken() true) unless told otherwise.
//
// The driver keeps counts (connections made and closed, queries run) and
// records every breach of driver.h's contract by its caller as a misuse: a
// query while the connection's previous result is open, a result closed
// twice or destroyed unclosed, a query on a broken connection, a column read
// without a current row or out of range. A test of the access layer checks
// that Misuses() stays empty.
//
// The script, the faults and the counts are shared by all connections and
// guarded by a mutex, so queries may run from several threads. The state of
// one connection and its result is not: driver.h lets one thread at a time
// use a connection, and a caller that breaks that shows as a data race in
// the ThreadSanitizer build.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/sql/driver.h"
#include "platform/sql/value.h"

namespace platform::sql::testkit {

// The error of a fault that names none.
extern const Error ErrFault;
// The error of a connect beyond SetConnectionLimit, which the driver's
// connectors call a connection limit (Connector::AtConnectionLimit).
extern const Error ErrConnectionLimit;

// The answer to one query text.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;  // one Value per column; texts are copied
};

// A failure of a later query.
struct Fault {
  enum class At {
    Query,  // Query fails, with no result
    Next,   // the Next after afterRows rows fails
  };
  At at = At::Query;
  std::size_t afterRows = 0;  // At::Next: rows delivered first (0: the first Next fails)
  bool broken = true;         // whether the connection is broken after the failure
  Error err;                  // the failure's error; empty: ErrFault
  std::string query;          // the query text it waits for; empty: any

  static Fault BreakAtQuery() { return Fault{}; }
  static Fault BreakAtNext(std::size_t afterRows = 0) {
    Fault f;
    f.at = At::Next;
    f.afterRows = afterRows;
    return f;
  }
};

struct FakeState;  // shared by the driver, its connectors and connections

class FakeDriver final : public driver::Driver {
 public:
  // Makes a driver and registers it under name with sql::Register. Use a
  // name of the test's own: registrations last for the whole process.
  static std::shared_ptr<FakeDriver> Register(std::string name);

  // Answers query with table from now on, on every connection.
  void Script(std::string query, Table table);
  // Fails query with err from now on; the connection stays usable.
  void ScriptError(std::string query, Error err);

  // Queues fault. Each query takes the first queued fault that waits for
  // its text or for any. A Next fault fires after afterRows rows, even when
  // that is the Next that would have ended a result of exactly afterRows
  // rows; with a shorter result, it is used up without firing.
  void AddFault(Fault fault);

  // While set, OpenConnector fails with err (a setting the driver refuses).
  void SetOpenError(Error err);
  // While set, connecting fails with err.
  void SetConnectError(Error err);
  // While set, connecting fails with ErrConnectionLimit when limit of the
  // driver's connections are open, as at a server's connection limit.
  void SetConnectionLimit(std::optional<std::size_t> limit);
  // While set, a connection closed keeps its place at the connection limit
  // for the next connects connects, as a server that lets go of a closed
  // connection a little later than its client closes it.
  void SetReleaseLag(std::size_t connects);

  struct Counts {
    std::size_t opens = 0;     // OpenConnector calls
    std::size_t connects = 0;  // connections made
    std::size_t closes = 0;    // connections destroyed
    std::size_t queries = 0;   // Query calls, failed ones included
    std::size_t open() const { return connects - closes; }
  };
  Counts GetCounts() const;

  // What the caller did against driver.h, one line each, in order.
  std::vector<std::string> Misuses() const;

  [[nodiscard]] Result<std::unique_ptr<driver::Connector>> OpenConnector(
      std::string_view dsn) const override;

  FakeDriver();
  ~FakeDriver() override;

 private:
  const std::shared_ptr<FakeState> state_;
};

}  // namespace platform::sql::testkit
