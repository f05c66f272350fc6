#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/io/stream.h"

namespace platform::io {

// A readable stream over bytes in memory, which must outlive it. Each Read
// takes as many as fit; after the last, (0, ErrEndOfStream).
class BytesReader final : public Reader {
 public:
  explicit BytesReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  Result<std::int64_t> Read(std::span<std::uint8_t> dst) override {
    if (bytes_.empty() && !dst.empty()) return {0, ErrEndOfStream};
    const std::size_t n = std::min(dst.size(), bytes_.size());
    if (n > 0) std::memcpy(dst.data(), bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return {static_cast<std::int64_t>(n), {}};
  }

  // The bytes not yet read.
  std::size_t Remaining() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace platform::io
