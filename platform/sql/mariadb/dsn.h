#pragma once

// The MySQL driver's connection setting:
//
//   user[:password]@[tcp[(host[:port])]|unix(path)]/[dbname][?param=value&...]
//
// "root:secret@tcp(db.example:3306)/ledra", "root@/ledra" (no address: TCP to
// 127.0.0.1:3306), "app@unix(/run/mysqld/mysqld.sock)/ledra?timeout=5s". A
// host may be an IPv6 address in brackets ("tcp([::1]:3306)"). The password
// runs to the last '@', so it may hold ':', '@' and '?' itself. The user
// name may not be empty. Blanks, CRs and LFs at the end are dropped, as a
// setting read from a file may end in its line end.
//
// Each parameter is given at most once. Three are durations
// (text::ParseDuration: "5s", "1m30s", "0" for none); the driver counts
// whole seconds, so each is kept rounded up to whole seconds: "1.5s" waits
// 2s, "500ms" and "1ns" wait 1s; only a zero span is none.
//   timeout       connecting, the server's greeting and the log-in (30s)
//   readTimeout   each wait for the server while a statement runs (none)
//   writeTimeout  each wait to send to the server (none)
// and four say how a TCP connection uses TLS (none of them goes with unix()):
//   tls           true, skip-verify, preferred or false (TLSMode)
//   tlsCA         the CA file (PEM) to verify the server against
//   tlsCert       the client's certificate and its key (PEM files), both or
//   tlsKey        neither
// Without tls, a setting with any of the three files means tls=true, and
// one without them tls=false, which is what a setting without TLS
// parameters has always meant. tlsCA goes with tls=true alone, and the
// client's files not with tls=false.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::sql::mariadb {

// How a TCP connection uses TLS.
enum class TLSMode {
  Off,         // false: never
  Preferred,   // preferred: when the server offers it, not verified; plain otherwise
  SkipVerify,  // skip-verify: always, the server's certificate not verified
  Verify,      // true: always, the server's certificate verified against the
               // system's CAs or tlsCA, and its name against the host
};

struct Config {
  std::string user;
  std::string password;
  bool hasPassword = false;  // "user:" gives an empty password, "user" none
  bool unixSocket = false;
  std::string host = "127.0.0.1";  // TCP
  std::uint16_t port = 3306;       // TCP
  std::string socketPath;          // unix
  std::string dbname;              // empty: no default database
  std::chrono::nanoseconds connectTimeout = std::chrono::seconds(30);  // zero: none
  std::chrono::nanoseconds readTimeout{0};                             // zero: none
  std::chrono::nanoseconds writeTimeout{0};                            // zero: none
  TLSMode tls = TLSMode::Off;
  std::string tlsCA;    // empty: the system's CAs
  std::string tlsCert;  // empty: no client certificate (nor tlsKey)
  std::string tlsKey;

  bool operator==(const Config&) const = default;
};

// Reads dsn. The error of a malformed setting says what is wrong without
// quoting the setting, so that a password never shows in it; it may name
// the key of a parameter, which comes after the credentials.
[[nodiscard]] Result<Config> ParseDSN(std::string_view dsn);

}  // namespace platform::sql::mariadb
