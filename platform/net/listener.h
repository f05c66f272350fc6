#pragma once

// A TCP listening socket, for servers and test equipment.

#include <memory>
#include <string_view>

#include "platform/error.h"
#include "platform/net/tcp.h"

namespace platform::net {

class Listener {
 public:
  explicit Listener(int fd) : fd_(fd) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Waits for the next connection. A failure ("accept: too many open
  // files") leaves the listener as it was, so a server may try again; after
  // Shutdown every call fails at once.
  [[nodiscard]] Result<std::unique_ptr<TcpConn>> Accept();

  // Wakes a pending Accept and refuses further ones; safe from another thread.
  void Shutdown();

  // The bound "host:port", with the port the system chose for port 0.
  std::string Address() const;
  int Port() const;

 private:
  int fd_;
};

// Listens on address ("host:port"; an empty host means all local addresses).
// The port is decimal digits alone, 0 to 65535; 0 lets the system choose one.
[[nodiscard]] Result<std::unique_ptr<Listener>> Listen(std::string_view address);

}  // namespace platform::net
