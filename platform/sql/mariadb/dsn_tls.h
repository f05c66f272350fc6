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

// Whether key is one of the TLS parameters.
bool IsTLSParam(std::string_view key);

// Takes the value of the TLS parameter key into c, whose address is read
// already; what is wrong with it, or empty.
std::string SetTLSParam(std::string_view key, std::string_view value, Config& c);

// Once every parameter is read: settles c.tls when the setting did not
// give it, and checks the TLS parameters against each other; what is
// wrong, or empty.
std::string FinishTLS(Config& c, bool tlsGiven);

}  // namespace platform::sql::mariadb
