#pragma once

// A client's end of a connection to a Handler, in memory: what the client
// writes is cut into 5-byte requests and answered at once by the handler,
// and reads take the answers back, at most maxRead bytes a time, so that a
// decoder meets its input in pieces of any size without a socket. Not
// thread-safe.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "platform/io/stream.h"
#include "tools/standin/server.h"

namespace standin::testkit {

class HandlerStream final : public platform::io::Stream {
 public:
  // The handler must outlive the stream.
  explicit HandlerStream(Handler& handler,
                         std::size_t maxRead = std::numeric_limits<std::size_t>::max())
      : handler_(handler), maxRead_(maxRead) {}

  // Answered bytes first; once they are read, ErrEndOfStream if the handler
  // ended the connection, or an error (the client waits for an answer it
  // never asked for: over a socket it would wait for ever).
  platform::Result<std::int64_t> Read(std::span<std::uint8_t> dst) override;
  // Takes every byte; bytes after the handler ended the connection go
  // unanswered, as a peer that has gone answers nothing.
  platform::Result<std::int64_t> Write(std::span<const std::uint8_t> src) override;
  void Close() override { closed_ = true; }
  std::string String() const override { return closed_ ? "in memory (closed)" : "in memory"; }

  // Every byte the client wrote, in order.
  const std::string& Received() const { return received_; }

 private:
  void answerWholeRequests();

  Handler& handler_;
  std::size_t maxRead_;
  std::string received_;
  std::size_t answered_ = 0;  // bytes of received_ taken as requests
  std::string answers_;
  std::size_t readPos_ = 0;
  bool peerClosed_ = false;
  bool closed_ = false;
};

}  // namespace standin::testkit
