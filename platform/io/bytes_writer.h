#pragma once

#include <string>

#include "platform/io/stream.h"

namespace platform::io {

// A writable stream that appends everything to a text in memory; never fails.
class BytesWriter final : public Writer {
 public:
  Result<std::int64_t> Write(std::span<const std::uint8_t> src) override {
    bytes_.append(reinterpret_cast<const char*>(src.data()), src.size());
    return {static_cast<std::int64_t>(src.size()), {}};
  }
  const std::string& Bytes() const { return bytes_; }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

}  // namespace platform::io
