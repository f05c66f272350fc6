#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// s between double quotes, with a backslash before '"' and '\\', the escapes
// \a \b \f \n \r \t \v, \xNN for other ASCII control characters and for
// bytes that are not valid UTF-8, and \uNNNN (\UNNNNNNNN beyond U+FFFF) for
// other characters that are not printable (IsPrint). Printable characters,
// also beyond ASCII, are kept as they are. Hex digits are lower case.
std::string Quote(std::string_view s);

// s as it is when every character of it is printable (IsPrint: no control
// character, no byte that is not UTF-8), else Quote(s): for names (paths,
// say) in output lines and log entries, where a line feed or a terminal
// escape could forge or erase lines.
std::string QuoteUnprintable(std::string_view s);

// Appends Quote(s) to out.
void AppendQuoted(std::string& out, std::string_view s);

}  // namespace platform::text
