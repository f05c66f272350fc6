// Fuzzes Quote and AppendQuoted: the quoted form of any bytes is printable
// UTF-8 between double quotes, each escape the one the header names for its
// character, and it decodes back to exactly those bytes. The input is the
// text; its first quarter also serves as what AppendQuoted appends to.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/broken.h"
#include "platform/text/quote.h"
#include "platform/text/unicode.h"

namespace {

using platform::text::IsPrint;
using platform::text::Quote;

[[noreturn]] void fail(std::string_view in, std::string_view out, std::string_view what) {
  fmt::print(stderr, "input bytes:");
  for (char c : in) fmt::print(stderr, " {:02x}", static_cast<unsigned char>(c));
  fmt::print(stderr, "\nquoted: {}\n", out);
  fuzz::Broken(what);
}

// The length of the valid UTF-8 sequence at the front of s, with its code
// point in c; 0 when the front is no valid sequence (overlong forms,
// surrogates and code points beyond U+10FFFF are invalid).
std::size_t utf8Length(std::string_view s, char32_t& c) {
  if (s.empty()) return 0;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    c = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    n = 2, min = 0x80, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    n = 3, min = 0x800, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, c = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The value of the n lower-case hex digits at s[at], or -1.
long hexValue(std::string_view s, std::size_t at, std::size_t n) {
  if (s.size() - at < n) return -1;
  long v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[at + i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The character of a one-letter escape, or -1.
int shortEscape(char letter) {
  switch (letter) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return -1;
  }
}

bool isAsciiControl(long c) { return c < 0x20 || c == 0x7f; }

bool hasShortEscape(long c) {
  for (char letter : std::string_view("\"\\abfnrtv")) {
    if (shortEscape(letter) == c) return true;
  }
  return false;
}

// Decodes a quoted form back to bytes, failing on anything that Quote
// does not write.
class Decoder {
 public:
  Decoder(std::string_view in, std::string_view quoted) : in_(in), quoted_(quoted) {}

  void Check() {
    if (quoted_.size() < 2 || quoted_.front() != '"' || quoted_.back() != '"') {
      fail(in_, quoted_, "not between double quotes");
    }
    const std::string_view body = quoted_.substr(1, quoted_.size() - 2);
    for (std::size_t i = 0; i < body.size();) {
      i += body[i] == '\\' ? escape(body, i) : kept(body, i);
    }
    if (out_ != in_) fail(in_, quoted_, "decodes to other bytes");
    // Only a byte that starts no valid sequence is written as \x80 and up.
    for (std::size_t at : highBytes_) {
      char32_t c = 0;
      if (utf8Length(in_.substr(at), c) != 0) fail(in_, quoted_, "\\x for valid UTF-8");
    }
  }

 private:
  // A character kept as it is at body[i]; returns its length.
  std::size_t kept(std::string_view body, std::size_t i) {
    if (body[i] == '"') fail(in_, quoted_, "a double quote without backslash");
    char32_t c = 0;
    const std::size_t n = utf8Length(body.substr(i), c);
    if (n == 0) fail(in_, quoted_, "invalid UTF-8");
    if (c < 0x80 ? isAsciiControl(c) : !IsPrint(c)) {
      fail(in_, quoted_,
           fmt::format("U+{:04X} is kept but not printable", static_cast<unsigned>(c)));
    }
    out_.append(body.substr(i, n));
    return n;
  }

  // The escape at body[i]; returns its length.
  std::size_t escape(std::string_view body, std::size_t i) {
    if (i + 1 == body.size()) fail(in_, quoted_, "a backslash before the closing quote");
    const char letter = body[i + 1];
    if (const int c = shortEscape(letter); c >= 0) {
      out_ += static_cast<char>(c);
      return 2;
    }
    const std::size_t digits = letter == 'x' ? 2 : letter == 'u' ? 4 : letter == 'U' ? 8 : 0;
    const long v = digits == 0 ? -1 : hexValue(body, i + 2, digits);
    if (v < 0) fail(in_, quoted_, fmt::format("a bad escape at {}", i));
    if (letter == 'x') {
      if (v < 0x80 && (!isAsciiControl(v) || hasShortEscape(v))) {
        fail(in_, quoted_, fmt::format("\\x{:02x} needs no \\x", v));
      }
      if (v >= 0x80) highBytes_.push_back(out_.size());
      out_ += static_cast<char>(v);
    } else {
      const long low = letter == 'u' ? 0x80 : 0x10000;
      const long high = letter == 'u' ? 0xFFFF : 0x10FFFF;
      if (v < low || v > high || (v >= 0xD800 && v <= 0xDFFF) ||
          IsPrint(static_cast<char32_t>(v))) {
        fail(in_, quoted_, fmt::format("\\{} for U+{:04X}", letter, v));
      }
      appendUtf8(out_, static_cast<char32_t>(v));
    }
    return 2 + digits;
  }

  std::string_view in_, quoted_;
  std::string out_;
  std::vector<std::size_t> highBytes_;  // where \xNN stands for a byte from 0x80
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string quoted = Quote(in);
  for (char c : quoted) {
    if (isAsciiControl(static_cast<unsigned char>(c)))
      fail(in, quoted, "a control byte in the output");
  }
  // The longest escape, \xNN, takes four bytes for one.
  if (quoted.size() > 2 + 4 * in.size()) fail(in, quoted, "longer than four bytes per byte");
  Decoder(in, quoted).Check();
  const std::string prefix(in.substr(0, in.size() / 4));
  std::string appended = prefix;
  platform::text::AppendQuoted(appended, in);
  if (appended != prefix + quoted) fail(in, appended, "AppendQuoted differs from Quote");
  return 0;
}
