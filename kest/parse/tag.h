#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// The tag language of record fields: a sequence of key:"value" pairs
// separated by blanks, a backslash in a value taking the next character
// literally, and the option syntax of the "kest" key.

#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kest::internal {

// The unescaped value of the first pair with key in tag. A missing key, or a
// malformed pair met before it, gives the empty text.
std::string LookupTag(std::string_view tag, std::string_view key);

// The options of a "kest" value: "name=argument" pieces separated by ";",
// each part trimmed of white space. A piece without "=" has an empty
// argument; a name given twice keeps the later argument.
using tagOptions = std::map<std::string, std::string, std::less<>>;

[[nodiscard]] platform::Result<tagOptions> parseTag(std::string_view tag);

}  // namespace kest::internal
