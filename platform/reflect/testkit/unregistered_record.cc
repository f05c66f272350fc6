// Must not compile: a record that is not registered has no description. The
// test that compiles this file expects the compiler to say so.

#include "platform/reflect/type_of.h"

namespace sample {
struct Unregistered {
  int a = 0;
};
}  // namespace sample

const platform::reflect::Type* unregistered = platform::reflect::TypeOf<sample::Unregistered>();
