#include "tools/standin/testkit/handler_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/io/bytes_reader.h"
#include "platform/io/bytes_writer.h"

namespace standin::testkit {
namespace {

constexpr std::size_t requestSize = 5;  // the type, then the metric identifier

constinit const platform::FixedError closedText("in-memory stream: closed");
constinit const platform::Error errClosed(closedText);
constinit const platform::FixedError nothingAskedText(
    "in-memory stream: read with no answer pending");
constinit const platform::Error errNothingAsked(nothingAskedText);

}  // namespace

platform::Result<std::int64_t> HandlerStream::Read(std::span<std::uint8_t> dst) {
  if (closed_) return {0, errClosed};
  const std::size_t left = answers_.size() - readPos_;
  if (left == 0 && !dst.empty()) {
    return {0, peerClosed_ ? platform::io::ErrEndOfStream : errNothingAsked};
  }
  const std::size_t n = std::min({dst.size(), left, maxRead_});
  std::memcpy(dst.data(), answers_.data() + readPos_, n);
  readPos_ += n;
  return {static_cast<std::int64_t>(n), {}};
}

platform::Result<std::int64_t> HandlerStream::Write(std::span<const std::uint8_t> src) {
  if (closed_) return {0, errClosed};
  received_.append(reinterpret_cast<const char*>(src.data()), src.size());
  answerWholeRequests();
  return {static_cast<std::int64_t>(src.size()), {}};
}

void HandlerStream::answerWholeRequests() {
  while (!peerClosed_ && received_.size() - answered_ >= requestSize) {
    platform::io::BytesReader in(
        {reinterpret_cast<const std::uint8_t*>(received_.data()) + answered_, requestSize});
    auto [req, err] = ReadRequest(in);
    if (err) return;  // cannot happen: a whole request is there
    answered_ += requestSize;
    platform::io::BytesWriter out;
    const bool keepOpen = handler_.Answer(req, out);
    answers_ += out.Bytes();
    peerClosed_ = !keepOpen;
  }
}

}  // namespace standin::testkit
