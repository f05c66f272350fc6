#pragma once

// Internal to the driver: why the address of a setting cannot be reached.

#include <chrono>
#include <string>

#include "platform/sql/mariadb/dsn.h"

namespace platform::sql::mariadb {

// What stops a plain connect to c's address, in the system's words
// ("connection refused", "no such file or directory", "lookup db.example:
// ..."); empty when the connect succeeds. Connector/C connects without
// blocking and reports the errno of that (EINPROGRESS), not the reason, so
// this asks the system again. Waits at most limit; zero is no limit.
std::string WhyUnreachable(const Config& c, std::chrono::milliseconds limit);

}  // namespace platform::sql::mariadb
