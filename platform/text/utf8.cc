/*
 * Decodes one UTF-8 character from its lead byte, which gives the length and the top bits of the
 * value. The following bytes are checked before their bits are joined, and each failure returns
 * the same one-byte rune.
 */
#include "platform/text/utf8.h"

namespace platform::text {
namespace {

bool isContinuation(std::string_view s, std::size_t i) {
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// Bounds for the second byte of a sequence: they rule out overlong forms,
// surrogates and code points beyond U+10FFFF.
struct SecondByteRange {
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

SecondByteRange secondByteRange(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {};
  }
}

}  // namespace

Rune DecodeRune(std::string_view s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  const Rune invalid{lead, 1, false};
  if (lead < 0x80) return {lead, 1, true};
  std::size_t size;
  char32_t value;
  // 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, value = lead & 0x07;
  } else {
    return invalid;
  }
  // Also catches a text that ends too early, so it must run before s[1] is read.
  for (std::size_t i = 1; i < size; ++i) {
    if (!isContinuation(s, i)) return invalid;
  }
  const auto second = static_cast<unsigned char>(s[1]);
  const SecondByteRange range = secondByteRange(lead);
  if (second < range.low || second > range.high) return invalid;
  for (std::size_t i = 1; i < size; ++i) {
    // Each byte adds six bits: \xc3\xa9 starts with 0x03, and (0x03 << 6) | 0x29 is 0xE9.
    value = (value << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  }
  return {value, size, true};
}

}  // namespace platform::text
