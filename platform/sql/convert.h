#pragma once

// Internal to platform/sql; callers scan rows through sql.h.
//
// Conversion of column values to the types of scan targets.

#include <string>

#include "platform/error.h"
#include "platform/sql/target.h"
#include "platform/sql/value.h"

namespace platform::sql::internal {

// Writes v, converted to the type of dst, to dst's storage. The targets:
// - bool: from the integers 0 and 1 and from the texts 1, t, T, true, TRUE,
//   True, 0, f, F, false, FALSE, False;
// - the integer types (enums by their underlying type): from integers in
//   range, from floating-point values that are whole numbers in range, and
//   from decimal texts in range (an optional sign and digits, nothing else);
// - float and double: from integers, floating-point values (a float must
//   hold the value's magnitude) and texts that read wholly as a number;
// - std::string and std::vector<std::uint8_t>: a text's bytes as they are,
//   integers in decimal, floating-point values in their shortest exact form,
//   dates as "YYYY-MM-DD HH:MM:SS" with ".ffffff" when there are
//   microseconds;
// - std::chrono::system_clock::time_point: from dates, read as UTC;
// - the nullable wrappers (null.h): NULL sets Valid to false and the value
//   to its zero; any other value converts as for the wrapped type and sets
//   Valid to true.
// NULL into any other target, another target type, or a value that does not
// fit fails with an error that says what was converted to what and why
// ("converting NULL to std::int64_t is unsupported", "converting 300 to
// std::uint8_t: value out of range"). dst is unchanged when this fails.
[[nodiscard]] Error ConvertAssign(const Target& dst, const Value& v);

// The plain form of v for messages: NULL, a number, a date, or a text between
// double quotes (Quote), cut to its first 64 bytes.
std::string DescribeValue(const Value& v);

}  // namespace platform::sql::internal
