// Series files as the series tools read them: arbitrary file bytes replayed
// in pieces, by a stream that misbehaves where the input says so.
//
// When the read succeeds, the records are the whole 12-byte groups of the
// bytes, each decoded by hand here, and the torn bytes the rest. When it
// fails, the stream must have misbehaved, and the records given are still
// the first groups of the bytes, no more than the stream handed out.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "fuzz/broken.h"
#include "fuzz/replay_stream.h"
#include "tools/series/series_file.h"

namespace {

using fuzz::Broken;

// The record at byte pos of text, decoded without the codec.
series::Record decodeAt(std::span<const std::uint8_t> text, std::size_t pos) {
  std::uint32_t time = 0;
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) time |= std::uint32_t{text[pos + i]} << (8 * i);
  for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{text[pos + 4 + i]} << (8 * i);
  return {time, std::bit_cast<double>(bits)};
}

void checkRecords(const series::Contents& got, std::span<const std::uint8_t> text) {
  if (got.Records.size() > text.size() / series::RecordSize) Broken("more records than bytes");
  for (std::size_t i = 0; i < got.Records.size(); ++i) {
    const series::Record want = decodeAt(text, i * series::RecordSize);
    const series::Record& r = got.Records[i];
    if (r.Time != want.Time ||
        std::bit_cast<std::uint64_t>(r.Value) != std::bit_cast<std::uint64_t>(want.Value)) {
      Broken("a record that is not its bytes");
    }
  }
}

}  // namespace

// The input: [flags] [schedule length] [schedule] [file bytes].
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ReplayInput in = fuzz::SplitReplayInput(data, size);
  fuzz::ReplayStream stream(in.text, in.schedule, in.flags & 1);
  auto [contents, err] = series::ReadRecords(stream);
  checkRecords(contents, in.text);
  if (err) {
    if (!stream.Misbehaved()) Broken("an error from a stream that behaved");
    if (contents.TornBytes != 0) Broken("torn bytes beside an error");
    if (contents.Records.size() * series::RecordSize > stream.Position()) {
      Broken("records from bytes the stream never handed out");
    }
    return 0;
  }
  if (contents.Records.size() != in.text.size() / series::RecordSize) Broken("records missing");
  if (contents.TornBytes != in.text.size() % series::RecordSize) Broken("wrong torn bytes");
  if (stream.Position() != in.text.size()) Broken("success before the end of the bytes");
  return 0;
}
