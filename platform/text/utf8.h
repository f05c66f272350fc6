#pragma once

// A UTF-8 decoder of our own, although ICU (which the Unicode classes use)
// has one: ICU's U8_NEXT takes a truncated sequence ("\xE2\x82" before an
// ASCII byte) as one invalid character of two bytes, while the callers here
// need each invalid byte to stand alone, as one invalid rune of size 1, so
// that a text quoted byte by byte shows every byte it had and reads back the
// same.

#include <cstddef>
#include <string_view>

namespace platform::text {

// One decoded character at the front of a text.
struct Rune {
  char32_t value = 0;    // the code point; the byte itself when !valid
  std::size_t size = 0;  // bytes taken from the text: 1 to 4
  bool valid = false;    // false for a byte that starts no valid UTF-8 sequence
};

// Decodes the character at the front of s, which must not be empty. Overlong
// forms, surrogates and code points beyond U+10FFFF are invalid; an invalid
// sequence takes exactly one byte.
Rune DecodeRune(std::string_view s);

}  // namespace platform::text
