#include "platform/sql/mariadb/connect.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "platform/net/address.h"
#include "platform/sql/mariadb/conn.h"
#include "platform/sql/mariadb/dsn_tls.h"
#include "platform/sql/mariadb/mariadb.h"
#include "platform/sql/mariadb/probe.h"
#include "platform/sql/mariadb/tls.h"

namespace platform::sql::mariadb {
namespace {

using Clock = std::chrono::steady_clock;

// Connector/C keeps its time-outs as unsigned milliseconds.
constexpr unsigned maxSeconds = std::numeric_limits<unsigned>::max() / 1000;

// Connector/C counts its time-outs in whole seconds: d rounded up (zero
// stays zero, which is none), at most what the library can hold.
unsigned wholeSeconds(std::chrono::nanoseconds d) {
  auto seconds = std::chrono::ceil<std::chrono::seconds>(d).count();
  if (seconds <= 0) return 0;
  return seconds > maxSeconds ? maxSeconds : static_cast<unsigned>(seconds);
}

void setTimeout(MYSQL* mysql, mysql_option option, std::chrono::nanoseconds d) {
  unsigned seconds = wholeSeconds(d);
  if (seconds > 0) mysql_optionsv(mysql, option, &seconds);
}

// A handle with the options of c, not connected yet; null when out of memory.
MYSQL* newHandle(const Config& c) {
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return nullptr;
  unsigned protocol = c.unixSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  my_bool off = 0;
  mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &off);
  mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &off);
  // The connect time-out bounds the server's greeting and the log-in as
  // well; the read time-out, when there is none, leaves statements
  // unbounded however long the connect time-out is.
  setTimeout(mysql, MYSQL_OPT_CONNECT_TIMEOUT, c.connectTimeout);
  setTimeout(mysql, MYSQL_OPT_READ_TIMEOUT, c.readTimeout);
  setTimeout(mysql, MYSQL_OPT_WRITE_TIMEOUT, c.writeTimeout);
  SetTLSOptions(mysql, c);
  return mysql;
}

std::string address(const Config& c) {
  if (c.unixSocket) return fmt::format("unix {}", c.socketPath);
  return "tcp " + platform::net::JoinHostPort(c.host, c.port);
}

// What keeps the server at c's address from answering, after Connector/C
// failed with number having waited that long; empty when not known.
std::string reasonOf(unsigned number, const Config& c, Clock::duration waited) {
  const bool unreachable =
      number == CR_CONNECTION_ERROR || number == CR_CONN_HOST_ERROR || number == CR_UNKNOWN_HOST;
  const unsigned limit = wholeSeconds(c.connectTimeout);
  if (limit > 0 && (unreachable || number == CR_SERVER_LOST) &&
      waited >= std::chrono::seconds(limit)) {
    return fmt::format("no answer within the connect time-out of {}s", limit);
  }
  return unreachable ? WhyUnreachable(c, std::chrono::seconds(limit)) : std::string();
}

platform::Error connectFailure(MYSQL* mysql, const Config& c, Clock::duration waited) {
  const unsigned number = mysql_errno(mysql);
  if (number < CR_MIN_ERROR || number > CR_MAX_ERROR) return ConnectionError(mysql);
  const std::string reason = reasonOf(number, c, waited);
  std::string text = fmt::format("{} [{}{}{}]", mysql_error(mysql), address(c),
                                 reason.empty() ? "" : ": ", reason);
  return platform::Error(
      std::make_shared<const ServerError>(number, mysql_sqlstate(mysql), std::move(text)));
}

platform::Error noTLS(const Config& c) {
  return platform::Error(std::make_shared<const ServerError>(
      CR_SSL_CONNECTION_ERROR, "HY000",
      fmt::format("the server offers no TLS, and tls={} requires it [{}]", TLSModeName(c.tls),
                  address(c))));
}

}  // namespace

Result<std::unique_ptr<driver::Conn>> Connect(const Config& c) {
  if (Error err = CheckTLSFiles(c)) return {nullptr, err};
  MYSQL* mysql = newHandle(c);
  if (mysql == nullptr) return {nullptr, NewError("mysql: out of memory")};
  const char* host = c.unixSocket ? nullptr : c.host.c_str();
  const char* socket = c.unixSocket ? c.socketPath.c_str() : nullptr;
  const char* password = c.hasPassword ? c.password.c_str() : nullptr;
  const char* db = c.dbname.empty() ? nullptr : c.dbname.c_str();
  const Clock::time_point start = Clock::now();
  if (mysql_real_connect(mysql, host, c.user.c_str(), password, db, c.port, socket, 0) == nullptr) {
    const Clock::duration waited = Clock::now() - start;
    platform::Error err = MissingTLS(mysql, c, false) ? noTLS(c) : connectFailure(mysql, c, waited);
    mysql_close(mysql);
    return {nullptr, err};
  }
  // Found only once logged in, as the library went on in plain; the session
  // ends before it runs any statement.
  if (MissingTLS(mysql, c, true)) {
    mysql_close(mysql);
    return {nullptr, noTLS(c)};
  }
  return {std::make_unique<Conn>(mysql), platform::Error()};
}

bool AtConnectionLimit(const Error& err) {
  const auto* e = err.As<ServerError>();
  return e != nullptr &&
         (e->Number == ER_CON_COUNT_ERROR || e->Number == ER_TOO_MANY_USER_CONNECTIONS ||
          e->Number == ER_USER_LIMIT_REACHED);
}

}  // namespace platform::sql::mariadb
