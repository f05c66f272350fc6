#pragma once

// A TCP socket bound to 127.0.0.1 on a port the system chooses, and held
// for the object's life, so that nothing else can take the port meanwhile:
// connecting there is refused until Listen; after it, the system completes
// a connection that no one need accept or answer. Test equipment: a
// failure fails the current test.

#include <string>

namespace platform::net::testkit {

class LoopbackSocket {
 public:
  LoopbackSocket();
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // Starts listening, with room for backlog connections not yet accepted.
  void Listen(int backlog = 8);

  int Fd() const { return fd_; }
  int Port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string Address() const;

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace platform::net::testkit
