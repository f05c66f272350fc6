#pragma once

#include <string>

namespace platform::net {

// "host:port" ("[v6]:port") of a socket's own end, or of its peer's; "?" when unknown.
std::string SocketAddress(int fd, bool peer);

}  // namespace platform::net
