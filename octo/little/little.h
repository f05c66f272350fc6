#pragma once

// Little-endian fixed-width numbers over byte streams.
//
// The readers insist on exactly the requested number of bytes and guard
// against misbehaving streams: a count above what was asked for gives
// ErrReadOverflow, a negative count ErrNegativeReadCount, and the fifth read
// in all that returns no bytes and no error gives io::ErrNoProgress. Any
// other stream error is returned unchanged (bytes that came with it are not
// counted), except one that arrives with the last requested bytes, which is
// dropped. On error the value returned is zero (or empty).
//
// The writers hand the stream one buffer per value, and return its error
// unchanged; they neither retry nor look at the count.

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/error.h"
#include "platform/io/stream.h"

namespace octo::little {

using platform::Error;
using platform::Result;
using platform::io::Reader;
using platform::io::Writer;

extern const Error ErrReadOverflow;       // "octo: reader returned 'n' > bufsize"
extern const Error ErrNegativeReadCount;  // "octo: reader returned negative 'n'"

// Empty reads after which a read gives up.
inline constexpr int maxReadAttempts = 5;

// Fills buf exactly. An empty buf succeeds without calling r.
[[nodiscard]] Error ReadNInto(Reader& r, std::span<std::uint8_t> buf);

// n bytes in a new array; n = 0 gives an empty one without calling r, a
// negative n the error "wrong n=<n>".
[[nodiscard]] Result<std::vector<std::uint8_t>> ReadN(Reader& r, std::int64_t n);

[[nodiscard]] Result<std::uint8_t> ReadByte(Reader& r);
[[nodiscard]] Result<std::int64_t> ReadByteAsInt(Reader& r);  // 0 to 255
[[nodiscard]] Result<std::uint16_t> ReadUint16(Reader& r);
[[nodiscard]] Result<std::uint32_t> ReadUint32(Reader& r);
[[nodiscard]] Result<std::int64_t> ReadUint32AsInt(Reader& r);  // 0 to 2^32 - 1
[[nodiscard]] Result<std::uint64_t> ReadUint64(Reader& r);
[[nodiscard]] Result<double> ReadFloat64(Reader& r);  // the 64 bits as an IEEE 754 double

// Stores num into a[0..3], least significant byte first. a must hold at least 4 bytes.
inline void PutUint32(std::span<std::uint8_t> a, std::uint32_t num) {
  for (std::size_t i = 0; i < 4; ++i) a[i] = static_cast<std::uint8_t>(num >> (8 * i));
}

// Stores num into a[0..7], least significant byte first. a must hold at least 8 bytes.
inline void PutUint64(std::span<std::uint8_t> a, std::uint64_t num) {
  for (std::size_t i = 0; i < 8; ++i) a[i] = static_cast<std::uint8_t>(num >> (8 * i));
}

namespace internal {

template <std::size_t N, class W>
Error writeLittle(W& w, std::uint64_t num) {
  std::array<std::uint8_t, N> b{};
  for (std::size_t i = 0; i < N; ++i) b[i] = static_cast<std::uint8_t>(num >> (8 * i));
  return w.Write(b).err;
}

}  // namespace internal

// The writers take any writable stream by its own type, so that a final one
// (a buffered writer, say) is called directly and its Write can be inlined.
template <std::derived_from<Writer> W>
[[nodiscard]] Error WriteUint32(W& w, std::uint32_t num) {
  return internal::writeLittle<4>(w, num);
}
template <std::derived_from<Writer> W>
[[nodiscard]] Error WriteUint64(W& w, std::uint64_t num) {
  return internal::writeLittle<8>(w, num);
}
// The double's bit pattern, so signed zeros, infinities and NaN payloads travel unchanged.
template <std::derived_from<Writer> W>
[[nodiscard]] Error WriteFloat64(W& w, double num) {
  return internal::writeLittle<8>(w, std::bit_cast<std::uint64_t>(num));
}

}  // namespace octo::little
