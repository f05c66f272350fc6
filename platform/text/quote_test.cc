#include "platform/text/quote.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

namespace platform::text {
namespace {

using namespace std::string_literals;

// One input and the exact text Quote must give for it. The fields are std::string so that a case
// can hold a NUL: "\0"s has length 1, while the plain literal "\0" would convert to an empty
// string.
struct QuoteCase {
  // Also becomes the end of the test's name, so gtest needs it to be unique in the table and made
  // of letters, digits and underscores.
  std::string name;
  std::string in;
  std::string want;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of QuoteCase.
// Without it a parameter would be shown as a dump of the struct's bytes.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

// The comparison is byte for byte, so upper-case hex or a missing digit fails a case.
TEST_P(QuoteTest, Quotes) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(Quote(c.in), c.want) << "case " << c.name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteTest,
    testing::Values(
        // Plain text.
        QuoteCase{"Empty", "", R"("")"},
        QuoteCase{"Plain", "abc", R"("abc")"},
        QuoteCase{"Space", "a b", R"("a b")"},
        QuoteCase{"PrintableAscii", "~!@#$%^&*()_+{}|:<>?`-=[];',./",
                  R"("~!@#$%^&*()_+{}|:<>?`-=[];',./")"},
        QuoteCase{"SingleQuoteKept", "it's", R"("it's")"},
        // Backslash escapes.
        QuoteCase{"DoubleQuote", "\"", R"("\"")"},
        QuoteCase{"Backslash", "\\", R"("\\")"},
        QuoteCase{"Newline", "\n", R"("\n")"},
        QuoteCase{"Tab", "\t", R"("\t")"},
        QuoteCase{"CarriageReturn", "\r", R"("\r")"},
        QuoteCase{"Bell", "\a", R"("\a")"},
        QuoteCase{"Backspace", "\b", R"("\b")"},
        QuoteCase{"FormFeed", "\f", R"("\f")"},
        QuoteCase{"VerticalTab", "\v", R"("\v")"},
        QuoteCase{"AllShortEscapes", "\"\\\n\t\r\a\b\f\v", R"("\"\\\n\t\r\a\b\f\v")"},
        QuoteCase{"Mixed", "say \"hi\"\n\tC:\\dir", R"("say \"hi\"\n\tC:\\dir")"},
        // Other control characters as \xNN, lower-case hex.
        QuoteCase{"Nul", "\0"s, R"("\x00")"},
        QuoteCase{"NulInside", "a\0b"s, R"("a\x00b")"},
        QuoteCase{"Soh", "\x01", R"("\x01")"},
        QuoteCase{"Escape", "\x1b[0m", R"("\x1b[0m")"},
        QuoteCase{"UnitSeparator", "\x1f", R"("\x1f")"},
        QuoteCase{"Del", "\x7f", R"("\x7f")"},
        QuoteCase{"ControlsAroundText", "\x0e" "a" "\x1a", R"("\x0ea\x1a")"},
        // Valid UTF-8 beyond ASCII is kept as it is.
        QuoteCase{"TwoByte", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        QuoteCase{"SmallestTwoBytePrintable", "\xc2\xa1", "\"\xc2\xa1\""},
        QuoteCase{"ThreeByteEuro", "\xe2\x82\xac" "5", "\"\xe2\x82\xac" "5\""},
        QuoteCase{"SmallestThreeByte", "\xe0\xa0\x80", "\"\xe0\xa0\x80\""},
        QuoteCase{"HangulBeforeSurrogates", "\xed\x9f\xbb", "\"\xed\x9f\xbb\""},
        QuoteCase{"FourByteClef", "\xf0\x9d\x84\x9e", "\"\xf0\x9d\x84\x9e\""},
        QuoteCase{"SmallestFourByte", "\xf0\x90\x80\x80", "\"\xf0\x90\x80\x80\""},
        QuoteCase{"Emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        QuoteCase{"ReplacementCharKept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        QuoteCase{"Japanese", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
        // Characters beyond ASCII that are not printable as \uNNNN or \UNNNNNNNN.
        QuoteCase{"C1Control", "\xc2\x80", R"("\u0080")"},
        QuoteCase{"NextLine", "\xc2\x85", R"("\u0085")"},
        QuoteCase{"NoBreakSpace", "a\xc2\xa0z", R"("a\u00a0z")"},
        QuoteCase{"SoftHyphenFormat", "\xc2\xad", R"("\u00ad")"},
        QuoteCase{"ZeroWidthSpace", "\xe2\x80\x8b", R"("\u200b")"},
        QuoteCase{"LineSeparator", "\xe2\x80\xa8", R"("\u2028")"},
        QuoteCase{"ByteOrderMark", "\xef\xbb\xbf", R"("\ufeff")"},
        QuoteCase{"PrivateUse", "\xee\x80\x80", R"("\ue000")"},
        QuoteCase{"UnassignedBeforeSurrogates", "\xed\x9f\xbf", R"("\ud7ff")"},
        QuoteCase{"LanguageTag", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
        QuoteCase{"LargestCodePoint", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
        // Bytes that are not valid UTF-8 as \xNN.
        QuoteCase{"LoneContinuation", "\x80", R"("\x80")"},
        QuoteCase{"LoneBF", "\xbf", R"("\xbf")"},
        QuoteCase{"FF", "\xff", R"("\xff")"},
        QuoteCase{"FE", "\xfe", R"("\xfe")"},
        QuoteCase{"InvalidBetweenAscii", "a\xffz", R"("a\xffz")"},
        QuoteCase{"OverlongC0", "\xc0\xaf", R"("\xc0\xaf")"},
        QuoteCase{"OverlongC1", "\xc1\xbf", R"("\xc1\xbf")"},
        QuoteCase{"OverlongThreeByte", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
        QuoteCase{"OverlongFourByte", "\xf0\x80\x80\xaf", R"("\xf0\x80\x80\xaf")"},
        QuoteCase{"Surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        QuoteCase{"BeyondMax", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        QuoteCase{"F5Lead", "\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
        QuoteCase{"TruncatedTwoByteAtEnd", "\xc3", R"("\xc3")"},
        QuoteCase{"TruncatedThreeByteAtEnd", "\xe2\x82", R"("\xe2\x82")"},
        QuoteCase{"TruncatedFourByteAtEnd", "\xf0\x9d\x84", R"("\xf0\x9d\x84")"},
        QuoteCase{"TruncatedThenAscii", "\xe2\x82x", R"("\xe2\x82x")"},
        QuoteCase{"LeadThenValid", "\xc3\xc3\xa9", "\"\\xc3\xc3\xa9\""},
        QuoteCase{"ValidThenStrayContinuation", "\xc3\xa9\xa9", "\"\xc3\xa9\\xa9\""},
        QuoteCase{"TruncatedBeforeQuote", "\xe2\"", R"("\xe2\"")"}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return info.param.name; });
// clang-format on

TEST(QuoteFunctionTest, EveryAsciiControlIsEscaped) {
  // DEL, the ASCII control outside this range, has its own case in the table.
  for (int c = 0; c < 0x20; ++c) {
    std::string out = Quote(std::string(1, static_cast<char>(c)));
    // The shortest result is a two-character escape between quotes, as for a line feed; NUL gives
    // six characters. A failed ASSERT leaves the test, so front, back and out[1] are not read from
    // a string that is too short.
    ASSERT_GE(out.size(), 4u) << "byte " << c;
    EXPECT_EQ(out.front(), '"');
    EXPECT_EQ(out.back(), '"');
    EXPECT_EQ(out[1], '\\') << "byte " << c;
    // Compared as unsigned, since where char is signed a byte from 0x80 up would be negative and
    // count as below 0x20.
    for (char o : out) {
      EXPECT_GE(static_cast<unsigned char>(o), 0x20) << "raw control in output for byte " << c;
    }
  }
}

TEST(QuoteFunctionTest, EveryInvalidSingleByteIsEscaped) {
  // Alone, no byte from 0x80 up is a valid UTF-8 sequence.
  for (int c = 0x80; c <= 0xff; ++c) {
    // The expected text is two quotes around \xNN, six characters, and the closing NUL makes
    // seven, which fits in eight.
    char buf[8];
    // %02x gives lower-case digits, as Quote does: 0xAB must come out as \xab.
    std::snprintf(buf, sizeof buf, "\"\\x%02x\"", c);
    EXPECT_EQ(Quote(std::string(1, static_cast<char>(c))), buf) << "byte " << c;
  }
}

TEST(QuoteFunctionTest, PrintableAsciiUnchanged) {
  std::string in;
  for (int c = 0x20; c < 0x7f; ++c) {
    // Leaves out the two printable characters that take a backslash; the other 93 go into the
    // text.
    if (c != '"' && c != '\\') in += static_cast<char>(c);
  }
  // One call quotes them all, so the result is the 93 characters and the two outer quotes, 95 in
  // total.
  EXPECT_EQ(Quote(in), "\"" + in + "\"");
}

// Names shown in output lines: printable ones as they are, quotes and
// backslashes included; any other is quoted whole.
TEST(QuoteUnprintableTest, QuotesOnlyWhatIsNotPrintable) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"cumulative/7.2", "cumulative/7.2"},
      {"", ""},
      {"a \"b\" c\\d", "a \"b\" c\\d"},
      {"Gr\u00fc\u00dfe/7.2", "Gr\u00fc\u00dfe/7.2"},
      {"7.2\n2 files checked, 0 failed", "\"7.2\\n2 files checked, 0 failed\""},
      {"x\x1b[1A\x1b[2Ky", "\"x\\x1b[1A\\x1b[2Ky\""},
      {"tab\there", "\"tab\\there\""},
      {"bad\xff", "\"bad\\xff\""},
      {"rlo\u202e", "\"rlo\\u202e\""},
      {"quote\" then\r", "\"quote\\\" then\\r\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteUnprintable(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace platform::text
