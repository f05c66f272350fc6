#pragma once

#include <string_view>

namespace platform::text {

// Whether c is printable: a letter, mark, number, punctuation or symbol, or
// the ASCII space. Other spaces, controls, format characters, private-use,
// surrogate and unassigned code points are not.
bool IsPrint(char32_t c);

// Whether c has the Unicode White_Space property (the ASCII blanks \t \n \v
// \f \r and space, U+0085, U+00A0 and the other Unicode spaces).
bool IsSpace(char32_t c);

// s without the white space (IsSpace) at its front and end. Bytes that are
// not valid UTF-8 are never white space. The result views s.
std::string_view TrimSpace(std::string_view s);

}  // namespace platform::text
