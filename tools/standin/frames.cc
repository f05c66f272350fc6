/*
 * Builds each frame as a string of bytes, a tag byte followed by little-endian fields, and writes
 * it to a connection in one call. SendList joins these parts into a whole list: it pulls measures
 * from a callback, sends them chunk by chunk and closes with the end frame, stopping at the first
 * failed write.
 */
#include "tools/standin/frames.h"

#include <algorithm>
#include <vector>

#include "octo/little/little.h"
#include "platform/io/bytes_writer.h"

namespace standin {

namespace little = octo::little;

namespace {

void putByte(platform::io::BytesWriter& w, std::uint8_t b) { (void)w.Write(std::span(&b, 1)); }

void putMeasure(platform::io::BytesWriter& w, const proto::CumulativeMeasure& m) {
  (void)little::WriteUint32(w, m.Timestamp);
  (void)little::WriteFloat64(w, m.Value);
  (void)little::WriteFloat64(w, m.Total);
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
  putMeasure(w, m);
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
              const std::function<proto::CumulativeMeasure()>& next) {
  // A chunk of 0 would leave part empty, so sent would never grow and the loop never end.
  chunk = std::max<std::uint64_t>(chunk, 1);
  std::vector<proto::CumulativeMeasure> part;
  // With count 5 and chunk 2 the parts hold 2, 2 and 1 measures; with count 0 only the end frame
  // goes out.
  for (std::uint64_t sent = 0; sent < count; sent += part.size()) {
    part.clear();
    while (part.size() < chunk && sent + part.size() < count) part.push_back(next());
    if (!SendFrame(out, ChunkFrame(part))) return false;
  }
  return SendFrame(out, EndFrame());
}

}  // namespace standin
