#include "platform/text/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"

namespace platform::text {
namespace {

TEST(DecodeRuneTest, Sequences) {
  struct Case {
    std::string in;
    Rune want;
  } cases[] = {
      {"a", {U'a', 1, true}},
      {"\xc3\xa9x", {0xE9, 2, true}},
      {"\xe2\x82\xac", {0x20AC, 3, true}},
      {"\xf0\x9f\x98\x80", {0x1F600, 4, true}},
      {"\xf4\x8f\xbf\xbf", {0x10FFFF, 4, true}},
      {"\xff", {0xFF, 1, false}},
      {"\xc0\xaf", {0xC0, 1, false}},          // overlong
      {"\xed\xa0\x80", {0xED, 1, false}},      // surrogate
      {"\xf4\x90\x80\x80", {0xF4, 1, false}},  // beyond U+10FFFF
      {"\xe2\x82", {0xE2, 1, false}},          // truncated
  };
  for (const Case& c : cases) {
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.value, c.want.value) << c.in;
    EXPECT_EQ(r.size, c.want.size) << c.in;
    EXPECT_EQ(r.valid, c.want.valid) << c.in;
  }
}

TEST(IsSpaceTest, UnicodeWhiteSpace) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00a0', U'\u1680',
                     U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u3000'}) {
    EXPECT_TRUE(IsSpace(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\0', U'\x1c', U'\u200b', U'\ufeff', U'\u00ad'}) {
    EXPECT_FALSE(IsSpace(c)) << static_cast<unsigned>(c);
  }
}

TEST(TrimSpaceTest, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},   // no-break space, ideographic space
      {"\xe2\x80\xa8) \xc2\x85", ")"},  // line separator, next line
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b"},  // zero width space stays
      {"\xff x \xa0", "\xff x \xa0"},                              // invalid bytes are not space
      {"x\xc2", "x\xc2"},                                          // truncated sequence at the end
      {"\xc3\xa9 ", "\xc3\xa9"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

// White space only, at the very end of a heap block: trimming must not read
// past the view (the AddressSanitizer build reports such a read).
TEST(TrimSpaceTest, AllSpaceStopsAtTheEndOfTheView) {
  for (std::string_view text : {"", " ", "\t\n", "\xc2\xa0", " \xe3\x80\x80"}) {
    const auto block = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), block.get());
    EXPECT_EQ(TrimSpace(std::string_view(block.get(), text.size())), "");
  }
}

}  // namespace
}  // namespace platform::text
