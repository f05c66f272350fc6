/*
 * Classifies code points by ICU's character data and trims white space from UTF-8 text with the
 * result. TrimSpace walks forward rune by rune, then cuts runes off the end; the end needs a
 * search of its own, since DecodeRune only reads forward.
 */
#include "platform/text/unicode.h"

#include <unicode/uchar.h>

#include "platform/text/utf8.h"

namespace platform::text {

bool IsPrint(char32_t c) {
  // ICU puts the space in a separator class that the switch turns down, so it has to pass here.
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

namespace {

// Size of the white-space character that ends s, or 0 when s ends otherwise.
std::size_t trailingSpaceSize(std::string_view s) {
  if (s.empty()) return 0;  // DecodeRune needs a byte to look at
  std::size_t start = s.size();
  // A character takes at most four bytes; step back over continuation bytes.
  for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    start = s.size() - back;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
  }
  Rune r = DecodeRune(s.substr(start));
  // The rune must reach the end of s. For " \xa0" the step back lands on the space, whose size 1
  // falls short of 2, so the stray byte stays and nothing is trimmed.
  if (!r.valid || start + r.size != s.size()) return 0;
  return IsSpace(r.value) ? r.size : 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (!r.valid || !IsSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  while (std::size_t n = trailingSpaceSize(s)) s.remove_suffix(n);
  return s;
}

}  // namespace platform::text
