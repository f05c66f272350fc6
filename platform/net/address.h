#pragma once

#include <netdb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::net {

struct HostPort;

// The addresses getaddrinfo gives for a stream socket, freed on destruction.
struct FreeAddrInfo {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, FreeAddrInfo>;

// The number of a port written in decimal digits alone (no sign, no blank, no
// service name), from 1 to 65535; 0 as well when anyPort, for a listener
// that lets the system choose. Error: invalid port "<p>": <why>, the port
// quoted so that blanks and control characters show.
[[nodiscard]] Result<std::uint16_t> ParsePort(std::string_view port, bool anyPort);

// Resolves hp for a stream socket. An empty host is the local machine
// (loopback) for a client, every local address for a listener (passive),
// which alone takes port 0. The port is checked by ParsePort and never looked
// up as a service. Errors: ParsePort's, "lookup <host>: <cause>".
[[nodiscard]] Result<AddressList> Resolve(const HostPort& hp, bool passive);

// "host:port" ("[v6]:port") of a socket's own end, or of its peer's; "?" when unknown.
std::string SocketAddress(int fd, bool peer);

}  // namespace platform::net
