#pragma once

// The plain form of values ("%v") and the names of their types ("%T"), as
// the mapping library's messages write them.

#include <span>
#include <string>
#include <string_view>

#include "platform/reflect/any.h"
#include "platform/reflect/type.h"

namespace platform::reflect {

// Appends the plain form of the value of type t at v:
// - bool: true or false; integers (enums too) in decimal; texts unquoted;
// - floating point: FormatFloat; complex numbers as (re+imi);
// - lists and arrays: [a b c], nested lists nested; a byte list as numbers;
// - records: {a b c}, the fields in order; maps: map[k:v k:v];
// - pointers: <nil> when null, else the address in hex; functions: <func>;
// - Any: the plain form of what it holds, <nil> for the absent value.
void AppendValue(std::string& out, const Type* t, const void* v);

// The plain form of a; "<nil>" for the absent value.
std::string FormatValue(const Any& a);

// The values between square brackets, separated by single blanks: [7 a 1.5].
std::string FormatList(std::span<const Any> values);

// The printable name of type t (Type::String); "<nil>" for null, the type
// of the absent value.
std::string_view TypeString(const Type* t);

// The printable name of a's type; "<nil>" for the absent value.
std::string_view TypeString(const Any& a);

// The shortest text that reads back as exactly v: fixed notation when the
// decimal exponent is from -4 to 20 (0.0001, 1e+21 beyond), scientific
// otherwise; NaN, +Inf and -Inf for the special values.
std::string FormatFloat(double v);
std::string FormatFloat(float v);

}  // namespace platform::reflect
