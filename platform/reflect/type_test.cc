#include "platform/reflect/type.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/reflect/any.h"
#include "platform/reflect/record.h"
#include "platform/reflect/type_of.h"

namespace reflect_type_test {

// The member order is also the order of the braces in MoveAssignReplacesRecordWhole, so moving a
// member means changing those initialisers too.
struct Measure {
  std::int64_t Time = 0;
  double Value = 0;
  std::string Path;
  std::vector<int> Tags;
};
// The order here gives the field indexes that RecordFields checks. The tags mix quotes and
// backslashes because a tag must come back character for character: the last one is the text a\b
// "c", while the raw string for Path keeps both of its backslashes.
REFLECT_RECORD(Measure, REFLECT_FIELD(Time, R"(json:"tm")"), REFLECT_FIELD(Value, ""),
               REFLECT_FIELD(Path, R"(json:"path" re:"\d+\\" q:'x')"),
               REFLECT_FIELD(Tags, "a\\b \"c\""));

// No default member initialisers: the zero value must come from
// value-initialisation, not from the members themselves.
struct Plain {
  int Count;
  double Ratio;
  bool On;
};
REFLECT_RECORD(Plain, REFLECT_FIELD(Count, ""), REFLECT_FIELD(Ratio, ""), REFLECT_FIELD(On, ""));

// Refers to itself twice, through a vector and through an owning pointer, so following its field
// types leads back to its own descriptor.
struct Node {
  std::int64_t Id = 0;
  std::vector<Node> Children;
  std::unique_ptr<Node> Next;
};
REFLECT_RECORD(Node, REFLECT_FIELD(Id, ""), REFLECT_FIELD(Children, ""), REFLECT_FIELD(Next, ""));

struct Empty {};
REFLECT_RECORD(Empty)

template <class T>
struct Box {
  T Inner{};
};
// Registers this one instantiation, not the template. Its argument has a namespace of its own,
// which RecordNameIsUnqualified needs.
REFLECT_RECORD(Box<Measure>, REFLECT_FIELD(Inner, ""));

// The underlying type is fixed, so the kind is Int64, yet the enum has to keep a descriptor apart
// from that of std::int64_t.
enum class Category : std::int64_t { A = 3 };

// Its base members are listed as its own, and reached through it even
// though the base does not sit at its start.
struct Tagged {
  std::int64_t Tag = 0;
};
struct Derived : Tagged, Plain {
  std::string Note;
};
REFLECT_RECORD(Derived, REFLECT_FIELD(Note, ""), REFLECT_FIELD(Count, ""), REFLECT_FIELD(Ratio, ""),
               REFLECT_FIELD(On, ""), REFLECT_FIELD(Tag, ""));

// The inner struct has no name, so decltype on the member is the way to refer to it when
// registering it.
struct Outer {
  struct {
    int A = 0;
  } Unnamed;
};
using UnnamedRecord = decltype(Outer::Unnamed);
REFLECT_RECORD(UnnamedRecord, REFLECT_FIELD(A, ""));

}  // namespace reflect_type_test

namespace platform::reflect {
namespace {

using reflect_type_test::Box;
using reflect_type_test::Category;
using reflect_type_test::Derived;
using reflect_type_test::Empty;
using reflect_type_test::Measure;
using reflect_type_test::Node;
using reflect_type_test::Plain;

// Storage for a value of up to 64 bytes, filled with a pattern so that a
// constructor that leaves bytes alone is caught.
struct alignas(std::max_align_t) Storage {
  // No byte of the pattern is zero, so an integer, a double or a pointer that Construct left alone
  // would not compare equal to zero.
  Storage() { std::memset(bytes, 0xAB, sizeof bytes); }
  // Raw bytes, so nothing ends the life of an object constructed here when Storage goes away. A
  // test that puts a vector or an owning pointer in it has to call Destroy itself.
  unsigned char bytes[64];
};

struct KindCase {
  const Type* type;
  Kind kind;
  std::string_view name;
};

// Every row is checked for kind and for spelling, because several types share one kind:
// std::int64_t, long long and Category are all Int64 under three names. The rows for the first two
// need a platform where those are distinct types, as on 64-bit Linux.
TEST(TypeTest, KindsAndNames) {
  // Whether plain char is signed depends on the platform, so its row works out the expected kind
  // instead of fixing one.
  const KindCase cases[] = {
      {TypeOf<bool>(), Kind::Bool, "bool"},
      {TypeOf<char>(), std::is_signed_v<char> ? Kind::Int8 : Kind::Uint8, "char"},
      {TypeOf<std::int8_t>(), Kind::Int8, "std::int8_t"},
      {TypeOf<std::int16_t>(), Kind::Int16, "std::int16_t"},
      {TypeOf<std::int32_t>(), Kind::Int32, "std::int32_t"},
      {TypeOf<std::int64_t>(), Kind::Int64, "std::int64_t"},
      {TypeOf<std::uint8_t>(), Kind::Uint8, "std::uint8_t"},
      {TypeOf<std::uint16_t>(), Kind::Uint16, "std::uint16_t"},
      {TypeOf<std::uint32_t>(), Kind::Uint32, "std::uint32_t"},
      {TypeOf<std::uint64_t>(), Kind::Uint64, "std::uint64_t"},
      {TypeOf<long long>(), Kind::Int64, "long long"},
      {TypeOf<unsigned long long>(), Kind::Uint64, "unsigned long long"},
      {TypeOf<float>(), Kind::Float32, "float"},
      {TypeOf<double>(), Kind::Float64, "double"},
      {TypeOf<std::complex<float>>(), Kind::Complex64, "std::complex<float>"},
      {TypeOf<std::complex<double>>(), Kind::Complex128, "std::complex<double>"},
      {TypeOf<std::string>(), Kind::String, "std::string"},
      {TypeOf<std::vector<double>>(), Kind::Slice, "std::vector<double>"},
      {TypeOf<std::vector<std::uint8_t>>(), Kind::Slice, "std::vector<std::uint8_t>"},
      {TypeOf<std::vector<std::vector<std::string>>>(), Kind::Slice,
       "std::vector<std::vector<std::string>>"},
      {TypeOf<std::array<std::int32_t, 3>>(), Kind::Array, "std::array<std::int32_t, 3>"},
      {TypeOf<std::map<std::string, std::int64_t>>(), Kind::Map,
       "std::map<std::string, std::int64_t>"},
      {TypeOf<std::unordered_map<std::int32_t, double>>(), Kind::Map,
       "std::unordered_map<std::int32_t, double>"},
      {TypeOf<double*>(), Kind::Pointer, "double*"},
      {TypeOf<std::unique_ptr<std::int32_t>>(), Kind::Pointer, "std::unique_ptr<std::int32_t>"},
      {TypeOf<std::function<int(int)>>(), Kind::Func, "std::function<int(int)>"},
      {TypeOf<Category>(), Kind::Int64, "reflect_type_test::Category"},
      {TypeOf<Any>(), Kind::Interface, "platform::reflect::Any"},
      {TypeOf<Measure>(), Kind::Struct, "reflect_type_test::Measure"},
      {TypeOf<std::vector<Measure>>(), Kind::Slice, "std::vector<reflect_type_test::Measure>"},
      {TypeOf<Box<Measure>>(), Kind::Struct, "reflect_type_test::Box<reflect_type_test::Measure>"},
  };
  for (const KindCase& c : cases) {
    // All rows share the same two checks, so a failure needs the row's name to be traced to its
    // type.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.type->kind(), c.kind) << KindName(c.type->kind());
    EXPECT_EQ(c.type->String(), c.name);
  }
}

// Being scalar goes by kind: a std::string and an enum count as scalars, while a complex number,
// though arithmetic in spirit, does not.
TEST(TypeTest, ScalarsArePlainValues) {
  for (const Type* t :
       {TypeOf<bool>(), TypeOf<std::int8_t>(), TypeOf<std::uint64_t>(), TypeOf<float>(),
        TypeOf<double>(), TypeOf<std::string>(), TypeOf<Category>()}) {
    EXPECT_TRUE(t->IsScalar()) << t->String();
  }
  for (const Type* t :
       {TypeOf<std::complex<float>>(), TypeOf<std::vector<std::uint8_t>>(), TypeOf<double*>(),
        TypeOf<Any>(), TypeOf<Measure>(), TypeOf<std::array<std::int32_t, 3>>()}) {
    EXPECT_FALSE(t->IsScalar()) << t->String();
  }
}

TEST(TypeTest, RecordNameIsUnqualified) {
  EXPECT_EQ(TypeOf<Measure>()->Name(), "Measure");
  // Only the namespace of the record itself goes, not those inside its
  // template arguments.
  EXPECT_EQ(TypeOf<Box<Measure>>()->Name(), "Box<reflect_type_test::Measure>");
  // Types that are not records have no Name, even when String gives them a full spelling. A vector
  // of records does not take over the name of its element.
  EXPECT_EQ(TypeOf<std::int64_t>()->Name(), "");
  EXPECT_EQ(TypeOf<std::vector<Measure>>()->Name(), "");
  EXPECT_EQ(TypeOf<reflect_type_test::UnnamedRecord>()->Name(), "");
  // An empty Name therefore does not show that a type is no record; the kind has to be asked.
  EXPECT_EQ(TypeOf<reflect_type_test::UnnamedRecord>()->kind(), Kind::Struct);
  // This alias stands for an instantiation of a class template, yet its name comes without
  // arguments, unlike that of Box above.
  EXPECT_EQ(TypeOf<std::chrono::system_clock::time_point>()->Name(), "time_point");
}

TEST(TypeTest, InheritedMembersAreReachedThroughTheDerivedRecord) {
  Derived d;
  const Type* t = TypeOf<Derived>();
  ASSERT_EQ(t->Fields().size(), 5u);
  EXPECT_EQ(t->FieldStorage(&d, 0), &d.Note);
  EXPECT_EQ(t->FieldStorage(&d, 1), &d.Count);
  EXPECT_EQ(t->FieldStorage(&d, 4), &d.Tag);
  EXPECT_EQ(t->Fields()[1].type(), TypeOf<int>());
}

// Descriptors are compared by address throughout these tests, which works only if one type has one
// descriptor and two types never share one.
TEST(TypeTest, OneTypePerType) {
  EXPECT_EQ(TypeOf<std::vector<std::string>>(), TypeOf<std::vector<std::string>>());
  EXPECT_EQ(TypeOf<Measure>(), TypeOf<Measure>());
  // An alias is not a new type, so both spellings must lead to the same descriptor.
  EXPECT_EQ(TypeOf<std::uint8_t>(), TypeOf<unsigned char>());

  // Near misses: most pairs agree in kind or in layout but are different types to the language.
  // For example, char differs from std::int8_t even where char is signed.
  const std::pair<const Type*, const Type*> distinct[] = {
      {TypeOf<std::int32_t>(), TypeOf<std::int64_t>()},
      {TypeOf<std::int64_t>(), TypeOf<long long>()},
      {TypeOf<std::int64_t>(), TypeOf<Category>()},
      {TypeOf<char>(), TypeOf<std::int8_t>()},
      {TypeOf<std::vector<int>>(), TypeOf<std::vector<unsigned>>()},
      {TypeOf<std::map<int, int>>(), TypeOf<std::unordered_map<int, int>>()},
      {TypeOf<int*>(), TypeOf<std::unique_ptr<int>>()},
      {TypeOf<Measure>(), TypeOf<Plain>()},
  };
  for (const auto& [a, b] : distinct) EXPECT_NE(a, b) << a->String() << " vs " << b->String();
}

// Elem is the element of a slice or array, the mapped value of a map and the target of a pointer;
// Key is non-null for maps only. The const of const double* is dropped, giving plain double, and a
// string does not count as a sequence of characters, so both answers are null.
TEST(TypeTest, ElemAndKey) {
  struct Case {
    const Type* type;
    const Type* elem;
    const Type* key;
  };
  const Case cases[] = {
      {TypeOf<std::vector<std::string>>(), TypeOf<std::string>(), nullptr},
      {TypeOf<std::array<double, 4>>(), TypeOf<double>(), nullptr},
      {TypeOf<std::map<std::string, Measure>>(), TypeOf<Measure>(), TypeOf<std::string>()},
      {TypeOf<std::unordered_map<std::int64_t, std::vector<int>>>(), TypeOf<std::vector<int>>(),
       TypeOf<std::int64_t>()},
      {TypeOf<const double*>(), TypeOf<double>(), nullptr},
      {TypeOf<std::unique_ptr<Measure>>(), TypeOf<Measure>(), nullptr},
      {TypeOf<std::int32_t>(), nullptr, nullptr},
      {TypeOf<std::string>(), nullptr, nullptr},
      {TypeOf<Measure>(), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->String());
    EXPECT_EQ(c.type->Elem(), c.elem);
    EXPECT_EQ(c.type->Key(), c.key);
  }
}

TEST(TypeTest, RecordFields) {
  struct Want {
    std::string_view name;
    std::string_view tag;
    const Type* type;
  };
  const Want want[] = {
      {"Time", R"(json:"tm")", TypeOf<std::int64_t>()},
      {"Value", "", TypeOf<double>()},
      {"Path", R"(json:"path" re:"\d+\\" q:'x')", TypeOf<std::string>()},
      {"Tags", "a\\b \"c\"", TypeOf<std::vector<int>>()},
  };
  const Type* t = TypeOf<Measure>();
  std::span<const Field> fields = t->Fields();
  // The loop indexes both lists with the same i, so unequal lengths must end the test here.
  ASSERT_EQ(fields.size(), std::size(want));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(fields[i].name, want[i].name);
    EXPECT_EQ(fields[i].tag, want[i].tag);
    EXPECT_EQ(fields[i].type(), want[i].type);
  }

  // Compares addresses, not values: FieldStorage must lead into m itself, so that writing through
  // the result changes the record.
  Measure m;
  EXPECT_EQ(t->FieldStorage(&m, 0), &m.Time);
  EXPECT_EQ(t->FieldStorage(&m, 1), &m.Value);
  EXPECT_EQ(t->FieldStorage(&m, 2), &m.Path);
  EXPECT_EQ(t->FieldStorage(&m, 3), &m.Tags);
}

TEST(TypeTest, SelfReferentialRecord) {
  const Type* t = TypeOf<Node>();
  std::span<const Field> fields = t->Fields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].type(), TypeOf<std::vector<Node>>());
  // The cycle closes on the same descriptor, so code that walks types recursively can recognise
  // Node by its address and must stop there by itself.
  EXPECT_EQ(fields[1].type()->Elem(), t);
  EXPECT_EQ(fields[2].type(), TypeOf<std::unique_ptr<Node>>());
  EXPECT_EQ(fields[2].type()->Elem(), t);
  // The default deleter is a template argument of unique_ptr too, but is left out of the name.
  EXPECT_EQ(fields[2].type()->String(), "std::unique_ptr<reflect_type_test::Node>");
}

TEST(TypeTest, RecordWithoutFields) {
  EXPECT_EQ(TypeOf<Empty>()->kind(), Kind::Struct);
  EXPECT_TRUE(TypeOf<Empty>()->Fields().empty());
  // A type that is not a record gives an empty list, so a caller may loop over Fields without
  // checking the kind first.
  EXPECT_TRUE(TypeOf<std::int32_t>()->Fields().empty());
  EXPECT_EQ(TypeOf<std::chrono::system_clock::time_point>()->kind(), Kind::Struct);
  EXPECT_TRUE(TypeOf<std::chrono::system_clock::time_point>()->Fields().empty());
}

// Any copies values only of types whose every part copies; records and
// owning pointers do not, however deep inside.
TEST(TypeTest, Copyable) {
  // The answer differs from the language's own in places. Measure could be copied in C++ but
  // counts as not copyable here, and std::is_copy_constructible is true for a vector of
  // unique_ptr, so the element types have to be looked at. A raw pointer copies as an address,
  // whatever it points at.
  const std::pair<const Type*, bool> cases[] = {
      {TypeOf<std::int32_t>(), true},
      {TypeOf<std::string>(), true},
      {TypeOf<std::vector<std::string>>(), true},
      {TypeOf<std::map<std::string, std::vector<int>>>(), true},
      {TypeOf<int*>(), true},
      {TypeOf<Any>(), true},
      {TypeOf<Measure>(), false},
      {TypeOf<std::unique_ptr<int>>(), false},
      {TypeOf<std::vector<Measure>>(), false},
      {TypeOf<std::vector<std::unique_ptr<int>>>(), false},
      {TypeOf<std::array<std::unique_ptr<int>, 2>>(), false},
      {TypeOf<std::map<std::string, std::unique_ptr<int>>>(), false},
      {TypeOf<std::unordered_map<int, std::vector<Measure>>>(), false},
  };
  for (const auto& [t, copyable] : cases) EXPECT_EQ(t->Copyable(), copyable) << t->String();
}

// Each block constructs over patterned bytes and then reads the result, either through a cast or
// through the descriptor's own operations. The integer and the double need no Destroy, as they
// have no destructor to run.
TEST(TypeTest, ConstructGivesZeroValue) {
  {
    Storage s;
    TypeOf<std::int64_t>()->Construct(s.bytes);
    EXPECT_EQ(*reinterpret_cast<std::int64_t*>(s.bytes), 0);
  }
  {
    Storage s;
    TypeOf<double>()->Construct(s.bytes);
    EXPECT_EQ(*reinterpret_cast<double*>(s.bytes), 0.0);
  }
  {
    // Default-initialising Plain would leave all three members with the pattern; only
    // value-initialisation clears them.
    Storage s;
    const Type* t = TypeOf<Plain>();
    t->Construct(s.bytes);
    const auto& p = *reinterpret_cast<Plain*>(s.bytes);
    EXPECT_EQ(p.Count, 0);
    EXPECT_EQ(p.Ratio, 0.0);
    EXPECT_FALSE(p.On);
    t->Destroy(s.bytes);
  }
  {
    Storage s;
    const Type* t = TypeOf<std::vector<std::string>>();
    t->Construct(s.bytes);
    EXPECT_EQ(t->Len(s.bytes), 0u);
    t->Destroy(s.bytes);
  }
  {
    Storage s;
    const Type* t = TypeOf<std::unique_ptr<Measure>>();
    t->Construct(s.bytes);
    EXPECT_EQ(t->Deref(s.bytes), nullptr);
    t->Destroy(s.bytes);
  }
}

// The target comes first, the source second. The source is mostly empty, so a move that merged or
// skipped empty members would leave 1.5, "old" or the three tags behind.
TEST(TypeTest, MoveAssignReplacesRecordWhole) {
  Measure to{1, 1.5, "old", {1, 2, 3}};
  Measure from{2, 0, "", {}};
  TypeOf<Measure>()->MoveAssign(&to, &from);
  EXPECT_EQ(to.Time, 2);
  EXPECT_EQ(to.Value, 0.0);
  EXPECT_EQ(to.Path, "");
  EXPECT_TRUE(to.Tags.empty());
}

TEST(TypeTest, SliceOperations) {
  const Type* t = TypeOf<std::vector<std::string>>();
  std::vector<std::string> v{"a"};

  // Grows {"a"} to {"a", ""} and returns the address of the new last element for the caller to
  // fill in. Growing a vector may move its elements, so the address has to be taken from this call
  // and not kept across a later append.
  auto* zero = static_cast<std::string*>(t->AppendZero(&v));
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(zero, &v[1]);
  EXPECT_EQ(*zero, "");
  *zero = "b";

  ASSERT_EQ(t->Len(&v), 2u);
  EXPECT_EQ(t->At(&v, 0), &v[0]);
  EXPECT_EQ(*static_cast<const std::string*>(t->At(&v, 1)), "b");

  t->PopBack(&v);
  EXPECT_EQ(t->Len(&v), 1u);
  EXPECT_EQ(v, (std::vector<std::string>{"a"}));

  // Len and At serve arrays as well, where the length is part of the type: 3 here, whatever the
  // contents.
  const Type* a = TypeOf<std::array<int, 3>>();
  std::array<int, 3> arr{4, 5, 6};
  EXPECT_EQ(a->Len(&arr), 3u);
  EXPECT_EQ(a->At(&arr, 2), &arr[2]);
}

TEST(TypeTest, PointerOperations) {
  const Type* owning = TypeOf<std::unique_ptr<Measure>>();
  // MakeNew is meant for pointers that own their target, and CanMakeNew tells which do; the raw
  // pointer below answers false.
  ASSERT_TRUE(owning->CanMakeNew());
  std::unique_ptr<Measure> p;
  EXPECT_EQ(owning->Deref(&p), nullptr);

  void* made = owning->MakeNew(&p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(made, p.get());
  EXPECT_EQ(owning->Deref(&p), p.get());
  EXPECT_EQ(p->Time, 0);
  EXPECT_TRUE(p->Tags.empty());

  // A pointer already set is pointed at a new zero value, not reused.
  p->Time = 7;
  p->Tags = {1};
  owning->MakeNew(&p);
  // Looks at the contents and not the address, because an allocator may hand out the same address
  // again. Time going from 7 back to 0 shows the new value.
  EXPECT_EQ(p->Time, 0);
  EXPECT_TRUE(p->Tags.empty());

  const Type* raw = TypeOf<int*>();
  EXPECT_FALSE(raw->CanMakeNew());
  int x = 3;
  int* px = &x;
  int* null = nullptr;
  // Deref takes the address of the pointer variable, not the pointer's value, and a null pointer
  // comes back as null.
  EXPECT_EQ(raw->Deref(&px), &x);
  EXPECT_EQ(raw->Deref(&null), nullptr);
}

TEST(TypeTest, MapOperations) {
  const Type* t = TypeOf<std::map<std::string, int>>();
  std::map<std::string, int> m{{"a", 1}, {"b", 2}};
  std::vector<std::pair<std::string, int>> seen;
  // The callback captures nothing and gets its state through the context argument, which must be
  // cast back to exactly the type passed in. Key and value arrive as untyped addresses and are
  // copied out into the list.
  t->MapEach(&m, &seen, [](void* context, const void* k, const void* v) {
    static_cast<std::vector<std::pair<std::string, int>>*>(context)->emplace_back(
        *static_cast<const std::string*>(k), *static_cast<const int*>(v));
  });
  // Comparing the exact sequence works because std::map iterates in key order; an unordered_map
  // would promise no order.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"b", 2}}));
}

// These names belong to the kind and not to the C++ type, so they differ from String: a
// std::int64_t is "int64" here, and a pointer is "ptr".
TEST(TypeTest, KindName) {
  const std::pair<Kind, std::string_view> cases[] = {
      {Kind::Bool, "bool"},
      {Kind::Int8, "int8"},
      {Kind::Int64, "int64"},
      {Kind::Uint8, "uint8"},
      {Kind::Uint64, "uint64"},
      {Kind::Float32, "float32"},
      {Kind::Float64, "float64"},
      {Kind::Complex64, "complex64"},
      {Kind::Complex128, "complex128"},
      {Kind::String, "string"},
      {Kind::Slice, "slice"},
      {Kind::Array, "array"},
      {Kind::Map, "map"},
      {Kind::Pointer, "ptr"},
      {Kind::Struct, "struct"},
      {Kind::Interface, "interface"},
      {Kind::Func, "func"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(KindName(kind), name);
}

}  // namespace
}  // namespace platform::reflect
