#include "tools/series/series_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <memory>
#include <span>

#include "octo/little/little.h"
#include "platform/io/bytes_reader.h"
#include "platform/io/file.h"
#include "platform/text/quote.h"

namespace series {

namespace {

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

RecordReader::RecordReader(platform::io::Reader& r) : r_(r), block_(BlockRecords * RecordSize) {
  records_.reserve(BlockRecords);
}

platform::Result<std::span<const Record>> RecordReader::Next() {
  records_.clear();
  if (ended_ || err_) return {{}, err_};
  countingReader counted(r_);
  const platform::Error err = octo::little::ReadNInto(counted, block_);
  // A failed read leaves the bytes it got at the start of the block.
  const auto got = err ? static_cast<std::size_t>(counted.Count()) : block_.size();
  decodeRecords(std::span(block_).first(got - got % RecordSize), records_);
  count_ += records_.size();
  if (err == platform::io::ErrEndOfStream) {
    ended_ = true;
    tornBytes_ = got % RecordSize;
  } else {
    err_ = err;
  }
  return {records_, err_};
}

std::pair<Contents, platform::Error> ReadRecords(platform::io::Reader& r) {
  RecordReader reader(r);
  Contents contents;
  for (;;) {
    auto [records, err] = reader.Next();
    contents.Records.insert(contents.Records.end(), records.begin(), records.end());
    if (err) return {std::move(contents), err};
    if (records.empty()) break;
  }
  contents.TornBytes = reader.TornBytes();
  return {std::move(contents), {}};
}

SeriesFile::SeriesFile(std::unique_ptr<platform::io::File> file, std::uint64_t size)
    : file_(std::move(file)), size_(size), records_(*file_) {}

platform::Result<std::unique_ptr<SeriesFile>> SeriesFile::Open(const std::string& path) {
  const std::string shown = platform::text::QuoteUnprintable(path);
  auto [file, err] = platform::io::File::Open(path, O_RDONLY | O_NONBLOCK, 0, shown);
  if (err) return {nullptr, err};
  auto [st, serr] = file->Stat();
  if (serr) return {nullptr, serr};
  if (!S_ISREG(st.st_mode)) {
    return {nullptr, platform::Errorf("read {}: not a regular file", shown)};
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return {std::unique_ptr<SeriesFile>(new SeriesFile(std::move(file), size)), {}};
}

platform::Error SeriesFile::Skip(std::uint64_t n) {
  if (n == 0) return {};
  if (auto err = file_->Seek(static_cast<off_t>(n * RecordSize))) return err;
  skipped_ = n;
  return {};
}

}  // namespace series
