#pragma once

// Internal to the driver: TLS on a Connector/C connection, as the TLS
// parameters of a setting ask for it.

#include <mysql.h>

#include "platform/error.h"
#include "platform/sql/mariadb/dsn.h"

namespace platform::sql::mariadb {

// Whether the files that c's TLS parameters name can be read. When one
// cannot, the error names the parameter, the path and the system's reason
// ("mysql: tlsKey: open /etc/client-key.pem: permission denied"); a file
// that is not a regular one (a folder, a FIFO that would hold the
// connection up) is refused too. Nothing of a file's content is read.
[[nodiscard]] Error CheckTLSFiles(const Config& c);

// Sets c's TLS options on a handle that is not connected yet.
void SetTLSOptions(MYSQL* mysql, const Config& c);

// Whether c requires TLS and the server offered none: Connector/C itself
// refuses such a server only when it verifies, so Connect asks this of a
// connection it made as well as of one that failed.
bool MissingTLS(MYSQL* mysql, const Config& c, bool connected);

}  // namespace platform::sql::mariadb
