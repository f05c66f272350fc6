#pragma once

// TCP client connections: dial "host:port", then read and write as streams.
// No time-outs unless SetTimeout sets them: connecting and reading wait as
// long as the system lets them.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/io/stream.h"

namespace platform::net {

// A read or write that waited longer than the connection's time-out.
extern const Error ErrTimeout;  // "i/o timeout"

// One connected TCP socket, owned: the destructor closes it. Used by one
// thread at a time.
class TcpConn final : public io::Stream {
 public:
  explicit TcpConn(int fd);
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // One recv(2): a count of at least 1, or (0, ErrEndOfStream) when the peer
  // has closed its side, or (0, error). EINTR is retried.
  Result<std::int64_t> Read(std::span<std::uint8_t> dst) override;

  // Sends all of src; a short count comes with an error. A closed peer is an
  // error ("broken pipe"), never a SIGPIPE.
  Result<std::int64_t> Write(std::span<const std::uint8_t> src) override;

  // Bounds each wait of a later Read or Write (SO_RCVTIMEO, SO_SNDTIMEO):
  // a read that gets no byte within limit, or a write that can hand over
  // none, fails with ErrTimeout (a write with the count it handed over
  // before). A limit of zero waits without bound again.
  [[nodiscard]] Error SetTimeout(std::chrono::milliseconds limit);

  // Closes the socket; later reads and writes fail. Safe to call twice.
  void Close() override;
  bool Closed() const { return fd_ < 0; }

  // Shuts both directions down (the peer sees the end of the stream) but
  // keeps the socket open; unlike Close, safe while another thread reads.
  void Shutdown();

  // "tcp <local> -> <remote>", with " (closed)" once closed.
  std::string String() const override;

  // "host:port" of each end, as the system reports them when connected.
  const std::string& LocalAddress() const { return local_; }
  const std::string& RemoteAddress() const { return remote_; }

 private:
  Error opError(std::string_view op, int errnum) const;

  int fd_;
  std::string local_;
  std::string remote_;
};

// Connects to address, "host:port" ("[v6addr]:port" for IPv6: SplitHostPort
// with its default rules, in address.h). An empty host (":12345") means the
// local machine. The port is decimal digits alone, 1 to 65535 (ParsePort);
// nothing else is taken for one.
// Tries each address the host resolves to, in order. Errors name the address:
// "dial tcp <address>: <cause>".
[[nodiscard]] Result<std::unique_ptr<TcpConn>> Dial(std::string_view address);

}  // namespace platform::net
