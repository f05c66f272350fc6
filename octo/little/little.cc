#include "octo/little/little.h"

#include <array>
#include <bit>

namespace octo::little {

namespace {

constinit const platform::FixedError overflowText("octo: reader returned 'n' > bufsize");
constinit const platform::FixedError negativeText("octo: reader returned negative 'n'");

}  // namespace

constinit const Error ErrReadOverflow(overflowText);
constinit const Error ErrNegativeReadCount(negativeText);

namespace {

// Reads N bytes and decodes them with byte 0 as the least significant.
template <typename T, std::size_t N = sizeof(T)>
Result<T> readLittle(Reader& r) {
  std::array<std::uint8_t, N> b{};
  if (Error err = ReadNInto(r, b)) return {0, err};
  T v = 0;
  // The inner cast widens the byte before the shift, since shifting an int by up to 56 bits would
  // be undefined. Bytes 78 56 34 12 give 0x12345678.
  for (std::size_t i = 0; i < N; ++i) v |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
  return {v, {}};
}

}  // namespace

Error ReadNInto(Reader& r, std::span<std::uint8_t> buf) {
  const auto want = static_cast<std::int64_t>(buf.size());
  if (want == 0) return {};
  std::int64_t total = 0;
  int readAttempts = 0;
  while (readAttempts < maxReadAttempts) {
    const std::int64_t rest = want - total;
    auto [q, err] = r.Read(buf.subspan(static_cast<std::size_t>(total)));
    // A full count is tested before err, so an error that comes with the last bytes does not spoil
    // a complete read.
    if (q == rest) return {};
    if (err) return err;
    if (q > rest) return ErrReadOverflow;
    if (q < 0) return ErrNegativeReadCount;
    if (q == 0) {
      ++readAttempts;
    } else {
      total += q;
    }
  }
  return platform::io::ErrNoProgress;
}

Result<std::vector<std::uint8_t>> ReadN(Reader& r, std::int64_t n) {
  if (n < 0) return {{}, platform::Errorf("wrong n={}", n)};
  std::vector<std::uint8_t> b(static_cast<std::size_t>(n));
  if (Error err = ReadNInto(r, b)) return {{}, err};
  return {std::move(b), {}};
}

Result<std::uint8_t> ReadByte(Reader& r) { return readLittle<std::uint8_t>(r); }

Result<std::int64_t> ReadByteAsInt(Reader& r) { return readLittle<std::int64_t, 1>(r); }

Result<std::uint16_t> ReadUint16(Reader& r) { return readLittle<std::uint16_t>(r); }

Result<std::uint32_t> ReadUint32(Reader& r) { return readLittle<std::uint32_t>(r); }

Result<std::int64_t> ReadUint32AsInt(Reader& r) { return readLittle<std::int64_t, 4>(r); }

Result<std::uint64_t> ReadUint64(Reader& r) { return readLittle<std::uint64_t>(r); }

Result<double> ReadFloat64(Reader& r) {
  auto [bits, err] = ReadUint64(r);
  if (err) return {0, err};
  return {std::bit_cast<double>(bits), {}};
}

}  // namespace octo::little
