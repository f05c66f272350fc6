#pragma once

// Internal to the driver: the TLS parameters of a connection setting
// (dsn.h tells what they mean). The reasons these give quote nothing of
// the setting but a parameter's key and the keywords of tls.

#include <string>
#include <string_view>

#include "platform/sql/mariadb/dsn.h"

namespace platform::sql::mariadb {

// The value of tls that stands for mode: "true", "skip-verify"...
std::string_view TLSModeName(TLSMode mode);

// The parsers of the TLS parameters, for the table of parameters in
// dsn.cc. Each takes the value of the parameter key into c, whose address
// is read already; what is wrong with it, or empty.
std::string SetTLSMode(std::string_view key, std::string_view value, Config& c);

// What is wrong with value as the file named by key, or empty.
std::string TLSFileProblem(std::string_view key, std::string_view value, const Config& c);

template <std::string Config::*field>
std::string SetTLSFile(std::string_view key, std::string_view value, Config& c) {
  std::string why = TLSFileProblem(key, value, c);
  if (why.empty()) c.*field = std::string(value);
  return why;
}

// Once every parameter is read: settles c.tls when the setting did not
// give it, and checks the TLS parameters against each other; what is
// wrong, or empty.
std::string FinishTLS(Config& c, bool tlsGiven);

}  // namespace platform::sql::mariadb
