#pragma once

// BufferedReader: a readable stream with a fixed internal buffer over another
// readable stream, guarded against misbehaving sources the way octo::little is.
//
// ReadByte refills the buffer with one read of the source for up to its
// whole size. Read copies out of the buffer when it holds enough bytes and
// otherwise reads the source straight into the caller's memory, so a large
// destination costs no extra copy. Bytes that arrive together with an error
// stay buffered and are delivered by later calls. There is no error state:
// after an error the next call reads the source again.
//
// Not thread-safe; the source is borrowed and must outlive the reader.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"
#include "platform/io/stream.h"

namespace bufreader {

using platform::Error;
using platform::Result;

extern const Error ErrReadOverflow;       // "bufreader: reader returned 'n' > bufsize"
extern const Error ErrNegativeReadCount;  // "bufreader: reader returned negative 'n'"

// Consecutive empty reads after which a read gives up.
inline constexpr int maxReadAttempts = 5;
// The buffer size New uses when it is given a size that is not positive.
inline constexpr std::int64_t defaultBufSize = 1024;

class BufferedReader final : public platform::io::Reader {
 public:
  BufferedReader(platform::io::Reader& r, std::int64_t bufsize);

  // Fills dst whole, or stops at the first error and returns the count so
  // far with it. An end of stream that comes with bytes is reported by the
  // next call.
  Result<std::int64_t> Read(std::span<std::uint8_t> dst) override;

  // The next byte; on error, 0 and the error.
  [[nodiscard]] Result<std::uint8_t> ReadByte();

  // Bytes delivered to callers so far by Read and ReadByte.
  std::int64_t TotalRead() const { return totalRead_; }

  // Bytes received from the source and not yet delivered: what the next
  // calls take from the buffer before they read the source again.
  std::int64_t Buffered() const { return end_ - idx_; }

 private:
  [[nodiscard]] Error fill();
  [[nodiscard]] Result<std::int64_t> safeRead(std::span<std::uint8_t> dst);

  platform::io::Reader* r_;
  std::vector<std::uint8_t> buf_;
  std::int64_t idx_ = 0;  // next byte to deliver
  std::int64_t end_ = 0;  // one past the last received byte
  std::int64_t totalRead_ = 0;
};

// A reader over r with a buffer of bufsize bytes (defaultBufSize when bufsize <= 0).
[[nodiscard]] BufferedReader New(platform::io::Reader& r, std::int64_t bufsize);

}  // namespace bufreader
