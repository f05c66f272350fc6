#include "platform/text/quote.h"

#include <fmt/format.h>

#include <iterator>

#include "platform/text/unicode.h"
#include "platform/text/utf8.h"

namespace platform::text {
namespace {

const char* shortEscape(char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    default:
      return nullptr;
  }
}

void appendRune(std::string& out, std::string_view bytes, Rune r) {
  // An invalid byte carries itself in value, so 0xff passes both tests below and prints as \xff.
  if (!r.valid || r.value < 0x80) {
    if (const char* esc = shortEscape(bytes[0])) {
      out += esc;
    } else if (r.valid && r.value >= 0x20 && r.value < 0x7F) {
      out += bytes[0];
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(r.value));
    }
  } else if (IsPrint(r.value)) {
    // bytes is the whole rest of the text, so it is cut to this one character.
    out.append(bytes.substr(0, r.size));
  } else if (r.value <= 0xFFFF) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(r.value));
  } else {
    fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(r.value));
  }
}

bool allPrintable(std::string_view s) {
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (!r.valid || !IsPrint(r.value)) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    appendRune(out, s, r);
    s.remove_prefix(r.size);
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

std::string QuoteUnprintable(std::string_view s) {
  return allPrintable(s) ? std::string(s) : Quote(s);
}

}  // namespace platform::text
