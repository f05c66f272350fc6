// Must not compile: a registration that leaves a field out, its own or an
// inherited one, would read fewer columns than the record holds. The test
// that compiles this file expects the compiler to say so.

#include <cstdint>
#include <string>

#include "platform/reflect/record.h"

namespace sample {
struct Measure {
  std::int64_t Time = 0;
  double Value = 0;
  std::string Note;
};
REFLECT_RECORD(Measure, REFLECT_FIELD(Time, ""), REFLECT_FIELD(Value, ""));

struct Base {
  int A = 0;
};
struct Derived : Base {
  int B = 0;
};
REFLECT_RECORD(Derived, REFLECT_FIELD(B, ""));
}  // namespace sample
