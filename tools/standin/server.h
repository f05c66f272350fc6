#pragma once

// A stand-in for the vantor server, for demos and tests: it listens on a
// loopback port, reads 5-byte requests (type, metric identifier) one after
// the other on each connection, and lets a Handler answer each of them.
// Each connection is served on its own thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/io/stream.h"
#include "platform/net/listener.h"

namespace standin {

struct Request {
  std::uint8_t type = 0;
  std::uint32_t metricID = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Writes the answer to req on out. Returns false to close the connection
  // after it. Called from the connection's thread; calls for different
  // connections may run at once.
  virtual bool Answer(const Request& req, platform::io::Writer& out) = 0;
};

class Server {
 public:
  // Stops the server: refuses new connections, closes open ones and joins
  // every thread. The handler must outlive the server.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound "host:port", ready for client::Connect.
  const std::string& Address() const { return address_; }
  int Port() const { return port_; }

  // Stops as the destructor does; safe to call twice.
  void Stop();

 private:
  friend platform::Result<std::unique_ptr<Server>> Start(const std::string&, Handler&);
  Server(std::unique_ptr<platform::net::Listener> listener, Handler& handler);
  void acceptLoop();
  void serve(platform::net::TcpConn& conn);

  std::unique_ptr<platform::net::Listener> listener_;
  Handler& handler_;
  std::string address_;
  int port_;
  std::mutex mu_;
  bool stopped_ = false;
  std::vector<std::unique_ptr<platform::net::TcpConn>> conns_;  // guarded by mu_
  std::vector<std::jthread> workers_;                           // guarded by mu_
  std::jthread acceptor_;
};

// Starts serving on address ("127.0.0.1:0" picks a free port).
[[nodiscard]] platform::Result<std::unique_ptr<Server>> Start(const std::string& address,
                                                              Handler& handler);

}  // namespace standin
