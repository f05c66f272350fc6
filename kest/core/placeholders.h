#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// The walks over a sliced query that both dialects share; they differ only
// in how one placeholder is written.

#include <cstddef>
#include <span>
#include <string>

#include "kest/core/driver.h"

namespace kest::internal {

// Appends the placeholder numbered `number` (1 for the first one written).
using WritePlaceholder = void (*)(std::string& out, std::size_t number);

// The sliced query joined, with one placeholder written at each odd position.
std::string JoinSliced(std::span<const std::string> sliced, WritePlaceholder write);

// The sliced query joined for one run with args (see Driver::ModifySelectQuery):
// a list bound to an IN placeholder becomes one placeholder per element,
// joined by ", " (none for an empty list), and contributes its elements as
// arguments; every other argument is passed on as it is.
ModifiedQuery SpreadSliced(std::span<const std::string> sliced,
                           std::span<const platform::reflect::Any> args, WritePlaceholder write);

}  // namespace kest::internal
