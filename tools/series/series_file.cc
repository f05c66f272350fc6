#include "tools/series/series_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <memory>
#include <span>

#include "octo/little/little.h"
#include "platform/io/bytes_reader.h"
#include "platform/io/file.h"

namespace series {

namespace {

// Records read from the stream at a time.
constexpr std::size_t blockRecords = 4096;
constexpr std::uint32_t maxFracDigits = 255;

// A decimal of ASCII digits without a sign or a leading zero that fits in 32 bits.
std::optional<std::uint32_t> parseDecimal(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Counts the bytes that well-formed reads of a stream hand over, so that a
// read of a block that fails part-way still tells how far its bytes reach.
class countingReader final : public platform::io::Reader {
 public:
  explicit countingReader(platform::io::Reader& r) : r_(r) {}

  platform::Result<std::int64_t> Read(std::span<std::uint8_t> dst) override {
    auto got = r_.Read(dst);
    if (got.value > 0 && got.value <= static_cast<std::int64_t>(dst.size())) count_ += got.value;
    return got;
  }
  std::int64_t Count() const { return count_; }

 private:
  platform::io::Reader& r_;
  std::int64_t count_ = 0;
};

// Appends the records of whole, a whole number of records.
void decodeRecords(std::span<const std::uint8_t> whole, std::vector<Record>& out) {
  platform::io::BytesReader r(whole);
  while (r.Remaining() > 0) {
    // The bytes are there, so neither read can fail.
    const std::uint32_t time = octo::little::ReadUint32(r).value;
    const double value = octo::little::ReadFloat64(r).value;
    out.push_back({time, value});
  }
}

}  // namespace

std::optional<Name> ParseName(std::string_view fileName) {
  const std::size_t dot = fileName.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> id = parseDecimal(fileName.substr(0, dot));
  const std::optional<std::uint32_t> digits = parseDecimal(fileName.substr(dot + 1));
  if (!id || !digits || *digits > maxFracDigits) return std::nullopt;
  return Name{*id, static_cast<int>(*digits)};
}

std::pair<Contents, platform::Error> ReadRecords(platform::io::Reader& r) {
  countingReader counted(r);
  std::vector<std::uint8_t> block(blockRecords * recordSize);
  Contents contents;
  for (;;) {
    const std::int64_t before = counted.Count();
    const platform::Error err = octo::little::ReadNInto(counted, block);
    // A failed read leaves the bytes it got at the start of the block.
    const auto got = err ? static_cast<std::size_t>(counted.Count() - before) : block.size();
    decodeRecords(std::span(block).first(got - got % recordSize), contents.Records);
    if (!err) continue;
    if (err != platform::io::ErrEndOfStream) return {std::move(contents), err};
    contents.TornBytes = got % recordSize;
    return {std::move(contents), {}};
  }
}

std::pair<Contents, platform::Error> ReadFile(const std::string& path) {
  auto [file, err] = platform::io::File::Open(path, O_RDONLY | O_NONBLOCK, 0);
  if (err) return {{}, err};
  auto [st, serr] = file->Stat();
  if (serr) return {{}, serr};
  if (!S_ISREG(st.st_mode)) return {{}, platform::Errorf("read {}: not a regular file", path)};
  return ReadRecords(*file);
}

}  // namespace series
