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
// For an aggregate the registration must list every field, the inherited
// ones too: one left out fails to compile, since the record would silently
// read fewer columns. (A record with constructors, or whose first base is
// not an aggregate, is not counted.)
// The tag strings are kept as written. A record must be default-
// constructible; its zero value is the value-initialised record. A record
// may refer to itself through lists or pointers: field types are resolved on
// use.

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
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

// Counting an aggregate's fields: the most initialisers of a type that
// converts to anything but the record's bases that `Record{...}` takes. A
// base does not take one whole, so brace elision hands its fields the
// initialisers one by one, as the registration lists inherited fields.
template <class Record>
struct anyFieldOf {
  template <class F>
  requires(!std::is_base_of_v<F, Record>) operator F() const;  // only named in unevaluated operands
};

template <class Record, std::size_t... I>
constexpr bool takesInitialisers(std::index_sequence<I...>) {
  return requires { Record{(void(I), anyFieldOf<Record>{})...}; };
}

inline constexpr std::size_t maxCountedFields = 128;

template <class Record, std::size_t N = 0>
constexpr std::size_t aggregateFieldCount() {
  if constexpr (N < maxCountedFields &&
                takesInitialisers<Record>(std::make_index_sequence<N + 1>{})) {
    return aggregateFieldCount<Record, N + 1>();
  } else {
    return N;
  }
}

template <class Record>
constexpr bool listsEveryField(std::size_t listed) {
  if constexpr (!std::is_aggregate_v<Record>) {
    return true;
  } else {
    const std::size_t counted = aggregateFieldCount<Record>();
    return counted == listed || (counted == 0 && listed > 0);
  }
}

template <class... Fields>
std::integral_constant<std::size_t, sizeof...(Fields)> countOf(Fields&&...);

}  // namespace platform::reflect::internal

#define REFLECT_RECORD(RecordType, ...)                                                      \
  [[maybe_unused]] inline ::std::span<const ::platform::reflect::Field> ReflectRecordFields( \
      ::platform::reflect::internal::RecordTag<RecordType>) {                                \
    using ReflectSelf [[maybe_unused]] = RecordType;                                         \
    static_assert(::platform::reflect::internal::listsEveryField<ReflectSelf>(               \
                      decltype(::platform::reflect::internal::countOf(__VA_ARGS__))::value), \
                  "platform::reflect: REFLECT_RECORD must list every field of the record, "  \
                  "its inherited ones too");                                                 \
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
