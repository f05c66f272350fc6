#pragma once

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
