#pragma once

// platform::net::testkit::internal: the testkit's own, and its tests'.

#include <netinet/in.h>

namespace platform::net::testkit::internal {

// The address 127.0.0.1:port.
sockaddr_in LoopbackAddress(int port);

// A TCP socket bound to 127.0.0.1:port (0: a port of the system's choice),
// or -1 with errno set when the port is taken or no socket can be had.
int BindLoopback(int port);

}  // namespace platform::net::testkit::internal
