// The little-endian readers, directly over a stream and through a
// BufferedReader, driven by a list of operations over a stream that replays
// the input in pieces and misbehaves where the input says so.
//
// Whatever the stream does, every value read must be the next bytes of the
// replayed text, taken in order without a gap, and a failed read gives zero.
// The position in the text is the stream's own (direct) or the reader's
// TotalRead (buffered), which must stay in step with what was delivered.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bufreader/bufreader.h"
#include "fuzz/broken.h"
#include "fuzz/replay_stream.h"
#include "octo/little/little.h"

namespace {

namespace little = octo::little;
using fuzz::Broken;

struct Run {
  std::span<const std::uint8_t> text;
  platform::io::Reader& source;  // what the little readers read
  std::function<std::size_t()> position;
  bufreader::BufferedReader* buffered;  // null when reading directly

  // The n bytes at pos as a little-endian number; false past the end.
  bool Expect(std::size_t pos, std::size_t n, std::uint64_t& v) const {
    if (pos + n > text.size()) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{text[pos + i]} << (8 * i);
    return true;
  }

  template <class T>
  void CheckNumber(const platform::Result<T>& got, std::size_t n, std::size_t before,
                   const char* what) {
    const std::size_t after = position();
    if (got.err) {
      if (got.value != T{}) Broken(std::string(what) + ": a failed read gave a value");
      if (after < before) Broken(std::string(what) + ": the position went back");
      return;
    }
    std::uint64_t want = 0;
    if (after != before + n || !Expect(before, n, want)) {
      Broken(std::string(what) + ": a read took the wrong number of bytes");
    }
    if (static_cast<std::uint64_t>(got.value) != want) {
      Broken(std::string(what) + ": a value that is not the next bytes");
    }
  }

  void CheckBytes(std::span<const std::uint8_t> got, std::size_t before, bool exact, std::size_t n,
                  const char* what) {
    const std::size_t after = position();
    if (exact && got.size() != n) Broken(std::string(what) + ": a short read succeeded");
    if (after != before + got.size() || before + got.size() > text.size()) {
      Broken(std::string(what) + ": delivered bytes and position disagree");
    }
    if (!std::equal(got.begin(), got.end(), text.begin() + static_cast<std::ptrdiff_t>(before))) {
      Broken(std::string(what) + ": bytes that are not the next of the text");
    }
  }

  void Step(std::uint8_t op) {
    const std::size_t before = position();
    const std::int64_t k = (op >> 4) - 2;  // -2 to 13
    switch (op % 10) {
      case 0:
        return CheckNumber(little::ReadByte(source), 1, before, "ReadByte");
      case 1:
        return CheckNumber(little::ReadByteAsInt(source), 1, before, "ReadByteAsInt");
      case 2:
        return CheckNumber(little::ReadUint16(source), 2, before, "ReadUint16");
      case 3:
        return CheckNumber(little::ReadUint32(source), 4, before, "ReadUint32");
      case 4:
        return CheckNumber(little::ReadUint32AsInt(source), 4, before, "ReadUint32AsInt");
      case 5:
        return CheckNumber(little::ReadUint64(source), 8, before, "ReadUint64");
      case 6: {
        auto got = little::ReadFloat64(source);
        platform::Result<std::uint64_t> bits{std::bit_cast<std::uint64_t>(got.value), got.err};
        return CheckNumber(bits, 8, before, "ReadFloat64");
      }
      case 7: {
        auto got = little::ReadN(source, k);
        if (k < 0 && got.err.Text() != "wrong n=" + std::to_string(k))
          Broken("ReadN of a negative n");
        if (got.err) {
          if (!got.value.empty()) Broken("ReadN: a failed read gave bytes");
          return;
        }
        return CheckBytes(got.value, before, true, static_cast<std::size_t>(k), "ReadN");
      }
      case 8: {
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(k < 0 ? 0 : k));
        if (!buffered) {
          if (!little::ReadNInto(source, dst))
            CheckBytes(dst, before, true, dst.size(), "ReadNInto");
          return;
        }
        auto [n, err] = buffered->Read(dst);
        if (n < 0 || static_cast<std::size_t>(n) > dst.size()) Broken("Read: a count out of range");
        if (!err && static_cast<std::size_t>(n) != dst.size())
          Broken("Read: short without an error");
        return CheckBytes(std::span(dst).first(static_cast<std::size_t>(n)), before, false, 0,
                          "Read");
      }
      default: {
        if (!buffered) return CheckNumber(little::ReadByte(source), 1, before, "ReadByte");
        return CheckNumber(buffered->ReadByte(), 1, before, "BufferedReader::ReadByte");
      }
    }
  }
};

}  // namespace

// The input: [flags] [schedule length] [schedule] [operation count] [operations] [text].
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ReplayInput in = fuzz::SplitReplayInput(data, size);
  std::span<const std::uint8_t> rest = in.text;
  std::span<const std::uint8_t> ops;
  if (!rest.empty()) {
    const std::size_t n = std::min<std::size_t>(rest[0], rest.size() - 1);
    ops = rest.subspan(1, n);
    rest = rest.subspan(1 + n);
  }
  fuzz::ReplayStream stream(rest, in.schedule, in.flags & 2);
  if (in.flags & 1) {
    // Buffer sizes from 1 to 31 bytes, and at 0 the default one.
    const std::int64_t bufsize = (in.flags >> 2) & 31;
    bufreader::BufferedReader reader = bufreader::New(stream, bufsize);
    Run run{rest, reader, [&] { return static_cast<std::size_t>(reader.TotalRead()); }, &reader};
    for (std::uint8_t op : ops) run.Step(op);
  } else {
    Run run{rest, stream, [&] { return stream.Position(); }, nullptr};
    for (std::uint8_t op : ops) run.Step(op);
  }
  return 0;
}
