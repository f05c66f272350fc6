/*
 * Delivers bytes from a buffer or straight from the source, with safeRead as the one gate to the
 * source for both paths. fill, which serves ReadByte, and the direct part of Read both go through
 * it, so its checks on the count hold for both. Read copies out the buffered bytes before it asks
 * the source, which keeps the stream order.
 */
#include "bufreader/bufreader.h"

#include <algorithm>

namespace bufreader {

namespace {

constinit const platform::FixedError overflowText("bufreader: reader returned 'n' > bufsize");
constinit const platform::FixedError negativeText("bufreader: reader returned negative 'n'");

}  // namespace

constinit const Error ErrReadOverflow(overflowText);
constinit const Error ErrNegativeReadCount(negativeText);

BufferedReader::BufferedReader(platform::io::Reader& r, std::int64_t bufsize)
    : r_(&r), buf_(static_cast<std::size_t>(bufsize > 0 ? bufsize : defaultBufSize)) {}

BufferedReader New(platform::io::Reader& r, std::int64_t bufsize) {
  return BufferedReader(r, bufsize);
}

Result<std::int64_t> BufferedReader::safeRead(std::span<std::uint8_t> dst) {
  const auto want = static_cast<std::int64_t>(dst.size());
  for (int readAttempts = 0; readAttempts < maxReadAttempts;) {
    auto [n, err] = r_->Read(dst);
    if (n > 0) {
      if (n > want) return {0, ErrReadOverflow};
      if (err == platform::io::ErrEndOfStream) return {n, {}};
      return {n, err};
    }
    if (n < 0) return {0, ErrNegativeReadCount};
    if (err) return {0, err};
    ++readAttempts;
  }
  return {0, platform::io::ErrNoProgress};
}

Error BufferedReader::fill() {
  auto [n, err] = safeRead(buf_);
  // Set even when err is set: 7 bytes with an error give end_ = 7 and wait for later calls. A
  // failure without bytes gives n = 0, an empty buffer.
  idx_ = 0;
  end_ = n;
  return err;
}

Result<std::uint8_t> BufferedReader::ReadByte() {
  if (idx_ == end_) {
    if (Error err = fill()) return {0, err};
  }
  std::uint8_t b = buf_[static_cast<std::size_t>(idx_)];
  ++idx_;
  ++totalRead_;
  return {b, {}};
}

Result<std::int64_t> BufferedReader::Read(std::span<std::uint8_t> dst) {
  const auto want = static_cast<std::int64_t>(dst.size());
  const std::int64_t buffered = end_ - idx_;
  auto from = buf_.begin() + idx_;
  if (want <= buffered) {
    std::copy_n(from, want, dst.begin());
    idx_ += want;
    totalRead_ += want;
    return {want, {}};
  }
  std::copy_n(from, buffered, dst.begin());
  idx_ = end_ = 0;
  std::int64_t n = buffered;
  Error err;
  while (n < want) {
    auto [q, e] = safeRead(dst.subspan(static_cast<std::size_t>(n)));
    // Added before e is looked at, because bytes can arrive together with an error.
    n += q;
    if (e) {
      err = e;
      break;
    }
  }
  totalRead_ += n;
  return {n, err};
}

}  // namespace bufreader
