#pragma once

// Registration of records. Write REFLECT_RECORD in the record's namespace,
// right after its definition, with one REFLECT_FIELD per field in
// declaration order:
//
//   struct Measure {
//     std::int64_t Time = 0;
//     double Value = 0;
//   };
//   REFLECT_RECORD(Measure,
//                  REFLECT_FIELD(Time, R"(json:"tm")"),
//                  REFLECT_FIELD(Value, R"(json:"value")"));
//
// A record may derive from another and list the members it inherits. An
// unnamed record type (registered through decltype) has an empty Name().
// The tag strings are kept as written. A record must be default-
// constructible; its zero value is the value-initialised record. A record
// may refer to itself through lists or pointers: field types are resolved on
// use.

#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/reflect/type_of.h"

namespace platform::reflect::internal {

template <class M>
struct MemberPointer;
template <class C, class F>
struct MemberPointer<F C::*> {
  using Class = C;
  using FieldType = F;
};

// The record is reached as Self, not as the class that declares the member:
// a member inherited from a base is then reached through the derived record.
template <class Self, auto Member>
Field MakeField(std::string_view name, std::string_view tag) {
  using MP = MemberPointer<decltype(Member)>;
  return Field{name, tag, &TypeOf<std::remove_cv_t<typename MP::FieldType>>,
               [](void* record) -> void* { return &(static_cast<Self*>(record)->*Member); }};
}

}  // namespace platform::reflect::internal

#define REFLECT_RECORD(RecordType, ...)                                                      \
  [[maybe_unused]] inline ::std::span<const ::platform::reflect::Field> ReflectRecordFields( \
      ::platform::reflect::internal::RecordTag<RecordType>) {                                \
    using ReflectSelf [[maybe_unused]] = RecordType;                                         \
    static const ::std::vector<::platform::reflect::Field> fields{__VA_ARGS__};              \
    return fields;                                                                           \
  }

// Lets Any copy values of a registered record (it copies no other record):
// for records of plain values only. Write it after the REFLECT_RECORD.
#define REFLECT_COPYABLE(RecordType)                              \
  [[maybe_unused]] inline ::std::true_type ReflectRecordCopyable( \
      ::platform::reflect::internal::RecordTag<RecordType>) {     \
    return {};                                                    \
  }

#define REFLECT_FIELD(member, tag) \
  ::platform::reflect::internal::MakeField<ReflectSelf, &ReflectSelf::member>(#member, tag)
