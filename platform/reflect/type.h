#pragma once

// Run-time descriptions of C++ types: what the mapping library needs to know
// of a value it is handed without knowing its type at compile time. Each
// described type has exactly one immutable Type, obtained with TypeOf<T>()
// (type_of.h), so types compare by address. Types are safe to share between
// threads.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform::reflect {

enum class Kind : std::uint8_t {
  Bool,
  Int8,
  Int16,
  Int32,
  Int64,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Float32,
  Float64,
  Complex64,
  Complex128,
  String,     // std::string
  Slice,      // std::vector<T>
  Array,      // std::array<T, N>
  Map,        // std::map<K, V>, std::unordered_map<K, V>
  Pointer,    // T*, std::unique_ptr<T>
  Struct,     // a record registered with REFLECT_RECORD
  Interface,  // reflect::Any: a value of any described type, or none
  Func,       // std::function<...>
};

// The kind's short lower-case name: "int64", "float64", "string", "slice",
// "ptr", "struct", "interface", "func" and so on.
std::string_view KindName(Kind k);

class Type;
using TypeFn = const Type* (*)();

// One field of a record, in declaration order.
struct Field {
  std::string_view name;
  std::string_view tag;  // the tag string as written beside the field
  TypeFn typeFn;         // resolved on use, so that a record may refer to itself
  void* (*storage)(void* record);

  const Type* type() const { return typeFn(); }
};

// Type-erased operations on values, filled in by TypeOf<T>(). Storage passed
// in must be suitably sized and aligned for the type.
struct ValueOps {
  void (*construct)(void* at);               // the zero (value-initialised) value
  void (*copy)(void* at, const void* from);  // null when the type is not copied
  void (*move)(void* at, void* from);        // move-construct; never throws
  void (*destroy)(void* at);
  void (*moveAssign)(void* to, void* from);
};

struct SequenceOps {  // slices and arrays
  std::size_t (*len)(const void* seq) = nullptr;
  void* (*at)(const void* seq, std::size_t i) = nullptr;
  void* (*appendZero)(void* seq) = nullptr;  // slices only
  void (*popBack)(void* seq) = nullptr;      // slices only
};

struct PointerOps {
  void* (*get)(const void* ptr) = nullptr;  // the pointee, or null
  void* (*makeNew)(void* ptr) = nullptr;    // owning pointers only
};

using MapVisit = void (*)(void* context, const void* key, const void* value);

struct MapOps {
  void (*each)(const void* map, void* context, MapVisit visit) = nullptr;
};

// Everything TypeOf<T>() knows of T.
struct TypeDesc {
  Kind kind = Kind::Struct;
  std::string name;             // printable, in C++ spelling
  std::string_view recordName;  // records: the unqualified name
  std::size_t size = 0;
  std::size_t align = 0;
  bool triviallyCopyable = false;
  TypeFn elem = nullptr;                         // slices, arrays, pointers, map values
  TypeFn key = nullptr;                          // maps
  std::span<const Field> (*fields)() = nullptr;  // records
  ValueOps value{};
  SequenceOps sequence{};
  PointerOps pointer{};
  MapOps map{};
};

class Type {
 public:
  explicit Type(TypeDesc desc) : d_(std::move(desc)) {}
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  Kind kind() const { return d_.kind; }
  // The printable name in C++ spelling: "std::int64_t", "std::string",
  // "std::vector<prepare::Measure>", "std::unique_ptr<double>".
  const std::string& String() const { return d_.name; }
  // A record's unqualified name ("Measure"); empty for other types.
  std::string_view Name() const { return d_.recordName; }
  std::size_t Size() const { return d_.size; }
  std::size_t Align() const { return d_.align; }
  bool TriviallyCopyable() const { return d_.triviallyCopyable; }
  // Whether the type is a single plain value: bool, an integer (an enum
  // too), float, double or text; the kinds of VisitScalar (visit.h).
  bool IsScalar() const;

  // The element type of a slice, array or map, the pointee of a pointer;
  // null for other kinds.
  const Type* Elem() const { return d_.elem ? d_.elem() : nullptr; }
  // The key type of a map; null for other kinds.
  const Type* Key() const { return d_.key ? d_.key() : nullptr; }
  // A record's fields in declaration order; empty for other kinds.
  std::span<const Field> Fields() const;
  // Storage of field i of a record of this type; i < Fields().size().
  void* FieldStorage(void* record, std::size_t i) const;

  // Values, at storage of this type.
  void Construct(void* at) const { d_.value.construct(at); }
  bool Copyable() const { return d_.value.copy != nullptr; }
  void CopyConstruct(void* at, const void* from) const { d_.value.copy(at, from); }
  void MoveConstruct(void* at, void* from) const { d_.value.move(at, from); }
  void Destroy(void* at) const { d_.value.destroy(at); }
  // Replaces *to by *from, moving; for records this is assigning a record
  // through a pointer to it.
  void MoveAssign(void* to, void* from) const { d_.value.moveAssign(to, from); }

  // Slices and arrays.
  std::size_t Len(const void* seq) const { return d_.sequence.len(seq); }
  void* At(void* seq, std::size_t i) const { return d_.sequence.at(seq, i); }
  const void* At(const void* seq, std::size_t i) const { return d_.sequence.at(seq, i); }
  // Slices: appends a zero element and gives its storage.
  void* AppendZero(void* slice) const { return d_.sequence.appendZero(slice); }
  void PopBack(void* slice) const { d_.sequence.popBack(slice); }

  // Pointers: the pointee, or null.
  void* Deref(const void* ptr) const { return d_.pointer.get(ptr); }
  // Owning pointers (std::unique_ptr): points *ptr at a new zero pointee and
  // gives its storage. Null for raw pointers, which own nothing.
  bool CanMakeNew() const { return d_.pointer.makeNew != nullptr; }
  void* MakeNew(void* ptr) const { return d_.pointer.makeNew(ptr); }

  // Maps.
  void MapEach(const void* map, void* context, MapVisit visit) const {
    d_.map.each(map, context, visit);
  }

 private:
  TypeDesc d_;
};

}  // namespace platform::reflect
