// The MySQL connection setting. Any text: a refused one says what is wrong
// in one of the parser's own phrases, so nothing of the setting (its password
// above all) shows in the message, but for the key of an unknown parameter,
// which comes after the credentials; an accepted one keeps the rules between
// the TLS parameters. A setting written from parts (user, password, address,
// database, time-outs, TLS mode and files) reads back as those parts, its
// time-outs rounded up to whole seconds.

#include <fmt/format.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/broken.h"
#include "platform/sql/mariadb/dsn.h"
#include "platform/text/quote.h"
#include "platform/text/split.h"

namespace {

using fuzz::Broken;
using platform::sql::mariadb::Config;
using platform::sql::mariadb::ParseDSN;
using platform::sql::mariadb::TLSMode;

// The texts of a refusal that names an unknown parameter of dsn: one per
// key after the first '?' that follows the last '@', once blanks and line
// ends at the end are dropped.
std::vector<std::string> unknownKeys(std::string_view dsn) {
  std::vector<std::string> texts;
  while (!dsn.empty() && std::string_view(" \t\r\n").find(dsn.back()) != std::string_view::npos)
    dsn.remove_suffix(1);
  auto at = dsn.rfind('@');
  auto q = dsn.find('?', at == std::string_view::npos ? 0 : at);
  if (q == std::string_view::npos) return texts;
  for (std::string_view param : platform::text::Split(dsn.substr(q + 1), '&')) {
    texts.push_back("unknown parameter " + platform::text::Quote(param.substr(0, param.find('='))));
  }
  return texts;
}

void checkRefusal(std::string_view dsn, const platform::Error& err) {
  static constexpr std::string_view head = "mysql: invalid connection setting: ";
  static constexpr std::string_view tail = " (expected user[:password]@tcp(host:port)/dbname)";
  static constexpr std::array<std::string_view, 8> reasons = {
      "missing '/' before the database name",
      "unclosed '[' in the address",
      "unexpected text after the IPv6 address",
      "an IPv6 address must be in brackets",
      "the port must be a number from 1 to 65535",
      "the address must be tcp(host:port) or unix(path)",
      "unix() needs the socket's path",
      "no user name before '@'",
  };
  const std::string text = err.Text();
  for (std::string_view r : reasons) {
    if (text == std::string(head) + std::string(r) + std::string(tail)) return;
  }
  for (const char* key : {"timeout", "readTimeout", "writeTimeout"}) {
    for (const char* form : {"parameter {} has no value", "parameter {} given twice",
                             "the value of {} must be a duration such as 30s or 1m30s"}) {
      if (text == std::string(head) + fmt::format(fmt::runtime(form), key) + std::string(tail))
        return;
    }
  }
  for (const char* key : {"tls", "tlsCA", "tlsCert", "tlsKey"}) {
    for (const char* form : {"parameter {} has no value", "parameter {} given twice",
                             "parameter {} does not go with unix(path)"}) {
      if (text == std::string(head) + fmt::format(fmt::runtime(form), key) + std::string(tail))
        return;
    }
  }
  for (const char* key : {"tlsCA", "tlsCert", "tlsKey"}) {
    if (text == std::string(head) + fmt::format("the value of {} must be the path of a file", key) +
                    std::string(tail))
      return;
  }
  static constexpr std::array<std::string_view, 7> tlsReasons = {
      "the value of tls must be true, skip-verify, preferred or false",
      "parameter tlsCert needs tlsKey",
      "parameter tlsKey needs tlsCert",
      "parameter tlsCA asks for verification: it does not go with tls=skip-verify",
      "parameter tlsCA asks for verification: it does not go with tls=preferred",
      "parameter tlsCA asks for verification: it does not go with tls=false",
      "parameters tlsCert and tlsKey need TLS: they do not go with tls=false",
  };
  for (std::string_view r : tlsReasons) {
    if (text == std::string(head) + std::string(r) + std::string(tail)) return;
  }
  for (const std::string& unknown : unknownKeys(dsn)) {
    if (text == std::string(head) + unknown + std::string(tail)) return;
  }
  Broken("a refusal not in the parser's own words: " + text);
}

std::string withoutBanned(std::string s, std::string_view banned) {
  std::erase_if(s, [&](char c) { return banned.find(c) != std::string_view::npos; });
  return s;
}

// TLS parameters for a TCP setting, chosen from fdp so that they go
// together, appended to params and put into want.
void addTLSParts(FuzzedDataProvider& fdp, Config& want, std::vector<std::string>& params) {
  static constexpr std::array<std::pair<const char*, TLSMode>, 4> modes = {{
      {"true", TLSMode::Verify},
      {"skip-verify", TLSMode::SkipVerify},
      {"preferred", TLSMode::Preferred},
      {"false", TLSMode::Off},
  }};
  const int mode = fdp.ConsumeIntegralInRange(-1, 3);  // -1: no tls parameter
  auto path = [&] {
    std::string p = withoutBanned(fdp.ConsumeRandomLengthString(30), "&@ \t\r\n");
    return p.empty() ? std::string("ca.pem") : p;
  };
  if (mode >= 0) params.push_back(std::string("tls=") + modes[mode].first);
  if ((mode == -1 || mode == 0) && fdp.ConsumeBool()) {
    want.tlsCA = path();
    params.push_back("tlsCA=" + want.tlsCA);
  }
  if (mode != 3 && fdp.ConsumeBool()) {
    want.tlsCert = path();
    want.tlsKey = path();
    params.push_back("tlsKey=" + want.tlsKey);
    params.push_back("tlsCert=" + want.tlsCert);
  }
  if (mode >= 0) {
    want.tls = modes[mode].second;
  } else {
    want.tls = want.tlsCA.empty() && want.tlsCert.empty() ? TLSMode::Off : TLSMode::Verify;
  }
}

void checkParts(FuzzedDataProvider& fdp) {
  Config want;
  want.user = "u" + withoutBanned(fdp.ConsumeRandomLengthString(24), ":/@?");
  want.hasPassword = fdp.ConsumeBool();
  if (want.hasPassword) want.password = fdp.ConsumeRandomLengthString(24);
  // Blanks and line ends at the end of a setting are dropped.
  want.dbname = withoutBanned(fdp.ConsumeRandomLengthString(24), "/)@? \t\r\n");
  const int form = fdp.ConsumeIntegralInRange(0, 3);
  std::string address;
  if (form == 1) {
    want.host = withoutBanned(fdp.ConsumeRandomLengthString(24), ":()/@?[");
    want.port = fdp.ConsumeIntegralInRange<std::uint16_t>(1, 65535);
    if (want.host.empty()) want.host = "127.0.0.1";
    address = "tcp(" + want.host + ":" + std::to_string(want.port) + ")";
  } else if (form == 2) {
    want.unixSocket = true;
    want.socketPath = "/" + withoutBanned(fdp.ConsumeRandomLengthString(40), ")@?");
    address = "unix(" + want.socketPath + ")";
  } else if (form == 3) {
    address = "tcp";
  }
  std::string dsn = want.user + (want.hasPassword ? ":" + want.password : "") + "@";
  dsn += address + "/" + want.dbname;
  std::vector<std::string> params;
  if (fdp.ConsumeBool()) {
    const auto ms = fdp.ConsumeIntegralInRange<std::int64_t>(0, 100'000'000);
    want.connectTimeout = std::chrono::ceil<std::chrono::seconds>(std::chrono::milliseconds(ms));
    want.readTimeout = std::chrono::seconds(ms % 7);
    params.push_back(fmt::format("readTimeout={}s", ms % 7));
    params.push_back(fmt::format("timeout={}ms", ms));
  }
  if (!want.unixSocket) addTLSParts(fdp, want, params);
  if (!params.empty()) dsn += "?" + fmt::format("{}", fmt::join(params, "&"));
  auto [got, err] = ParseDSN(dsn);
  if (err) Broken("a well-formed setting refused: " + err.Text());
  if (got != want) {
    Broken("a setting that does not read back as its parts");
  }
}

}  // namespace

// The first byte chooses: a setting written from parts, or the input as it is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 'P') {
    FuzzedDataProvider fdp(data + 1, size - 1);
    checkParts(fdp);
    return 0;
  }
  const std::string_view dsn(reinterpret_cast<const char*>(data), size);
  auto [c, err] = ParseDSN(dsn);
  if (err) {
    checkRefusal(dsn, err);
    return 0;
  }
  if (!c.hasPassword && !c.password.empty()) Broken("a password without one given");
  if (c.unixSocket == c.socketPath.empty())
    Broken("a socket path without unix(), or unix() without one");
  if (c.port == 0) Broken("port 0");
  if (c.user.empty()) Broken("no user name");
  for (std::chrono::nanoseconds t : {c.connectTimeout, c.readTimeout, c.writeTimeout}) {
    if (t.count() < 0) Broken("a negative time-out");
    if (t % std::chrono::seconds(1) != std::chrono::nanoseconds(0))
      Broken("a time-out that is not whole seconds");
  }
  if (c.tlsCert.empty() != c.tlsKey.empty()) Broken("a client certificate without its key");
  if (!c.tlsCA.empty() && c.tls != TLSMode::Verify) Broken("a CA file without verification");
  if (!c.tlsCert.empty() && c.tls == TLSMode::Off) Broken("a client certificate without TLS");
  if (c.unixSocket && (c.tls != TLSMode::Off || !c.tlsCA.empty() || !c.tlsCert.empty()))
    Broken("TLS on a socket");
  return 0;
}
