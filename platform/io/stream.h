#pragma once

// Byte streams: the one-operation reader and writer that the codecs, the
// buffered reader and the TCP connection share.

#include <cstdint>
#include <span>
#include <string>

#include "platform/error.h"

namespace platform::io {

// The end of a stream, text "EOF". It may arrive together with a positive count.
extern const Error ErrEndOfStream;

// A guarded read gave up after several reads that returned no data and no error.
extern const Error ErrNoProgress;

// A writer took fewer bytes than it was given and reported no error.
extern const Error ErrShortWrite;

// A readable stream. A well-behaved Read returns a count from 0 to dst.size(),
// and ErrEndOfStream once the stream has ended. The count is signed on
// purpose: callers guard against streams that report a negative count or
// more than they were asked for.
class Reader {
 public:
  virtual ~Reader() = default;
  [[nodiscard]] virtual Result<std::int64_t> Read(std::span<std::uint8_t> dst) = 0;
};

// A writable stream. A count short of src.size() comes with an error.
class Writer {
 public:
  virtual ~Writer() = default;
  [[nodiscard]] virtual Result<std::int64_t> Write(std::span<const std::uint8_t> src) = 0;
};

// A two-way stream that owns a resource, such as a network connection.
class Stream : public Reader, public Writer {
 public:
  // Releases the resource; later reads and writes fail. Safe to call twice.
  virtual void Close() = 0;
  // A short description for people, such as the two ends of a connection.
  virtual std::string String() const = 0;
};

}  // namespace platform::io
