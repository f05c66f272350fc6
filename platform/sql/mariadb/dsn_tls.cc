#include "platform/sql/mariadb/dsn_tls.h"

#include <fmt/format.h>

#include <optional>

namespace platform::sql::mariadb {
namespace {

std::optional<TLSMode> modeNamed(std::string_view value) {
  if (value == "true") return TLSMode::Verify;
  if (value == "skip-verify") return TLSMode::SkipVerify;
  if (value == "preferred") return TLSMode::Preferred;
  if (value == "false") return TLSMode::Off;
  return std::nullopt;
}

// A socket is local: nothing on its way to encrypt, and no name to verify.
std::string onSocket(std::string_view key, const Config& c) {
  return c.unixSocket ? fmt::format("parameter {} does not go with unix(path)", key) : "";
}

}  // namespace

std::string_view TLSModeName(TLSMode mode) {
  switch (mode) {
    case TLSMode::Verify:
      return "true";
    case TLSMode::SkipVerify:
      return "skip-verify";
    case TLSMode::Preferred:
      return "preferred";
    case TLSMode::Off:
      break;
  }
  return "false";
}

std::string TLSFileProblem(std::string_view key, std::string_view value, const Config& c) {
  if (std::string why = onSocket(key, c); !why.empty()) return why;
  if (value.empty()) return fmt::format("the value of {} must be the path of a file", key);
  return "";
}

std::string SetTLSMode(std::string_view key, std::string_view value, Config& c) {
  if (std::string why = onSocket(key, c); !why.empty()) return why;
  std::optional<TLSMode> mode = modeNamed(value);
  if (!mode) return "the value of tls must be true, skip-verify, preferred or false";
  c.tls = *mode;
  return "";
}

std::string FinishTLS(Config& c, bool tlsGiven) {
  if (c.tlsCert.empty() != c.tlsKey.empty()) {
    return c.tlsKey.empty() ? "parameter tlsCert needs tlsKey" : "parameter tlsKey needs tlsCert";
  }
  const bool files = !c.tlsCA.empty() || !c.tlsCert.empty();
  // Files that ask for TLS are never left to a plain connection, nor to an
  // unverified one.
  if (!tlsGiven) c.tls = files ? TLSMode::Verify : TLSMode::Off;
  if (!c.tlsCA.empty() && c.tls != TLSMode::Verify) {
    return fmt::format("parameter tlsCA asks for verification: it does not go with tls={}",
                       TLSModeName(c.tls));
  }
  if (!c.tlsCert.empty() && c.tls == TLSMode::Off) {
    return "parameters tlsCert and tlsKey need TLS: they do not go with tls=false";
  }
  return "";
}

}  // namespace platform::sql::mariadb
