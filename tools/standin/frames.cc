#include "tools/standin/frames.h"

#include <algorithm>
#include <concepts>
#include <limits>
#include <vector>

#include "octo/little/little.h"
#include "platform/io/bytes_writer.h"
#include "platform/io/file.h"

namespace standin {

namespace little = octo::little;

namespace {

void putByte(platform::io::BytesWriter& w, std::uint8_t b) { (void)w.Write(std::span(&b, 1)); }

// The bytes of a list go out in pieces of this size.
constexpr std::size_t listBufferSize = 64 * 1024;

template <std::derived_from<platform::io::Writer> W>
[[nodiscard]] platform::Error putMeasure(W& w, const proto::CumulativeMeasure& m) {
  if (auto err = little::WriteUint32(w, m.Timestamp)) return err;
  if (auto err = little::WriteFloat64(w, m.Value)) return err;
  return little::WriteFloat64(w, m.Total);
}

// Writes the header of a chunk of count measures and the measures.
[[nodiscard]] bool sendChunk(platform::io::BufferedWriter& w, std::uint32_t count,
                             const MeasureSource& next) {
  if (!SendFrame(w, ChunkHeader(count))) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto [m, err] = next();
    if (err || putMeasure(w, m)) return false;
  }
  return true;
}

}  // namespace

std::string MetricFrame(const proto::Metric& m) {
  platform::io::BytesWriter w;
  putByte(w, proto::RespValue);
  (void)little::WriteUint32(w, m.MetricID);
  putByte(w, m.MetricType);
  // The digit count travels as one byte, so 255 is the largest that arrives intact.
  putByte(w, static_cast<std::uint8_t>(m.FracDigits));
  return w.Take();
}

// The low byte goes first: code 0x0102 is sent as 02 01 after the tag.
std::string ErrorFrame(std::uint16_t code) {
  return {static_cast<char>(proto::RespError), static_cast<char>(code & 0xFF),
          static_cast<char>(code >> 8)};
}

std::string EndFrame() { return std::string(1, static_cast<char>(proto::RespEndOfValue)); }

std::string ChunkHeader(std::uint32_t count) {
  platform::io::BytesWriter w;
  putByte(w, proto::RespPartOfValue);
  (void)little::WriteUint32(w, count);
  return w.Take();
}

std::string MeasureBytes(const proto::CumulativeMeasure& m) {
  platform::io::BytesWriter w;
  (void)putMeasure(w, m);
  return w.Take();
}

std::string ChunkFrame(std::span<const proto::CumulativeMeasure> measures) {
  std::string out = ChunkHeader(static_cast<std::uint32_t>(measures.size()));
  for (const auto& m : measures) out += MeasureBytes(m);
  return out;
}

bool SendFrame(platform::io::Writer& out, const std::string& frame) {
  return !out.Write({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()}).err;
}

bool SendList(platform::io::Writer& out, std::uint64_t count, std::uint64_t chunk,
              const MeasureSource& next) {
  chunk = std::clamp<std::uint64_t>(chunk, 1, std::numeric_limits<std::uint32_t>::max());
  platform::io::BufferedWriter w(out, listBufferSize);
  for (std::uint64_t sent = 0; sent < count;) {
    const auto part = static_cast<std::uint32_t>(std::min(chunk, count - sent));
    if (!sendChunk(w, part, next)) return false;
    sent += part;
  }
  return SendFrame(w, EndFrame()) && !w.Flush();
}

}  // namespace standin
