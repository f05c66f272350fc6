#include "platform/net/address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace platform::net {
namespace {

// The rules of each caller of SplitHostPort.
constexpr SplitRules dialRules{};  // TCP dial and listen: a port always, IPv6 in brackets
constexpr SplitRules settingRules{.portOptional = true};     // the MySQL setting's tcp(...)
constexpr SplitRules looseRules{.bracketsRequired = false};  // test and benchmark servers

struct SplitCase {
  const char* rulesName;
  SplitRules rules;
  std::string in;
  std::string host;
  std::string port;
  std::optional<AddressFault> fault;  // when refused
  std::string error;                  // the whole text, when refused
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.rulesName << " \"" << c.in << '"'; }

SplitCase forDial(std::string in, std::string host, std::string port) {
  return {"dial", dialRules, std::move(in), std::move(host), std::move(port), {}, {}};
}
SplitCase forSetting(std::string in, std::string host, std::string port) {
  return {"setting", settingRules, std::move(in), std::move(host), std::move(port), {}, {}};
}
SplitCase forLoose(std::string in, std::string host, std::string port) {
  return {"loose", looseRules, std::move(in), std::move(host), std::move(port), {}, {}};
}
SplitCase refusing(SplitCase c, AddressFault fault, std::string why) {
  c.fault = fault;
  c.error = "address " + c.in + ": " + why;
  return c;
}

const std::string noPort = "missing port in address";
const std::string colons = "too many colons in address";
const std::string unclosed = "missing ']' in address";

class SplitHostPortTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTest, Splits) {
  const SplitCase& c = GetParam();
  auto [hp, err] = SplitHostPort(c.in, c.rules);
  if (!c.fault) {
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(hp.host, c.host);
    EXPECT_EQ(hp.port, c.port);
    return;
  }
  ASSERT_TRUE(err) << "host=" << hp.host << " port=" << hp.port;
  const auto* e = err.As<AddressError>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_EQ(e->Fault, *c.fault);
  EXPECT_EQ(e->Address, c.in);
  EXPECT_EQ(err.Text(), c.error);
  EXPECT_EQ(hp.host, "");
  EXPECT_EQ(hp.port, "");
}

using F = AddressFault;

INSTANTIATE_TEST_SUITE_P(
    Table, SplitHostPortTest,
    testing::Values(
        // Taken alike by every caller.
        forDial("localhost:80", "localhost", "80"), forSetting("localhost:80", "localhost", "80"),
        forLoose("localhost:80", "localhost", "80"),
        forDial("127.0.0.1:12345", "127.0.0.1", "12345"), forDial(":12345", "", "12345"),
        forSetting(":3307", "", "3307"), forLoose(":3306", "", "3306"),
        forDial("host:http", "host", "http"),  // the port's digits are ParsePort's to check
        forDial("[::1]:80", "::1", "80"), forSetting("[::1]:80", "::1", "80"),
        forLoose("[::1]:80", "::1", "80"), forDial("[::]:0", "::", "0"),
        forDial("[fe80::1%lo]:443", "fe80::1%lo", "443"),
        forDial("[2001:db8::1]:8080", "2001:db8::1", "8080"),
        forDial("[host.name]:1", "host.name", "1"), forDial("[]:80", "", "80"),
        forDial("[a]:b:c", "a", "b:c"), forDial("a[b]:1", "a[b]", "1"),
        // A port is needed, except by the setting, which has a default.
        refusing(forDial("", "", ""), F::MissingPort, noPort), forSetting("", "", ""),
        refusing(forLoose("", "", ""), F::MissingPort, noPort),
        refusing(forDial("localhost", "", ""), F::MissingPort, noPort),
        forSetting("db.example", "db.example", ""),
        refusing(forLoose("localhost", "", ""), F::MissingPort, noPort),
        refusing(forDial("[::1]", "", ""), F::MissingPort, noPort),
        forSetting("[fe80::1]", "fe80::1", ""),
        refusing(forLoose("[::1]", "", ""), F::MissingPort, noPort),
        // A colon always asks for a port.
        refusing(forDial("localhost:", "", ""), F::MissingPort, noPort),
        refusing(forSetting("localhost:", "", ""), F::MissingPort, noPort),
        refusing(forLoose("localhost:", "", ""), F::MissingPort, noPort),
        refusing(forDial(":", "", ""), F::MissingPort, noPort),
        refusing(forSetting("[::1]:", "", ""), F::MissingPort, noPort),
        // IPv6 without brackets: refused where brackets are required, else
        // the port follows the last colon.
        refusing(forDial("::1:80", "", ""), F::UnbracketedColons, colons),
        refusing(forSetting("::1", "", ""), F::UnbracketedColons, colons),
        refusing(forDial("a:b:c", "", ""), F::UnbracketedColons, colons),
        refusing(forDial("::1:", "", ""), F::UnbracketedColons, colons),
        forLoose("::1:3306", "::1", "3306"), forLoose("a:b:c", "a:b", "c"),
        // Brackets that do not close, or text after them.
        refusing(forDial("[::1:80", "", ""), F::UnclosedBracket, unclosed),
        refusing(forSetting("[::1", "", ""), F::UnclosedBracket, unclosed),
        refusing(forLoose("[::1:80", "", ""), F::UnclosedBracket, unclosed),
        refusing(forDial("[::1]80", "", ""), F::TextAfterBracket, noPort),
        refusing(forSetting("[::1]x", "", ""), F::TextAfterBracket, noPort),
        refusing(forLoose("[::1]x:80", "", ""), F::TextAfterBracket, noPort)));

// The host and port number of a server's address, the caller's default for
// an empty host, and SplitHostPort's and ParsePort's errors as they are.
TEST(ParseEndpointTest, Table) {
  struct Case {
    std::string in;
    std::string host;
    std::uint16_t port;
    std::string error;  // when refused
  };
  const Case cases[] = {
      {"db.example:3307", "db.example", 3307, ""},
      {":3306", "127.0.0.1", 3306, ""},
      {"[::1]:80", "::1", 80, ""},
      {"::1:80", "::1", 80, ""},
      {"h:065535", "h", 65535, ""},
      {"h", "", 0, "address h: missing port in address"},
      {"[::1]x:80", "", 0, "address [::1]x:80: missing port in address"},
      {"h:0", "", 0, R"(invalid port "0": out of range 1 to 65535)"},
      {"h:+1", "", 0, R"(invalid port "+1": not a decimal number)"},
      {"h:65536", "", 0, R"(invalid port "65536": out of range 1 to 65535)"},
  };
  for (const Case& c : cases) {
    auto [ep, err] = ParseEndpoint(c.in, looseRules, "127.0.0.1");
    EXPECT_EQ(err.Text(), c.error) << c.in;
    EXPECT_EQ(ep.host, c.host) << c.in;
    EXPECT_EQ(ep.port, c.port) << c.in;
  }
}

}  // namespace
}  // namespace platform::net
