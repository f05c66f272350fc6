// Must not compile: std::optional is not described, though a record author
// reaching for NULL will try it. The test that compiles this file expects
// the compiler to name the nullable wrappers instead.

#include <cstdint>
#include <optional>

#include "platform/reflect/record.h"

namespace sample {
struct Reading {
  std::int64_t ID = 0;
  std::optional<double> Value;
};
REFLECT_RECORD(Reading, REFLECT_FIELD(ID, ""), REFLECT_FIELD(Value, ""));
}  // namespace sample

const platform::reflect::Type* reading = platform::reflect::TypeOf<sample::Reading>();
