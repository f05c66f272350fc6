// Fuzzes the tag language. The whole input is first taken as a tag as it
// is; then its lines build well-formed tags whose lookups and options are
// known in advance.
//
// A line "key:value" gives one pair: the key keeps only the bytes a key may
// hold (a line whose key keeps none, or without ':', gives no pair) and the
// value is written escaped. Each line also gives one option: the name is the
// text before its first '=', the argument the text after it, both without
// ';' and '='; a line without '=' gives a bare name, or nothing when that
// trims to nothing.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/broken.h"
#include "kest/parse/tag.h"
#include "platform/text/quote.h"
#include "platform/text/split.h"
#include "platform/text/unicode.h"

namespace {

using kest::internal::LookupTag;
using kest::internal::parseTag;
using kest::internal::tagOptions;
using platform::text::Quote;
using platform::text::TrimSpace;

[[noreturn]] void fail(std::string_view tag, std::string_view what) {
  fmt::print(stderr, "tag: {}\n", Quote(tag));
  fuzz::Broken(what);
}

bool isKeyByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > ' ' && b != ':' && b != '"' && b != 0x7f;
}

std::string without(std::string_view s, std::string_view drop) {
  std::string out;
  for (char c : s) {
    if (drop.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

std::string escaped(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string formatOptions(const tagOptions& options) {
  std::string out;
  for (const auto& [name, argument] : options) {
    out += fmt::format("{}={}; ", Quote(name), Quote(argument));
  }
  return out;
}

// The result of parseTag as its documentation has it: the first faulty
// piece gives the error.
platform::Result<tagOptions> modelParseTag(std::string_view tag) {
  tagOptions options;
  for (std::string_view raw : platform::text::Split(tag, ';')) {
    const std::string_view piece = TrimSpace(raw);
    if (piece.empty()) {
      return {{}, platform::Errorf("Empty option in 'kest' tag: {}", Quote(tag))};
    }
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.find('=', eq + 1) != std::string_view::npos) {
      return {{}, platform::Errorf("Wrong option {} in 'kest' tag", Quote(piece))};
    }
    const std::string_view name = TrimSpace(piece.substr(0, eq));
    const std::string_view argument =
        eq == std::string_view::npos ? std::string_view() : TrimSpace(piece.substr(eq + 1));
    options[std::string(name)] = std::string(argument);
  }
  return {std::move(options), {}};
}

bool isTrimmed(std::string_view s) { return TrimSpace(s) == s; }

// parseTag of any text: the model's result, names and arguments trimmed and holding
// neither ';' nor '=', and options that read back the same once joined.
void checkOptions(std::string_view tag) {
  auto [options, err] = parseTag(tag);
  auto [want, wantErr] = modelParseTag(tag);
  if (err.Text() != wantErr.Text()) {
    fail(tag, fmt::format("error {}, want {}", Quote(err.Text()), Quote(wantErr.Text())));
  }
  if (options != want) {
    fail(tag, fmt::format("options {}, want {}", formatOptions(options), formatOptions(want)));
  }
  if (err) return;
  std::string joined;
  for (const auto& [name, argument] : options) {
    for (std::string_view text : {std::string_view(name), std::string_view(argument)}) {
      if (!isTrimmed(text) || text.find_first_of(";=") != std::string_view::npos) {
        fail(tag, fmt::format("{} is not trimmed or holds ';' or '='", Quote(text)));
      }
    }
    joined += fmt::format("{}{}={}", joined.empty() ? "" : ";", name, argument);
  }
  auto [again, againErr] = parseTag(joined);
  if (againErr || again != options) {
    fail(tag, fmt::format("options joined as {} read back otherwise", Quote(joined)));
  }
}

// LookupTag of any text: a value found stays the same whatever follows the
// tag or a well-formed pair put before it.
void checkLookup(std::string_view tag, std::string_view key) {
  const std::string value = LookupTag(tag, key);
  if (value.size() > tag.size()) fail(tag, "a value longer than its tag");
  const std::string after = std::string(tag) + std::string(tag);
  if (!value.empty() && LookupTag(after, key) != value) {
    fail(tag, fmt::format("the value of {} changes when text follows", Quote(key)));
  }
  if (key != "z" && LookupTag(fmt::format("z:\"\" {}", tag), key) != value) {
    fail(tag, fmt::format("the value of {} changes behind a pair", Quote(key)));
  }
}

// The key of the first pair of the tag as written: the key bytes after the
// leading blanks.
std::string_view firstKey(std::string_view tag) {
  const std::size_t start = tag.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  std::size_t end = start;
  while (end < tag.size() && isKeyByte(tag[end])) ++end;
  return tag.substr(start, end - start);
}

// Pairs from the lines: each key found gives its value back, the first pair
// of a key winning, and a key that does not occur gives nothing.
void checkBuiltPairs(const std::vector<std::string_view>& lines) {
  std::string tag;
  std::map<std::string, std::string, std::less<>> first;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string key;
    for (char c : lines[i].substr(0, colon)) {
      if (isKeyByte(c)) key += c;
    }
    if (key.empty()) continue;
    const std::string_view value = lines[i].substr(colon + 1);
    tag += fmt::format("{}{}:\"{}\"", std::string(i % 3 + 1, ' '), key, escaped(value));
    first.try_emplace(key, value);
  }
  for (const auto& [key, value] : first) {
    if (const std::string got = LookupTag(tag, key); got != value) {
      fail(tag, fmt::format("key {} gives {}, want {}", Quote(key), Quote(got), Quote(value)));
    }
  }
  std::string missing = "k";
  while (first.contains(missing)) missing += 'k';
  if (!LookupTag(tag, missing).empty()) fail(tag, "a key that does not occur gives a value");
}

// Options from the lines: the trimmed names, each with the trimmed argument
// of its last occurrence.
void checkBuiltOptions(const std::vector<std::string_view>& lines) {
  std::string tag;
  tagOptions want;
  for (std::string_view line : lines) {
    const std::size_t eq = line.find('=');
    const std::string name = without(line.substr(0, eq), ";=");
    std::string piece = name;
    std::string argument;
    if (eq != std::string_view::npos) {
      argument = without(line.substr(eq + 1), ";=");
      piece = fmt::format("{}={}", name, argument);
    } else if (TrimSpace(name).empty()) {
      continue;
    }
    tag += tag.empty() ? piece : ";" + piece;
    want[std::string(TrimSpace(name))] = std::string(TrimSpace(argument));
  }
  if (tag.empty()) return;
  auto [options, err] = parseTag(tag);
  if (err) fail(tag, fmt::format("well-formed options fail: {}", err.Text()));
  if (options != want) {
    fail(tag, fmt::format("options {}, want {}", formatOptions(options), formatOptions(want)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkOptions(input);
  for (std::string_view key :
       {std::string_view("kest"), std::string_view("json"), firstKey(input)}) {
    checkLookup(input, key);
  }
  const std::vector<std::string_view> lines = platform::text::Split(input, '\n');
  checkBuiltPairs(lines);
  checkBuiltOptions(lines);
  return 0;
}
