/*
 * Binds one socket to a loopback port the system chooses, reads that port back for Address, and
 * keeps the descriptor until the destructor closes it.
 */
#include "platform/net/testkit/loopback_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/net/testkit/ports.h"

namespace platform::net::testkit {

LoopbackSocket::LoopbackSocket() : fd_(internal::BindLoopback(0)) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // If only getsockname fails, fd_ stays open for the destructor to close and port_ stays 0.
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ADD_FAILURE() << "binding a loopback socket: " << SystemErrorText(errno);
    return;
  }
  port_ = ntohs(sa.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void LoopbackSocket::Listen(int backlog) {
  EXPECT_EQ(::listen(fd_, backlog), 0)
      << "listening on " << Address() << ": " << SystemErrorText(errno);
}

std::string LoopbackSocket::Address() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace platform::net::testkit
