#pragma once

// Internal to kest; the library's public face is kest/db/db.h.

#include <re2/re2.h>

namespace kest::internal {

// The library's regular expressions (RE2 syntax). Both are compiled once,
// when the program starts, and may then be matched by any number of threads.

// A text that ends in the word IN, optional blanks, "(" and optional blanks:
// the piece before an IN placeholder.
const re2::RE2& reLeftIn();

// A MySQL row-limit clause: LIMIT count or LIMIT offset, count, each digits
// or "?"; group 1 is the offset (empty when absent), group 2 the count.
const re2::RE2& reLimitClause();

}  // namespace kest::internal
