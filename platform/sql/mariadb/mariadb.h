#pragma once

// The MySQL driver of the access layer, on MariaDB Connector/C. It speaks
// the binary protocol of server-side prepared statements, so numbers arrive
// as the server holds them (doubles bit for bit), keeps each connection's
// prepared statements for reuse, and streams rows: a result is read from the
// connection row by row, never copied whole.

#include <string>

#include "platform/error.h"

namespace platform::sql::mariadb {

// Registers the driver under the name "mysql". Call once at program start,
// before any thread that uses the database begins.
void Register();

// An error reported by the server or by Connector/C. Its text is the
// server's or the library's own message.
class ServerError final : public ErrorBase {
 public:
  ServerError(unsigned number, std::string sqlState, std::string message)
      : Number(number), SQLState(std::move(sqlState)), Message(std::move(message)) {}
  std::string Text() const override { return Message; }

  unsigned Number;       // 1064, 1146, 2013 ...
  std::string SQLState;  // "42S02"
  std::string Message;
};

// Whether an error number says that the connection is gone or unusable: the
// server went away or closed it, it was killed, or the protocol is out of
// step (all of Connector/C's own errors count as that).
bool ConnectionLost(unsigned number);

}  // namespace platform::sql::mariadb
