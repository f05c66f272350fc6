#pragma once

// Reading series files back: the fixed 12-byte records that the export
// writes (a uint32 time, then a binary64 value, both little-endian), in
// files named "<id>.<digits>" under cumulative/ and instant/.
//
// The records are decoded by the octo::little readers, the codec that the
// export writes them with, so a reader and the writer cannot drift apart.
// Nothing here is thread-safe beyond what its arguments are.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/io/file.h"
#include "platform/io/stream.h"

namespace series {

inline constexpr std::size_t RecordSize = 12;

// One measure as stored: the time in Unix seconds and the value's bits as
// written (signed zeros and NaN payloads included).
struct Record {
  std::uint32_t Time = 0;
  double Value = 0;
};

// What a series file's name says.
struct Name {
  std::uint32_t MetricID = 0;
  int FracDigits = 0;
};

// Parses "<id>.<digits>": id a decimal uint32, digits a decimal 0 to 255,
// each of ASCII digits only, without a sign, blanks or a leading zero (the
// export writes neither, so "07.2" would be a second name for "7.2").
// Anything else, a temporary file ".7.2.<hex>.tmp" included, gives nullopt.
[[nodiscard]] std::optional<Name> ParseName(std::string_view fileName);

// Reads the records of a stream a block at a time, so that memory holds one
// block whatever the stream's length. The records are decoded through
// octo::little::ReadNInto, so a stream that misbehaves gives that reader's
// errors.
class RecordReader {
 public:
  // Records decoded at a time, at most.
  static constexpr std::size_t BlockRecords = 4096;

  explicit RecordReader(platform::io::Reader& r);

  // The next whole records of the stream, 1 to BlockRecords of them; none
  // at its end, after which TornBytes() tells the bytes of an incomplete
  // last record. On a stream error other than the end: the whole records
  // of the block before it, and the error; every later call gives no
  // records and that error again. The records stay valid until the next call.
  [[nodiscard]] platform::Result<std::span<const Record>> Next();

  // The bytes of an incomplete last record: 0 to RecordSize - 1, known at
  // the end of the stream (0 before it and after an error).
  std::size_t TornBytes() const { return tornBytes_; }
  // Whole records handed out so far.
  std::uint64_t Count() const { return count_; }

 private:
  platform::io::Reader& r_;
  std::vector<std::uint8_t> block_;
  std::vector<Record> records_;
  std::size_t tornBytes_ = 0;
  std::uint64_t count_ = 0;
  bool ended_ = false;
  platform::Error err_;
};

// The whole records of a series and the bytes of a last, incomplete one.
struct Contents {
  std::vector<Record> Records;
  std::size_t TornBytes = 0;  // 0 to RecordSize - 1
};

// Every record of r at once, through a RecordReader: for small streams
// (tests, fuzzing); files are read with SeriesFile, block by block. On a
// stream error other than the end: the whole records that came before it,
// TornBytes 0, and the error.
[[nodiscard]] std::pair<Contents, platform::Error> ReadRecords(platform::io::Reader& r);

// A series file open for reading, its records read a block at a time.
class SeriesFile {
 public:
  // Opens the file at path. Only a regular file is read (after links): a
  // folder, a FIFO or a device is refused with "read PATH: not a regular
  // file", and the file is opened without blocking, so that a FIFO never
  // stalls the caller. Errors name the path as
  // platform::text::QuoteUnprintable shows it.
  [[nodiscard]] static platform::Result<std::unique_ptr<SeriesFile>> Open(const std::string& path);

  // The size of the file when it was opened, in bytes.
  std::uint64_t Size() const { return size_; }
  // Moves past the first n records, for a reader of the last ones only;
  // before the first Next. Records() then counts them as read.
  [[nodiscard]] platform::Error Skip(std::uint64_t n);
  // As RecordReader::Next, over the file from where it stands.
  [[nodiscard]] platform::Result<std::span<const Record>> Next() { return records_.Next(); }
  // The bytes of an incomplete last record, once Next gave none.
  std::size_t TornBytes() const { return records_.TornBytes(); }
  // Whole records read or skipped so far.
  std::uint64_t Records() const { return skipped_ + records_.Count(); }

 private:
  SeriesFile(std::unique_ptr<platform::io::File> file, std::uint64_t size);

  std::unique_ptr<platform::io::File> file_;
  std::uint64_t size_;
  std::uint64_t skipped_ = 0;
  RecordReader records_;
};

}  // namespace series
