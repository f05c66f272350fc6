#pragma once

// Internal to the driver: making one Connector/C connection for a setting.

#include <memory>

#include "platform/error.h"
#include "platform/sql/driver.h"
#include "platform/sql/mariadb/dsn.h"

namespace platform::sql::mariadb {

// Connects as c says, with its time-outs. When Connector/C itself fails
// (its errors 2000 to 2999: no connection, no greeting in time...), the
// error's text is Connector/C's followed by the address and what the system
// says of it, "Can't connect to server on '127.0.0.1' (115) [tcp
// 127.0.0.1:3306: connection refused]"; the server's own refusals are as
// the server words them.
[[nodiscard]] Result<std::unique_ptr<driver::Conn>> Connect(const Config& c);

// Whether err, of Connect, says that the server turned the connection away
// for a limit on connections: its own, or the user's.
bool AtConnectionLimit(const Error& err);

}  // namespace platform::sql::mariadb
