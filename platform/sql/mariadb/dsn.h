#pragma once

// The MySQL driver's connection setting:
//
//   [user[:password]@][tcp[(host[:port])]|unix(path)]/[dbname]
//
// "root:secret@tcp(db.example:3306)/ledra", "root@/ledra" (no address: TCP to
// 127.0.0.1:3306), "app@unix(/run/mysqld/mysqld.sock)/ledra". A host may be
// an IPv6 address in brackets ("tcp([::1]:3306)"). The password runs to the
// last '@', so it may hold ':' and '@' itself.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::sql::mariadb {

struct Config {
  std::string user;
  std::string password;
  bool hasPassword = false;  // "user:" gives an empty password, "user" none
  bool unixSocket = false;
  std::string host = "127.0.0.1";  // TCP
  std::uint16_t port = 3306;       // TCP
  std::string socketPath;          // unix
  std::string dbname;              // empty: no default database
};

// Reads dsn. The error of a malformed setting says what is wrong without
// quoting the setting, so that a password never shows in it.
[[nodiscard]] Result<Config> ParseDSN(std::string_view dsn);

}  // namespace platform::sql::mariadb
