#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// s between double quotes, with a backslash before '"' and '\\', the escapes
// \a \b \f \n \r \t \v, \xNN for other ASCII control characters and for
// bytes that are not valid UTF-8. Valid UTF-8 beyond ASCII is kept as it is.
std::string Quote(std::string_view s);

}  // namespace platform::text
