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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/io/stream.h"

namespace series {

inline constexpr std::size_t recordSize = 12;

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

// The whole records of a series and the bytes of a last, incomplete one.
struct Contents {
  std::vector<Record> Records;
  std::size_t TornBytes = 0;  // 0 to recordSize - 1
};

// Reads r to its end, a block of records at a time through
// octo::little::ReadNInto, so a stream that misbehaves gives that reader's
// errors. On a stream error other than the end: the whole records that came
// before it, TornBytes 0, and the error.
[[nodiscard]] std::pair<Contents, platform::Error> ReadRecords(platform::io::Reader& r);

// ReadRecords over the file at path. Only a regular file is read (after
// links): a folder, a FIFO or a device is refused with "read PATH: not a
// regular file", and the file is opened without blocking, so that a FIFO
// never stalls the caller. Errors name the path.
[[nodiscard]] std::pair<Contents, platform::Error> ReadFile(const std::string& path);

}  // namespace series
