#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// What a Db is made of, for Open and for the tests and benchmarks that
// reach inside one.

#include <memory>
#include <string>

#include "kest/core/core.h"
#include "kest/core/driver.h"
#include "kest/core/query.h"
#include "kest/db/db.h"
#include "platform/sql/sql.h"

namespace kest::internal {

struct dbState {
  dbState(std::shared_ptr<platform::sql::DB> pool, const Driver& dialect, std::string driverName);

  std::shared_ptr<platform::sql::DB> pool;
  Core core;
  std::string driverName;
  queryFunc query;        // the pool's Query
  queryRowFunc queryRow;  // the pool's QueryRow
};

// A Db over pool, in dialect, whatever driver the pool was opened with.
std::unique_ptr<Db> newDb(std::shared_ptr<platform::sql::DB> pool, const Driver& dialect,
                          std::string driverName);

// The parts of a Db: its Core (the dialect and the two caches with their
// counters) and its pool.
Core& coreOf(Db& db);
platform::sql::DB& poolOf(Db& db);

// Gives this file's functions the Db's private state.
struct dbAccess {
  static dbState& state(Db& db) { return *db.state_; }
  static std::unique_ptr<Db> make(std::unique_ptr<dbState> s) {
    return std::unique_ptr<Db>(new Db(std::move(s)));
  }
};

}  // namespace kest::internal
