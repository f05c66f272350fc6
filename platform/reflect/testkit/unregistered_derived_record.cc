// Must not compile: a record derived from a registered one is not described
// by its base's registration. The test that compiles this file expects the
// compiler to say so.

#include "platform/reflect/record.h"

namespace sample {
struct Extra {
  int x = 0;
};
struct Base {
  int a = 0;
};
REFLECT_RECORD(Base, REFLECT_FIELD(a, ""));
struct Unregistered : Extra, Base {
  int b = 0;
};
}  // namespace sample

const platform::reflect::Type* unregistered = platform::reflect::TypeOf<sample::Unregistered>();
