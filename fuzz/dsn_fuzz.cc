// The MySQL connection setting. Any text: a refused one says what is wrong
// in one of the parser's own phrases, so nothing of the setting (its password
// above all) shows in the message. A setting written from parts (user,
// password, address, database) reads back as those parts.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>
#include <string_view>

#include "fuzz/broken.h"
#include "platform/sql/mariadb/dsn.h"

namespace {

using fuzz::Broken;
using platform::sql::mariadb::Config;
using platform::sql::mariadb::ParseDSN;

void CheckRefusal(const platform::Error& err) {
  static constexpr std::string_view head = "mysql: invalid connection setting: ";
  static constexpr std::array<std::string_view, 7> reasons = {
      "parameters after '?' are not supported",
      "missing '/' before the database name",
      "unclosed '[' in the address",
      "unexpected text after the IPv6 address",
      "an IPv6 address must be in brackets",
      "the port must be a number from 1 to 65535",
      "the address must be tcp(host:port) or unix(path)",
  };
  const std::string text = err.Text();
  if (text == std::string(head) + "unix() needs the socket's path") return;
  for (std::string_view r : reasons) {
    if (text == std::string(head) + std::string(r)) return;
  }
  Broken("a refusal not in the parser's own words: " + text);
}

std::string Without(std::string s, std::string_view banned) {
  std::erase_if(s, [&](char c) { return banned.find(c) != std::string_view::npos; });
  return s;
}

void CheckParts(FuzzedDataProvider& fdp) {
  Config want;
  want.user = Without(fdp.ConsumeRandomLengthString(24), ":/@?");
  want.hasPassword = fdp.ConsumeBool();
  if (want.hasPassword) want.password = fdp.ConsumeRandomLengthString(24);
  want.dbname = Without(fdp.ConsumeRandomLengthString(24), "/)@?");
  const int form = fdp.ConsumeIntegralInRange(0, 3);
  std::string address;
  if (form == 1) {
    want.host = Without(fdp.ConsumeRandomLengthString(24), ":()/@?[");
    want.port = fdp.ConsumeIntegralInRange<std::uint16_t>(1, 65535);
    if (want.host.empty()) want.host = "127.0.0.1";
    address = "tcp(" + want.host + ":" + std::to_string(want.port) + ")";
  } else if (form == 2) {
    want.unixSocket = true;
    want.socketPath = "/" + Without(fdp.ConsumeRandomLengthString(40), ")@?");
    address = "unix(" + want.socketPath + ")";
  } else if (form == 3) {
    address = "tcp";
  }
  std::string dsn;
  if (!want.user.empty() || want.hasPassword) {
    dsn = want.user + (want.hasPassword ? ":" + want.password : "") + "@";
  }
  dsn += address + "/" + want.dbname;
  auto [got, err] = ParseDSN(dsn);
  if (err) Broken("a well-formed setting refused: " + err.Text());
  if (got.user != want.user || got.password != want.password ||
      got.hasPassword != want.hasPassword || got.unixSocket != want.unixSocket ||
      got.host != want.host || got.port != want.port || got.socketPath != want.socketPath ||
      got.dbname != want.dbname) {
    Broken("a setting that does not read back as its parts");
  }
}

}  // namespace

// The first byte chooses: a setting written from parts, or the input as it is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 'P') {
    FuzzedDataProvider fdp(data + 1, size - 1);
    CheckParts(fdp);
    return 0;
  }
  auto [c, err] = ParseDSN(std::string_view(reinterpret_cast<const char*>(data), size));
  if (err) {
    CheckRefusal(err);
    return 0;
  }
  if (!c.hasPassword && !c.password.empty()) Broken("a password without one given");
  if (c.unixSocket == c.socketPath.empty())
    Broken("a socket path without unix(), or unix() without one");
  if (c.port == 0) Broken("port 0");
  return 0;
}
