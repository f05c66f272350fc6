#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// The RE2 patterns with which the dialects read query texts.

#include <re2/re2.h>

#include <string_view>

namespace kest::internal {

// pattern, compiled, and never destroyed, so that threads still querying at
// exit may match it. A pattern that does not compile is a fault of the
// library itself, and one that would silently never match: it ends the
// process with a message on standard error that names it.
const re2::RE2& CompiledPattern(std::string_view pattern);

}  // namespace kest::internal
