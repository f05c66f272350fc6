#include "platform/sql/mariadb/dsn.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

#include "platform/net/address.h"
#include "platform/sql/mariadb/dsn_tls.h"
#include "platform/text/duration.h"
#include "platform/text/quote.h"
#include "platform/text/split.h"

namespace platform::sql::mariadb {
namespace {

constexpr std::string_view badPort = "the port must be a number from 1 to 65535";
constexpr std::string_view form = "user[:password]@tcp(host:port)/dbname";

// Every refusal shows the form a setting takes, never the setting itself.
Error invalid(std::string_view why) {
  return Errorf("mysql: invalid connection setting: {} (expected {})", why, form);
}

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

// The setting's own words for an address SplitHostPort refuses, which quote
// none of it.
std::string_view addressProblem(net::AddressFault fault) {
  switch (fault) {
    case net::AddressFault::MissingPort:
      return badPort;
    case net::AddressFault::UnclosedBracket:
      return "unclosed '[' in the address";
    case net::AddressFault::TextAfterBracket:
      return "unexpected text after the IPv6 address";
    case net::AddressFault::UnbracketedColons:
      return "an IPv6 address must be in brackets";
  }
  return "malformed address";
}

// "host", "host:port", "[v6]" or "[v6]:port"; an empty host or a missing
// port keeps the default.
Error parseHostPort(std::string_view addr, Config& c) {
  auto [hp, err] = net::SplitHostPort(addr, {.portOptional = true});
  if (err) return invalid(addressProblem(err.As<net::AddressError>()->Fault));
  if (!hp.host.empty()) c.host = hp.host;
  if (hp.port.empty()) return Error();
  // Not ParsePort's text, which quotes the port: an error about the setting
  // quotes none of it.
  auto [value, portErr] = net::ParsePort(hp.port, false);
  if (portErr) return invalid(badPort);
  c.port = value;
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

// The driver counts its time-outs in whole seconds: a positive duration
// waits at least one, never none.
std::chrono::nanoseconds inWholeSeconds(std::chrono::nanoseconds d) {
  using std::chrono::seconds;
  // Near the end of the range the second above is past what nanoseconds
  // hold; such a span is far beyond any time-out the driver keeps.
  const seconds most = std::chrono::floor<seconds>(std::chrono::nanoseconds::max());
  return std::min(std::chrono::ceil<seconds>(d), most);
}

template <std::chrono::nanoseconds Config::*field>
std::string setDuration(std::string_view key, std::string_view value, Config& c) {
  auto d = text::ParseDuration(value);
  if (!d || d->count() < 0) {
    return fmt::format("the value of {} must be a duration such as 30s or 1m30s", key);
  }
  c.*field = inWholeSeconds(*d);
  return "";
}

// A parameter: its key, and the parser that takes its value into its field
// of a Config, saying what is wrong with the value or nothing.
struct param {
  std::string_view key;
  std::string (*set)(std::string_view key, std::string_view value, Config& c);
};

// Every parameter a setting may give; dsn.h tells what each means.
constexpr std::array<param, 7> params = {{
    {"timeout", setDuration<&Config::connectTimeout>},
    {"readTimeout", setDuration<&Config::readTimeout>},
    {"writeTimeout", setDuration<&Config::writeTimeout>},
    {"tls", SetTLSMode},
    {"tlsCA", SetTLSFile<&Config::tlsCA>},
    {"tlsCert", SetTLSFile<&Config::tlsCert>},
    {"tlsKey", SetTLSFile<&Config::tlsKey>},
}};

const param* paramNamed(std::string_view key) {
  auto it = std::ranges::find(params, key, &param::key);
  return it == params.end() ? nullptr : &*it;
}

Error parseParams(std::string_view paramText, Config& c) {
  std::set<std::string_view> seen;
  for (std::string_view given : text::Split(paramText, '&')) {
    if (given.empty()) continue;  // "?" alone, or "&&"
    auto eq = given.find('=');
    std::string_view key = given.substr(0, eq);
    const param* p = paramNamed(key);
    if (p == nullptr) return invalid(fmt::format("unknown parameter {}", text::Quote(key)));
    if (eq == std::string_view::npos) return invalid(fmt::format("parameter {} has no value", key));
    if (!seen.insert(key).second) return invalid(fmt::format("parameter {} given twice", key));
    if (std::string why = p->set(key, given.substr(eq + 1), c); !why.empty()) return invalid(why);
  }
  if (std::string why = FinishTLS(c, seen.contains("tls")); !why.empty()) return invalid(why);
  return Error();
}

// Everything before the parameters: credentials, address and database.
Error parseLocation(std::string_view dsn, Config& c) {
  auto slash = dsn.rfind('/');
  // The slash of the database name comes after the address, which may hold
  // slashes itself (a socket path): it is the last one outside parentheses.
  if (slash == std::string_view::npos || dsn.find(')', slash) != std::string_view::npos) {
    return invalid("missing '/' before the database name");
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
  if (Error err = parseNetwork(head, c)) return err;
  // Without one the client library would log in as the user running the
  // program, which no setting asked for.
  if (c.user.empty()) return invalid("no user name before '@'");
  return Error();
}

}  // namespace

Result<Config> ParseDSN(std::string_view dsn) {
  Config c;
  // A setting read from a file may end in its line end (CR LF too), and no
  // database name ends in a blank.
  while (!dsn.empty() && std::string_view(" \t\r\n").find(dsn.back()) != std::string_view::npos) {
    dsn.remove_suffix(1);
  }
  // The parameters follow the database name; the credentials before the
  // last '@' may hold a '?' themselves.
  std::string_view params;
  auto at = dsn.rfind('@');
  if (auto q = dsn.find('?', at == std::string_view::npos ? 0 : at);
      q != std::string_view::npos) {
    params = dsn.substr(q + 1);
    dsn = dsn.substr(0, q);
  }
  // The parameters are read last: while the rest is malformed, what follows
  // a '?' may be the end of a password whose '@' was forgotten, and the
  // error of a parameter names its key.
  if (Error err = parseLocation(dsn, c)) return {Config(), err};
  if (Error err = parseParams(params, c)) return {Config(), err};
  return {std::move(c), Error()};
}

}  // namespace platform::sql::mariadb
