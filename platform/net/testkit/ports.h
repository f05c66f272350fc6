#pragma once

// platform::net::testkit::internal: the testkit's own, and its tests'.

#include <netinet/in.h>

#include <filesystem>

namespace platform::net::testkit::internal {

// The address 127.0.0.1:port.
sockaddr_in LoopbackAddress(int port);

// A TCP socket bound to 127.0.0.1:port (0: a port of the system's choice),
// or -1 with errno set when the port is taken or no socket can be had.
int BindLoopback(int port);

// Claims on port numbers, shared by every process on the machine that uses
// the testkit: a claim is a lock on the port's byte of ClaimFile, held by
// the process that made it until it ends (or releases it). A port given to
// one test is so never given to another that runs meanwhile, however long
// its server takes to bind it. Where the file cannot be opened, claims
// reach only as far as the process. Not safe from two threads at once.
std::filesystem::path ClaimFile();
// Whether port is now claimed for this process; false when this process or
// another one holds it already.
bool Claim(int port);
void Release(int port);

}  // namespace platform::net::testkit::internal
