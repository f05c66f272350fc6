/*
 * Hand-written scanning of record-field tags, in two steps that share no state. LookupTag walks
 * the pairs from the left, unescaping values as it goes, and stops at the first match or malformed
 * pair. Its result is the text form that parseTag cuts into a map of options, where the first
 * faulty piece ends the parse with an error.
 */
#include "kest/parse/tag.h"

#include <vector>

#include "platform/text/quote.h"
#include "platform/text/split.h"
#include "platform/text/unicode.h"

namespace kest::internal {
namespace {

bool isKeyByte(unsigned char c) { return c > ' ' && c != ':' && c != '"' && c != 0x7f; }

}  // namespace

std::string LookupTag(std::string_view tag, std::string_view key) {
  while (!tag.empty()) {
    std::size_t i = tag.find_first_not_of(' ');
    if (i == std::string_view::npos) break;
    tag.remove_prefix(i);

    i = 0;
    while (i < tag.size() && isKeyByte(static_cast<unsigned char>(tag[i]))) ++i;
    // The size test comes before the indexing: for "c:" i is 1 and i + 1 equals the size 2, so
    // tag[i + 1] is not read.
    if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(0, i);
    tag.remove_prefix(i + 2);

    std::string value;
    i = 0;
    while (i < tag.size() && tag[i] != '"') {
      if (tag[i] == '\\') {
        if (++i == tag.size()) break;
      }
      value.push_back(tag[i++]);
    }
    if (i >= tag.size()) break;  // no closing quote
    tag.remove_prefix(i + 1);
    if (name == key) return value;
  }
  return {};
}

platform::Result<tagOptions> parseTag(std::string_view tag) {
  using platform::text::Quote;
  using platform::text::TrimSpace;
  tagOptions options;
  for (std::string_view raw : platform::text::Split(tag, ';')) {
    std::string_view piece = TrimSpace(raw);
    if (piece.empty()) {
      return {{}, platform::Errorf("Empty option in 'kest' tag: {}", Quote(tag))};
    }
    std::vector<std::string_view> parts = platform::text::Split(piece, '=');
    // Split cuts at each "=", so "a=b=c" has three parts.
    if (parts.size() > 2) {
      return {{}, platform::Errorf("Wrong option {} in 'kest' tag", Quote(piece))};
    }
    std::string_view argument = parts.size() == 2 ? TrimSpace(parts[1]) : std::string_view();
    options.insert_or_assign(std::string(TrimSpace(parts[0])), std::string(argument));
  }
  return {std::move(options), {}};
}

}  // namespace kest::internal
