#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// The kinds of value that a query argument may be.

#include <span>

#include "platform/error.h"
#include "platform/reflect/any.h"

namespace kest::internal {

// Fails for the first of args that is of no argument kind that db.h lists
// (arguments counted from 1), before any of them is copied: "kest: argument
// N has type T, which cannot be a query argument", or for a list with an
// element of no such kind "kest: argument N (T) holds a value of type E,
// which cannot be a query argument". The kinds: the absent value, bool, the
// integers and enums, float, double, std::string, the byte list, a
// std::chrono::system_clock::time_point, the nullable wrappers, and a list
// (std::vector, of std::vector<Any> too) of any of these.
[[nodiscard]] platform::Error CheckArguments(std::span<const platform::reflect::Any> args);

}  // namespace kest::internal
