#pragma once

#include <netdb.h>

#include <memory>
#include <string>

#include "platform/error.h"

namespace platform::net {

struct HostPort;

// The addresses getaddrinfo gives for a stream socket, freed on destruction.
struct FreeAddrInfo {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, FreeAddrInfo>;

// Resolves hp for a stream socket. An empty host is the local machine
// (loopback) for a client, every local address for a listener (passive).
// A numeric port must lie in 0..65535; a name is looked up as a service.
// Errors: "invalid port <p>", "unknown port <p>", "lookup <host>: <cause>".
[[nodiscard]] Result<AddressList> Resolve(const HostPort& hp, bool passive);

// "host:port" ("[v6]:port") of a socket's own end, or of its peer's; "?" when unknown.
std::string SocketAddress(int fd, bool peer);

}  // namespace platform::net
