#include "platform/net/testkit/loopback_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/net/address.h"
#include "platform/net/testkit/ports.h"

namespace platform::net::testkit {

LoopbackSocket::LoopbackSocket() : fd_(internal::BindLoopback(0)) {
  if (fd_ >= 0) port_ = SocketPort(fd_);
  if (port_ == 0) ADD_FAILURE() << "binding a loopback socket: " << SystemErrorText(errno);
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
