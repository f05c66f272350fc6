#pragma once

// Equipment for the tests that reach a real MariaDB server through the
// project's own SQL layer and its MySQL driver (TestDatabase, beside it,
// reaches the server beneath them). Failures fail the current test at the
// line of the call.

#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "platform/reflect/any.h"
#include "platform/sql/sql.h"

namespace platform::sql::testkit {

// A handle on dsn through the MySQL driver, registered as "mysql" on the
// first call (each test may run alone in its process); null when Open
// refuses the setting.
std::shared_ptr<DB> OpenDB(const std::string& dsn,
                           std::source_location where = std::source_location::current());

// The first column of the single row of a query, as an integer; -1 after a
// failure.
std::int64_t QueryInt(DB& db, std::string_view sql, std::span<const reflect::Any> args = {},
                      std::source_location where = std::source_location::current());

}  // namespace platform::sql::testkit
