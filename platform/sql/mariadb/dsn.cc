#include "platform/sql/mariadb/dsn.h"

#include <charconv>

namespace platform::sql::mariadb {
namespace {

Error invalid(std::string_view why) { return Errorf("mysql: invalid connection setting: {}", why); }

// The text between "name(" and the final ")" of part; false when part is
// not of that form.
bool inParens(std::string_view part, std::string_view name, std::string_view& inner) {
  if (part.size() < name.size() + 2 || part.substr(0, name.size()) != name ||
      part[name.size()] != '(' || part.back() != ')') {
    return false;
  }
  inner = part.substr(name.size() + 1, part.size() - name.size() - 2);
  return true;
}

Error parseHostPort(std::string_view addr, Config& c) {
  std::string_view host = addr;
  std::string_view port;
  bool hasPort = false;
  if (!addr.empty() && addr.front() == '[') {  // [v6 address]:port
    auto close = addr.find(']');
    if (close == std::string_view::npos) return invalid("unclosed '[' in the address");
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return invalid("unexpected text after the IPv6 address");
      port = rest.substr(1);
      hasPort = true;
    }
  } else if (auto colon = addr.rfind(':'); colon != std::string_view::npos) {
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
    hasPort = true;
    // No host name holds a ':': this is an IPv6 address whose own colons
    // would be split wrongly ("::1" read as host ":" and port 1).
    if (host.find(':') != std::string_view::npos) {
      return invalid("an IPv6 address must be in brackets");
    }
  }
  if (!host.empty()) c.host = std::string(host);
  if (!hasPort) return Error();
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    return invalid("the port must be a number from 1 to 65535");
  }
  c.port = static_cast<std::uint16_t>(value);
  return Error();
}

Error parseNetwork(std::string_view net, Config& c) {
  std::string_view inner;
  if (net.empty() || net == "tcp") return Error();
  if (inParens(net, "tcp", inner)) return parseHostPort(inner, c);
  if (inParens(net, "unix", inner)) {
    if (inner.empty()) return invalid("unix() needs the socket's path");
    c.unixSocket = true;
    c.socketPath = std::string(inner);
    return Error();
  }
  return invalid("the address must be tcp(host:port) or unix(path)");
}

}  // namespace

Result<Config> ParseDSN(std::string_view dsn) {
  Config c;
  // Parameters would follow the database name; the credentials before the
  // last '@' may hold a '?' themselves.
  auto at = dsn.rfind('@');
  if (dsn.find('?', at == std::string_view::npos ? 0 : at) != std::string_view::npos) {
    return {Config(), invalid("parameters after '?' are not supported")};
  }
  auto slash = dsn.rfind('/');
  // The slash of the database name comes after the address, which may hold
  // slashes itself (a socket path): it is the last one outside parentheses.
  if (slash == std::string_view::npos || dsn.find(')', slash) != std::string_view::npos) {
    return {Config(), invalid("missing '/' before the database name")};
  }
  c.dbname = std::string(dsn.substr(slash + 1));

  std::string_view head = dsn.substr(0, slash);
  if (auto at = head.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = head.substr(0, at);
    head = head.substr(at + 1);
    auto colon = credentials.find(':');
    c.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) {
      c.hasPassword = true;
      c.password = std::string(credentials.substr(colon + 1));
    }
  }
  if (Error err = parseNetwork(head, c)) return {Config(), err};
  return {std::move(c), Error()};
}

}  // namespace platform::sql::mariadb
