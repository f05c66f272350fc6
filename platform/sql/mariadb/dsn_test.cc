#include "platform/sql/mariadb/dsn.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace platform::sql::mariadb {

// Shows a Config in failure messages, field by field; outside the unnamed
// namespace, so that the test library finds it through Config's.
void PrintTo(const Config& c, std::ostream* os) {
  *os << fmt::format(
      "user={:?} password={:?} hasPassword={} unix={} host={:?} port={} socket={:?} db={:?} "
      "timeout={}ns readTimeout={}ns writeTimeout={}ns tls={} tlsCA={:?} tlsCert={:?} "
      "tlsKey={:?}",
      c.user, c.password, c.hasPassword, c.unixSocket, c.host, c.port, c.socketPath, c.dbname,
      c.connectTimeout.count(), c.readTimeout.count(), c.writeTimeout.count(),
      static_cast<int>(c.tls), c.tlsCA, c.tlsCert, c.tlsKey);
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// The password of every failing case, which no error may repeat.
constexpr const char* samplePassword = "s3cret-pw";

// Every field spelled out, rather than left to Config's defaults, so that
// the defaults themselves are checked.
Config tcpConfig(std::string user, std::string host, std::uint16_t port, std::string dbname) {
  Config c;
  c.user = std::move(user);
  c.password.clear();
  c.hasPassword = false;
  c.unixSocket = false;
  c.host = std::move(host);
  c.port = port;
  c.socketPath.clear();
  c.dbname = std::move(dbname);
  c.connectTimeout = 30s;
  c.readTimeout = 0s;
  c.writeTimeout = 0s;
  c.tls = TLSMode::Off;
  c.tlsCA.clear();
  c.tlsCert.clear();
  c.tlsKey.clear();
  return c;
}

Config unixConfig(std::string user, std::string path, std::string dbname) {
  // A unix(path) address leaves the host and port as they were, so the expected values are
  // whatever Config starts with. The TCP cases are the ones that pin those two defaults to
  // literals.
  Config c = tcpConfig(std::move(user), Config().host, Config().port, std::move(dbname));
  c.unixSocket = true;
  c.socketPath = std::move(path);
  return c;
}

// Sets hasPassword even for an empty password, since the colon alone decides it: "alice:@" must
// give an empty password with hasPassword true, while "alice@" must leave it false.
Config withPassword(Config c, std::string password) {
  c.password = std::move(password);
  c.hasPassword = true;
  return c;
}

// Replaces all three timeouts, so a case has to repeat the default of each one its setting doesn't
// name: "?readTimeout=1.5h" expects 30s, 90min, 0s.
Config withTimeouts(Config c, nanoseconds connect, nanoseconds read, nanoseconds write) {
  c.connectTimeout = connect;
  c.readTimeout = read;
  c.writeTimeout = write;
  return c;
}

Config withTLS(Config c, TLSMode mode, std::string ca = "", std::string cert = "",
                std::string key = "") {
  c.tls = mode;
  c.tlsCA = std::move(ca);
  c.tlsCert = std::move(cert);
  c.tlsKey = std::move(key);
  return c;
}

// An empty err marks a setting that must parse. When err is set, want is ignored and the cases
// pass {} for it.
struct DsnCase {
  const char* dsn = nullptr;
  Config want{};      // when err is empty
  std::string err{};  // the whole error text
};

// Names the case in failure messages.
void PrintTo(const DsnCase& c, std::ostream* os) { *os << c.dsn; }

class DsnTest : public ::testing::TestWithParam<DsnCase> {};

TEST_P(DsnTest, Parses) {
  const DsnCase& c = GetParam();
  auto [config, err] = ParseDSN(c.dsn);
  if (c.err.empty()) {
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(config, c.want);
    return;
  }
  EXPECT_EQ(err.Text(), c.err);
  ASSERT_THAT(c.dsn, HasSubstr(samplePassword));  // else the next check proves nothing
  EXPECT_THAT(err.Text(), Not(HasSubstr(samplePassword)));
  EXPECT_EQ(config, Config{});
}

// Every refusal ends in the form a setting takes.
std::string invalidText(const char* why) {
  return fmt::format(
      "mysql: invalid connection setting: {} (expected user[:password]@tcp(host:port)/dbname)", why);
}

const std::string badPort = invalidText("the port must be a number from 1 to 65535");
const std::string badAddress = invalidText("the address must be tcp(host:port) or unix(path)");
const std::string noSlash = invalidText("missing '/' before the database name");
const std::string noUser = invalidText("no user name before '@'");
std::string badDuration(const char* key) {
  return invalidText(
      fmt::format("the value of {} must be a duration such as 30s or 1m30s", key).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DsnTest,
    ::testing::Values(
        DsnCase{"alice:pw@tcp(db.example:3307)/ledra",
                withPassword(tcpConfig("alice", "db.example", 3307, "ledra"), "pw")},
        DsnCase{"alice@/ledra", tcpConfig("alice", "127.0.0.1", 3306, "ledra")},
        DsnCase{"alice@tcp/ledra", tcpConfig("alice", "127.0.0.1", 3306, "ledra")},
        DsnCase{"alice@tcp(db.example)/ledra", tcpConfig("alice", "db.example", 3306, "ledra")},
        DsnCase{"alice@unix(/run/mysqld/mysqld.sock)/ledra",
                unixConfig("alice", "/run/mysqld/mysqld.sock", "ledra")},
        DsnCase{"alice@tcp([::1]:3307)/ledra", tcpConfig("alice", "::1", 3307, "ledra")},
        DsnCase{"alice@tcp([fe80::1])/ledra", tcpConfig("alice", "fe80::1", 3306, "ledra")},
        DsnCase{"alice:p:w@x/y@tcp(h:1)/ledra",
                withPassword(tcpConfig("alice", "h", 1, "ledra"), "p:w@x/y")},
        DsnCase{"alice:why?not@tcp(h:1)/ledra",
                withPassword(tcpConfig("alice", "h", 1, "ledra"), "why?not")},
        DsnCase{"alice:@tcp(h:65535)/ledra", withPassword(tcpConfig("alice", "h", 65535, "ledra"), "")},
        DsnCase{"alice@tcp(h:3307)/", tcpConfig("alice", "h", 3307, "")},
        DsnCase{"alice@unix(/path/with/slashes.sock)/",
                unixConfig("alice", "/path/with/slashes.sock", "")},

        // What a file adds at the end of its line is not part of the setting.
        DsnCase{"alice:pw@tcp(h:3307)/ledra\r\n",
                withPassword(tcpConfig("alice", "h", 3307, "ledra"), "pw")},
        DsnCase{"alice@tcp(h:3307)/ledra?timeout=5s \t\r\n \n",
                withTimeouts(tcpConfig("alice", "h", 3307, "ledra"), 5s, 0s, 0s)},
        DsnCase{"alice: pw \r@tcp(h:3307)/ledra \r", withPassword(tcpConfig("alice", "h", 3307, "ledra"), " pw \r")},

        DsnCase{"alice:s3cret-pw@tcp(h:3307)", {}, noSlash},
        // No user name: the client library would log in as whoever runs the
        // program.
        DsnCase{":s3cret-pw@tcp(h:3307)/ledra", {}, noUser},
        DsnCase{"@tcp(h:3307)/s3cret-pw", {}, noUser},
        DsnCase{"tcp(h:3307)/s3cret-pw", {}, noUser},
        DsnCase{"/s3cret-pw\r\n", {}, noUser},
        // The only '/' is the socket path's.
        DsnCase{"alice:s3cret-pw@unix(/path/to/db.sock)", {}, noSlash},
        DsnCase{"alice:s3cret-pw@udp(h:3307)/ledra", {}, badAddress},
        DsnCase{"alice:s3cret-pw/ledra", {}, badAddress},  // the '@' forgotten
        DsnCase{"alice:s3cret-pw@tcp(h:0)/ledra", {}, badPort},
        DsnCase{"alice:s3cret-pw@tcp(h:65536)/ledra", {}, badPort},
        DsnCase{"alice:s3cret-pw@tcp(h:x)/ledra", {}, badPort},
        DsnCase{"alice:s3cret-pw@tcp(h:33x)/ledra", {}, badPort},
        DsnCase{"alice:s3cret-pw@tcp(h:)/ledra", {}, badPort},
        DsnCase{"alice:s3cret-pw@tcp(h:-1)/ledra", {}, badPort},
        DsnCase{"alice:s3cret-pw@tcp([::1]:)/ledra", {}, badPort},
        DsnCase{"alice:s3cret-pw@tcp([::1]:0)/ledra", {}, badPort},
        DsnCase{"alice:s3cret-pw@tcp(h:3307/ledra", {}, badAddress},
        DsnCase{"alice:s3cret-pw@unix(/path/to/db.sock/ledra", {}, badAddress},
        DsnCase{"alice:s3cret-pw@tcp([::1:3307)/ledra", {}, invalidText("unclosed '[' in the address")},
        DsnCase{"alice:s3cret-pw@tcp([::1]x)/ledra",
                {},
                invalidText("unexpected text after the IPv6 address")},
        DsnCase{
            "alice:s3cret-pw@tcp(::1)/ledra", {}, invalidText("an IPv6 address must be in brackets")},
        DsnCase{"alice:s3cret-pw@unix()/ledra", {}, invalidText("unix() needs the socket's path")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?loc=Europe/Paris",
                {},
                invalidText("unknown parameter \"loc\"")}));

// The parameters after '?', and what each does to the setting.
INSTANTIATE_TEST_SUITE_P(
    Parameters, DsnTest,
    ::testing::Values(
        DsnCase{"alice:pw@tcp(h:3307)/ledra?timeout=5s",
                withTimeouts(withPassword(tcpConfig("alice", "h", 3307, "ledra"), "pw"), 5s, 0s, 0s)},
        DsnCase{"alice@tcp(h:3307)/ledra?timeout=1m30s&readTimeout=10m&writeTimeout=500ms",
                withTimeouts(tcpConfig("alice", "h", 3307, "ledra"), 90s, 10min, 1s)},
        DsnCase{"alice@tcp(h:3307)/ledra?readTimeout=1.5h",
                withTimeouts(tcpConfig("alice", "h", 3307, "ledra"), 30s, 90min, 0s)},
        DsnCase{"alice@tcp(h:3307)/ledra?writeTimeout=250us&timeout=0",
                withTimeouts(tcpConfig("alice", "h", 3307, "ledra"), 0s, 0s, 1s)},
        // The password's '?' is not the start of the parameters.
        DsnCase{"alice:why?not@tcp(h:1)/ledra?timeout=2s",
                withTimeouts(withPassword(tcpConfig("alice", "h", 1, "ledra"), "why?not"), 2s, 0s, 0s)},
        DsnCase{"alice:a?b=c&d@tcp(h:1)/ledra",
                withPassword(tcpConfig("alice", "h", 1, "ledra"), "a?b=c&d")},
        DsnCase{"alice@/ledra?timeout=3s",
                withTimeouts(tcpConfig("alice", "127.0.0.1", 3306, "ledra"), 3s, 0s, 0s)},
        DsnCase{"alice@tcp(h:3307)/?timeout=3s",
                withTimeouts(tcpConfig("alice", "h", 3307, ""), 3s, 0s, 0s)},
        DsnCase{"alice@unix(/run/my.sock)/ledra?readTimeout=1s",
                withTimeouts(unixConfig("alice", "/run/my.sock", "ledra"), 30s, 1s, 0s)},
        // Whole seconds rounded up: a positive span never becomes none.
        DsnCase{"alice@tcp(h:3307)/ledra?readTimeout=0.5ns&writeTimeout=1ns&timeout=1.5s",
                withTimeouts(tcpConfig("alice", "h", 3307, "ledra"), 2s, 1s, 1s)},
        DsnCase{"alice@tcp(h:3307)/ledra?timeout=0.0000000001s&readTimeout=999999999ns",
                withTimeouts(tcpConfig("alice", "h", 3307, "ledra"), 1s, 1s, 0s)},
        DsnCase{"alice@tcp(h:3307)/ledra?writeTimeout=0.000s&readTimeout=2562047h47m16.8s",
                withTimeouts(tcpConfig("alice", "h", 3307, "ledra"), 30s, 9'223'372'036s, 0s)},
        DsnCase{"alice@tcp(h:3307)/ledra?", tcpConfig("alice", "h", 3307, "ledra")},
        DsnCase{"alice@tcp(h:3307)/ledra?&timeout=4s&&",
                withTimeouts(tcpConfig("alice", "h", 3307, "ledra"), 4s, 0s, 0s)},

        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?Timeout=5s",
                {},
                invalidText("unknown parameter \"Timeout\"")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?=5s", {}, invalidText("unknown parameter \"\"")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?timeout",
                {},
                invalidText("parameter timeout has no value")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?timeout=", {}, badDuration("timeout")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?timeout=5", {}, badDuration("timeout")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?timeout=5x", {}, badDuration("timeout")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?timeout=5 s", {}, badDuration("timeout")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?timeout=1e3s", {}, badDuration("timeout")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?readTimeout=-5s", {}, badDuration("readTimeout")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?timeout=-0.5ns", {}, badDuration("timeout")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?writeTimeout=9999999h",
                {},
                badDuration("writeTimeout")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?timeout=1s&timeout=2s",
                {},
                invalidText("parameter timeout given twice")},
        // A malformed address is told before any parameter.
        DsnCase{"alice:s3cret-pw@tcp(h:0)/ledra?bogus=1", {}, badPort},
        // With the '@' forgotten, what follows the '?' may be the password's
        // end: it is never named as a key.
        DsnCase{"alice:x?s3cret-pw/ledra", {}, noSlash},
        DsnCase{"alice:x?s3cret-pw=1/ledra", {}, noSlash}));

// The TLS parameters, alone and together.
const Config tcpH = tcpConfig("alice", "h", 3307, "ledra");

INSTANTIATE_TEST_SUITE_P(
    TLSParameters, DsnTest,
    ::testing::Values(
        DsnCase{"alice@tcp(h:3307)/ledra?tls=true", withTLS(tcpH, TLSMode::Verify)},
        DsnCase{"alice@tcp(h:3307)/ledra?tls=skip-verify", withTLS(tcpH, TLSMode::SkipVerify)},
        DsnCase{"alice@tcp(h:3307)/ledra?tls=preferred", withTLS(tcpH, TLSMode::Preferred)},
        DsnCase{"alice@tcp(h:3307)/ledra?tls=false", withTLS(tcpH, TLSMode::Off)},
        DsnCase{"alice:pw@tcp(h:3307)/ledra?timeout=5s&tls=true&tlsCA=/etc/ca.pem"
                "&tlsCert=c.pem&tlsKey=k.pem",
                withTLS(withTimeouts(withPassword(tcpH, "pw"), 5s, 0s, 0s), TLSMode::Verify,
                        "/etc/ca.pem", "c.pem", "k.pem")},
        // Without tls, files mean a verified TLS.
        DsnCase{"alice@tcp(h:3307)/ledra?tlsCA=ca.pem", withTLS(tcpH, TLSMode::Verify, "ca.pem")},
        DsnCase{"alice@tcp(h:3307)/ledra?tlsKey=k.pem&tlsCert=c.pem",
                withTLS(tcpH, TLSMode::Verify, "", "c.pem", "k.pem")},
        DsnCase{"alice@tcp(h:3307)/ledra?tls=skip-verify&tlsCert=c.pem&tlsKey=k.pem",
                withTLS(tcpH, TLSMode::SkipVerify, "", "c.pem", "k.pem")},
        DsnCase{"alice@tcp(h:3307)/ledra?tlsCert=c.pem&tlsKey=k.pem&tls=preferred",
                withTLS(tcpH, TLSMode::Preferred, "", "c.pem", "k.pem")},
        // A path runs to the next '&', '=' and '?' in it.
        DsnCase{"alice@tcp(h:3307)/ledra?tlsCA=/a=b?c.pem",
                withTLS(tcpH, TLSMode::Verify, "/a=b?c.pem")},

        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tls=TRUE",
                {},
                invalidText("the value of tls must be true, skip-verify, preferred or false")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tls=",
                {},
                invalidText("the value of tls must be true, skip-verify, preferred or false")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tls", {}, invalidText("parameter tls has no value")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tlsCert=&tlsKey=k.pem",
                {},
                invalidText("the value of tlsCert must be the path of a file")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tls=true&tls=false",
                {},
                invalidText("parameter tls given twice")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tlsCA=a.pem&tlsCA=b.pem",
                {},
                invalidText("parameter tlsCA given twice")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?TLS=true", {}, invalidText("unknown parameter \"TLS\"")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tlsCert=c.pem",
                {},
                invalidText("parameter tlsCert needs tlsKey")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tls=true&tlsKey=k.pem",
                {},
                invalidText("parameter tlsKey needs tlsCert")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tls=skip-verify&tlsCA=ca.pem",
                {},
                invalidText("parameter tlsCA asks for verification: it does not go with "
                            "tls=skip-verify")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tlsCA=ca.pem&tls=preferred",
                {},
                invalidText("parameter tlsCA asks for verification: it does not go with "
                            "tls=preferred")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tls=false&tlsCA=ca.pem",
                {},
                invalidText("parameter tlsCA asks for verification: it does not go with tls=false")},
        DsnCase{"alice:s3cret-pw@tcp(h:3307)/ledra?tls=false&tlsCert=c.pem&tlsKey=k.pem",
                {},
                invalidText("parameters tlsCert and tlsKey need TLS: they do not go with tls=false")},
        // A socket is local: not even tls=false.
        DsnCase{"alice:s3cret-pw@unix(/run/my.sock)/ledra?timeout=1s&tls=false",
                {},
                invalidText("parameter tls does not go with unix(path)")},
        DsnCase{"alice:s3cret-pw@unix(/run/my.sock)/ledra?tlsKey=k.pem",
                {},
                invalidText("parameter tlsKey does not go with unix(path)")}));

}  // namespace
}  // namespace platform::sql::mariadb
