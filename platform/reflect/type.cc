#include "platform/reflect/type.h"

#include "platform/reflect/visit.h"

namespace platform::reflect {

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Bool:
      return "bool";
    case Kind::Int8:
      return "int8";
    case Kind::Int16:
      return "int16";
    case Kind::Int32:
      return "int32";
    case Kind::Int64:
      return "int64";
    case Kind::Uint8:
      return "uint8";
    case Kind::Uint16:
      return "uint16";
    case Kind::Uint32:
      return "uint32";
    case Kind::Uint64:
      return "uint64";
    case Kind::Float32:
      return "float32";
    case Kind::Float64:
      return "float64";
    case Kind::Complex64:
      return "complex64";
    case Kind::Complex128:
      return "complex128";
    case Kind::String:
      return "string";
    case Kind::Slice:
      return "slice";
    case Kind::Array:
      return "array";
    case Kind::Map:
      return "map";
    case Kind::Pointer:
      return "ptr";
    case Kind::Struct:
      return "struct";
    case Kind::Interface:
      return "interface";
    case Kind::Func:
      return "func";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number.
  return "invalid";
}

bool Type::IsScalar() const { return IsScalarKind(d_.kind); }

std::span<const Field> Type::Fields() const {
  // Null for non-records, and also for time_point, which is a Struct without published fields.
  if (!d_.fields) return {};
  return d_.fields();
}

// The index is not checked, and record must point to an object of exactly this type, because the
// accessor casts it blindly.
void* Type::FieldStorage(void* record, std::size_t i) const { return Fields()[i].storage(record); }

}  // namespace platform::reflect

namespace platform::reflect::internal {

// Tracks template depth so that a "::" inside arguments is ignored: "a::B<c::D>" gives "B<c::D>".
// The result is a view into name and lives no longer than its characters.
std::string_view unqualified(std::string_view name) {
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':') start = i + 2;
  }
  name = name.substr(start);
  // Compilers spell an unnamed class "<unnamed struct>" or "(unnamed struct at ...)".
  if (!name.empty() && (name.front() == '<' || name.front() == '(')) return {};
  return name;
}

}  // namespace platform::reflect::internal
