#pragma once

// A stand-in for the vantor server, for demos and tests: it listens on a
// loopback port, reads 5-byte requests (type, metric identifier) one after
// the other on each connection, and lets a Handler answer each of them.
// Each connection is served on its own thread. A connection served to its
// end is closed at once, and its thread joined at the next accept, so a
// long run holds the descriptors of connected clients only, and beside
// their threads those of clients gone since the last accept. A failed
// accept (out of descriptors, say) is logged and tried again after a pause
// that grows while the failures last; only Stop ends the serving.
//
// What one client can take is bounded (Limits): connections beyond
// maxConnections are closed at once, as is one whose thread cannot start
// (out of memory or threads), each with a log entry, while the others are
// served on; and a connection that waits longer than the idle time-out for
// a request, or for the client to take an answer, is closed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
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

// Reads one request: its type byte, then the metric identifier in little
// endian. A stream that ends or fails gives its error.
[[nodiscard]] platform::Result<Request> ReadRequest(platform::io::Reader& in);

class Handler {
 public:
  virtual ~Handler() = default;
  // Writes the answer to req on out. Returns false to close the connection
  // after it. Called from the connection's thread; calls for different
  // connections may run at once.
  virtual bool Answer(const Request& req, platform::io::Writer& out) = 0;
};

struct Limits {
  // Connections served at once; one more is closed as soon as it is accepted.
  std::size_t maxConnections = 256;
  // How long a connection may wait for the next byte of a request, or for
  // the client to take the bytes of an answer, before it is closed.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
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

  // Waits until n connections in all have been served to their end (the
  // client closed its side or the handler ended it), at most limit.
  // Whether they have.
  [[nodiscard]] bool WaitServed(std::size_t n, std::chrono::milliseconds limit);

 private:
  friend platform::Result<std::unique_ptr<Server>> Start(const std::string&, Handler&, Limits);
  Server(std::unique_ptr<platform::net::Listener> listener, Handler& handler, Limits limits);
  void acceptLoop();
  // Serves conn on a thread of its own, or refuses it; mu_ held.
  void admit(std::unique_ptr<platform::net::TcpConn> conn);
  void serve(std::uint64_t id, std::unique_ptr<platform::net::TcpConn> conn);
  // The threads of connections served to their end, taken out of workers_
  // for the caller to join; mu_ held.
  std::vector<std::jthread> takeFinished();

  std::unique_ptr<platform::net::Listener> listener_;
  Handler& handler_;
  const Limits limits_;
  std::string address_;
  int port_;
  std::mutex mu_;
  std::condition_variable changed_;  // stopped_ or served_ changed
  // Guarded by mu_:
  bool stopped_ = false;
  std::size_t served_ = 0;
  std::uint64_t nextID_ = 0;
  std::map<std::uint64_t, platform::net::TcpConn*> open_;  // being served, owned by their thread
  std::map<std::uint64_t, std::jthread> workers_;
  std::vector<std::uint64_t> finished_;  // in workers_, their connection served and closed
  std::jthread acceptor_;
};

// Starts serving on address ("127.0.0.1:0" picks a free port).
[[nodiscard]] platform::Result<std::unique_ptr<Server>> Start(const std::string& address,
                                                              Handler& handler,
                                                              Limits limits = {});

}  // namespace standin
