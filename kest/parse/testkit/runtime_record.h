#pragma once

// Internal to kest; the library's public face is kest/db/db.h.
//
// Test equipment: record types whose fields a test sets at run time, so
// that a table of tag cases needs no C++ record per case. RuntimeRecord<N> is a record type named
// "RecN" with the fields last given to Set; its values have no storage, so
// these types serve reading metadata, not rows. Not for concurrent use.

#include <string>
#include <utility>
#include <vector>

#include "platform/reflect/type.h"
#include "platform/reflect/type_of.h"

namespace kest::internal {

struct RuntimeField {
  std::string_view name;
  std::string_view tag;
  platform::reflect::TypeFn type;
};

template <class T>
platform::reflect::TypeFn type() {
  return &platform::reflect::TypeOf<T>;
}

template <int N>
class RuntimeRecord {
 public:
  static const platform::reflect::Type* Type() {
    static const platform::reflect::Type type(describe());
    return &type;
  }

  static const platform::reflect::Type* Set(const std::vector<RuntimeField>& fields) {
    fields_.clear();
    for (const RuntimeField& f : fields) fields_.push_back({f.name, f.tag, f.type, nullptr});
    return Type();
  }

 private:
  static platform::reflect::TypeDesc describe() {
    platform::reflect::TypeDesc d;
    d.kind = platform::reflect::Kind::Struct;
    d.name = "Rec" + std::to_string(N);
    d.recordName = name_;
    d.fields = [] { return std::span<const platform::reflect::Field>(fields_); };
    return d;
  }

  static inline const std::string name_ = "Rec" + std::to_string(N);
  static inline std::vector<platform::reflect::Field> fields_;
};

}  // namespace kest::internal
