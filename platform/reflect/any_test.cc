#include "platform/reflect/any.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/reflect/record.h"
#include "platform/reflect/type_of.h"

namespace reflect_any_test {

// With a string and a vector beside the integer, a Point is larger than the 32-byte inline buffer
// on 64-bit platforms, so an Any holds it on the heap. As a record it also stands for the types
// that Any refuses to copy.
struct Point {
  std::int64_t X = 0;
  std::string Label;
  std::vector<int> Path;
};
REFLECT_RECORD(Point, REFLECT_FIELD(X, ""), REFLECT_FIELD(Label, ""), REFLECT_FIELD(Path, ""));

// A record of plain values whose registration lets Any copy it.
struct Tally {
  std::int64_t Count = 0;
  std::string Name;
};
REFLECT_RECORD(Tally, REFLECT_FIELD(Count, ""), REFLECT_FIELD(Name, ""));
REFLECT_COPYABLE(Tally);

}  // namespace reflect_any_test

namespace platform::reflect {
namespace {

using reflect_any_test::Point;
using reflect_any_test::Tally;
using BigArray = std::array<std::int64_t, 64>;
using BigTexts = std::array<std::string, 4>;

// Get compares types before it touches the storage, which matters here: with a null type_ there is
// no type to say where the storage is.
TEST(AnyTest, AbsentValue) {
  const Any a;
  EXPECT_FALSE(a.HasValue());
  EXPECT_EQ(a.type(), nullptr);
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(a.Get<int>(), nullptr);
}

TEST(AnyTest, HoldsWhatItIsMadeFrom) {
  {
    Any a(std::int32_t{-7});
    EXPECT_EQ(a.type(), TypeOf<std::int32_t>());
    ASSERT_NE(a.Get<std::int32_t>(), nullptr);
    EXPECT_EQ(*a.Get<std::int32_t>(), -7);
    EXPECT_EQ(a.data(), a.Get<std::int32_t>());
  }
  {
    // This is the largest 64-bit unsigned value, so a detour through a signed integer or a double
    // would not preserve its type and value.
    Any a(std::uint64_t{18446744073709551615u});
    ASSERT_NE(a.Get<std::uint64_t>(), nullptr);
    EXPECT_EQ(*a.Get<std::uint64_t>(), 18446744073709551615u);
  }
  {
    Any a(2.5);
    ASSERT_NE(a.Get<double>(), nullptr);
    EXPECT_EQ(*a.Get<double>(), 2.5);
  }
  // Texts of every spelling are held as std::string.
  const std::string text = "x y";
  // The third case passes a const lvalue, and the template constructor excludes it because it
  // converts to std::string_view; the std::string overload takes it instead.
  const Any texts[] = {Any("x y"), Any(std::string_view("x y")), Any(text),
                       Any(std::string("x y"))};
  for (const Any& a : texts) {
    EXPECT_EQ(a.type(), TypeOf<std::string>());
    ASSERT_NE(a.Get<std::string>(), nullptr);
    EXPECT_EQ(*a.Get<std::string>(), "x y");
  }
  {
    const std::vector<std::int64_t> v{1, 2, 3};
    Any a(v);
    ASSERT_NE(a.Get<std::vector<std::int64_t>>(), nullptr);
    EXPECT_EQ(*a.Get<std::vector<std::int64_t>>(), v);
    EXPECT_NE(a.Get<std::vector<std::int64_t>>(), &v);  // copied in
  }
  {
    Point p{4, "p", {1, 2}};
    Any a(std::move(p));
    EXPECT_EQ(a.type(), TypeOf<Point>());
    const Point* got = a.Get<Point>();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->X, 4);
    EXPECT_EQ(got->Label, "p");
    EXPECT_EQ(got->Path, (std::vector<int>{1, 2}));
  }
}

// Types of equal width still differ: where std::int64_t is long, as on 64-bit Linux, long long has
// the same 8 bytes but is another type, and Get gives null rather than converting.
TEST(AnyTest, GetChecksExactType) {
  Any a(std::int64_t{5});
  EXPECT_NE(a.Get<std::int64_t>(), nullptr);
  EXPECT_EQ(a.Get<int>(), nullptr);
  EXPECT_EQ(a.Get<long long>(), nullptr);
  EXPECT_EQ(a.Get<std::uint64_t>(), nullptr);
  EXPECT_EQ(a.Get<double>(), nullptr);
  EXPECT_EQ(Any(std::vector<int>{1}).Get<std::vector<unsigned>>(), nullptr);
}

TEST(AnyTest, CopyIsIndependent) {
  Any original(std::vector<int>{1, 2});
  Any copy(original);
  // The vector object is held inline but its elements are not, so a bytewise copy would share
  // them. Growing the copy to three elements while the original keeps two shows that the vector's
  // own copy constructor ran.
  copy.Get<std::vector<int>>()->push_back(3);
  EXPECT_EQ(*original.Get<std::vector<int>>(), (std::vector<int>{1, 2}));
  EXPECT_EQ(*copy.Get<std::vector<int>>(), (std::vector<int>{1, 2, 3}));

  Any assigned(std::string("replaced"));
  assigned = original;
  ASSERT_NE(assigned.Get<std::vector<int>>(), nullptr);
  assigned.Get<std::vector<int>>()->clear();
  EXPECT_EQ(original.Get<std::vector<int>>()->size(), 2u);

  // The right side is a temporary, so this is a move assignment: reset drops the 7, and moveFrom
  // returns at once because its source has no type.
  Any fromAbsent(7);
  fromAbsent = Any();
  EXPECT_FALSE(fromAbsent.HasValue());
}

TEST(AnyTest, MoveLeavesSourceAbsent) {
  // Fifty characters do not fit the small buffer inside common std::string implementations, so the
  // text has an allocation of its own that must pass to the new owner and be freed once.
  Any source(std::string(50, 's'));
  Any moved(std::move(source));
  EXPECT_FALSE(source.HasValue());  // NOLINT(bugprone-use-after-move): the moved-from state
  EXPECT_EQ(*moved.Get<std::string>(), std::string(50, 's'));

  Any target(1.5);
  target = std::move(moved);
  EXPECT_FALSE(moved.HasValue());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(*target.Get<std::string>(), std::string(50, 's'));

  // A record moves although it does not copy.
  Any record(Point{1, "r", {}});
  // The heap block changes hands by its pointer, so the record is neither copied nor moved itself,
  // and Copyable is not asked.
  Any movedRecord(std::move(record));
  EXPECT_FALSE(record.HasValue());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(movedRecord.Get<Point>()->Label, "r");
}

TEST(AnyTest, SelfAssignmentKeepsValue) {
  Any a(std::vector<std::string>{"a", "b"});
  Any& alias = a;
  a = alias;
  ASSERT_NE(a.Get<std::vector<std::string>>(), nullptr);
  EXPECT_EQ(*a.Get<std::vector<std::string>>(), (std::vector<std::string>{"a", "b"}));
  // Without the check for self-assignment, reset would destroy the vector before moveFrom could
  // read it. The copying form above would survive that, since it copies first.
  a = std::move(alias);
  ASSERT_NE(a.Get<std::vector<std::string>>(), nullptr);
  EXPECT_EQ(*a.Get<std::vector<std::string>>(), (std::vector<std::string>{"a", "b"}));
}

// Values beyond the inline buffer live on the heap; copies, moves and
// assignments over them must neither share nor leak that storage.
TEST(AnyTest, LargeValues) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back(std::string(30, static_cast<char>('a' + i % 26)));
  BigArray big{};
  // Element i is i squared, so element 3 starts as 9, the value looked for after the copy is
  // changed to -1.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::int64_t>(i * i);
  BigTexts bigTexts{std::string(40, 'q'), "", "b", std::string(40, 'r')};

  // The vector object itself fits inline however many names it has; the 512-byte array and the
  // four strings go to the heap. Of those two, the array is trivially copyable and the strings are
  // not, so reset calls a destructor only for the strings.
  Any a(names);
  Any b(big);
  Any c(bigTexts);
  ASSERT_GT(TypeOf<BigArray>()->Size(), 32u);

  Any aCopy(a);
  Any bCopy(b);
  Any cCopy = c;
  EXPECT_NE(aCopy.data(), a.data());
  EXPECT_NE(bCopy.data(), b.data());
  EXPECT_EQ(*aCopy.Get<std::vector<std::string>>(), names);
  EXPECT_EQ(*bCopy.Get<BigArray>(), big);
  EXPECT_EQ(*cCopy.Get<BigTexts>(), bigTexts);

  (*bCopy.Get<BigArray>())[3] = -1;
  EXPECT_EQ((*b.Get<BigArray>())[3], 9);

  // Assigning over heap values of either kind, and moving them about.
  aCopy = bCopy;
  // The old block holds an array and the new one strings: the old must be released by its own
  // type's alignment before type_ changes.
  bCopy = c;
  // Here a heap value gives way to an inline one, so the strings and their block must both go
  // before the vector is moved into the buffer.
  c = std::move(a);
  BigArray changed = big;
  changed[3] = -1;
  EXPECT_EQ(*aCopy.Get<BigArray>(), changed);
  EXPECT_EQ(*bCopy.Get<BigTexts>(), bigTexts);
  EXPECT_EQ(*c.Get<std::vector<std::string>>(), names);
  EXPECT_FALSE(a.HasValue());  // NOLINT(bugprone-use-after-move)
  Any d(std::move(c));
  EXPECT_EQ(d.Get<std::vector<std::string>>()->size(), 100u);
}

TEST(AnyTest, IsList) {
  std::vector<int> v{1};
  const std::pair<Any, bool> cases[] = {
      {Any(std::vector<int>{1, 2}), true},
      {Any(std::vector<std::uint8_t>{1, 2}), true},
      {Any(std::vector<std::vector<int>>{{1}}), true},
      {Any(std::vector<std::string>{}), true},
      {Any(std::vector<Any>{Any(1), Any("x")}), true},
      {Any(std::string("ab")), false},
      {Any(std::array<int, 2>{1, 2}), false},
      {Any(&v), false},
      {Any(), false},
      {Any(3), false},
  };
  // Only the kind of the outer type counts, so an empty vector is still a list, while a fixed
  // array or a pointer to a vector is not.
  for (const auto& [a, isList] : cases) {
    EXPECT_EQ(a.IsList(), isList) << (a.HasValue() ? a.type()->String() : "absent");
  }
  EXPECT_FALSE(Any(std::make_unique<std::vector<int>>(v)).IsList());
}

TEST(AnyTest, ListElements) {
  const Any list(std::vector<std::vector<int>>{{1, 2}, {}, {3}});
  ASSERT_EQ(list.ListLen(), 3u);
  const std::vector<int> want[] = {{1, 2}, {}, {3}};
  for (std::size_t i = 0; i < list.ListLen(); ++i) {
    Any elem = list.ListAt(i);
    EXPECT_EQ(elem.type(), TypeOf<std::vector<int>>());
    ASSERT_TRUE(elem.IsList());
    EXPECT_EQ(*elem.Get<std::vector<int>>(), want[i]);
  }
  Any inner = list.ListAt(0);
  ASSERT_EQ(inner.ListLen(), 2u);
  // Element 0 of the outer list is {1, 2}, so its own element 1 is 2.
  EXPECT_EQ(*inner.ListAt(1).Get<int>(), 2);

  // The element is a copy: changing it leaves the list alone.
  inner.Get<std::vector<int>>()->clear();
  EXPECT_EQ(list.ListAt(0).ListLen(), 2u);

  EXPECT_EQ(Any(std::vector<std::uint8_t>{}).ListLen(), 0u);
  // 200 lies outside the range of a signed byte, so it would come back negative if the element
  // were read as signed.
  EXPECT_EQ(*Any(std::vector<std::uint8_t>{9, 200}).ListAt(1).Get<std::uint8_t>(), 200);

  // Elements of a list of Any come out as what they hold.
  const Any mixed(std::vector<Any>{Any(1.5), Any(), Any("t")});
  EXPECT_EQ(mixed.ListAt(0).type(), TypeOf<double>());
  EXPECT_FALSE(mixed.ListAt(1).HasValue());
  EXPECT_EQ(*mixed.ListAt(2).Get<std::string>(), "t");
}

TEST(AnyTest, CopyOfAnyUnwraps) {
  const Any inner(std::vector<int>{4, 5});
  // CopyOf sees Any's own type and copies the Any at the pointer, so the result has the vector's
  // type rather than a second layer.
  Any copy = Any::CopyOf(TypeOf<Any>(), &inner);
  EXPECT_EQ(copy.type(), TypeOf<std::vector<int>>());
  EXPECT_EQ(*copy.Get<std::vector<int>>(), (std::vector<int>{4, 5}));

  const Any absent;
  EXPECT_FALSE(Any::CopyOf(TypeOf<Any>(), &absent).HasValue());

  const std::string s = "plain";
  Any text = Any::CopyOf(TypeOf<std::string>(), &s);
  EXPECT_EQ(*text.Get<std::string>(), "plain");
}

TEST(AnyTest, Zero) {
  Any i = Any::Zero(TypeOf<std::int64_t>());
  EXPECT_EQ(i.type(), TypeOf<std::int64_t>());
  EXPECT_EQ(*i.Get<std::int64_t>(), 0);

  Any list = Any::Zero(TypeOf<std::vector<std::string>>());
  EXPECT_TRUE(list.IsList());
  EXPECT_EQ(list.ListLen(), 0u);

  Any big = Any::Zero(TypeOf<BigArray>());
  // operator new leaves its memory unset, so 64 zeros here depend on Construct giving the array
  // its zero value.
  EXPECT_EQ(*big.Get<BigArray>(), (BigArray{}));

  Any record = Any::Zero(TypeOf<Point>());
  ASSERT_NE(record.Get<Point>(), nullptr);
  EXPECT_EQ(record.Get<Point>()->X, 0);
  EXPECT_TRUE(record.Get<Point>()->Path.empty());

  // An Any never holds an Any: the zero interface value is the absent value.
  EXPECT_FALSE(Any::Zero(TypeOf<Any>()).HasValue());
}

TEST(AnyTest, RecordsRegisteredAsCopyableAreCopied) {
  EXPECT_TRUE(TypeOf<Tally>()->Copyable());
  EXPECT_TRUE(TypeOf<std::vector<Tally>>()->Copyable());
  EXPECT_FALSE(TypeOf<Point>()->Copyable());
  const Any one(Tally{3, "three"});
  Any copy(one);
  ASSERT_NE(copy.Get<Tally>(), nullptr);
  EXPECT_EQ(copy.Get<Tally>()->Name, "three");
  EXPECT_EQ(one.Get<Tally>()->Name, "three");
  const Any list(std::vector<Tally>{{1, "a"}, {2, "b"}});
  Any second = list.ListAt(1);
  ASSERT_NE(second.Get<Tally>(), nullptr);
  EXPECT_EQ(second.Get<Tally>()->Count, 2);
  EXPECT_EQ(second.Get<Tally>()->Name, "b");
}

using AnyDeathTest = ::testing::Test;

// googletest runs suites whose names end in DeathTest before the others. Each EXPECT_DEATH
// statement runs in a child process, so the abort ends only the child, and the text is matched
// against what it wrote to stderr.
TEST_F(AnyDeathTest, CopyingUncopiedValueEndsProcess) {
  const Any record(Point{1, "r", {2}});
  EXPECT_DEATH({ Any copy(record); }, "are not copied");
  // Assignment makes its temporary copy first, so the process ends there, before the target is
  // touched.
  EXPECT_DEATH(
      {
        Any target;
        target = record;
      },
      "are not copied");
  const Any owning(std::make_unique<int>(3));
  EXPECT_DEATH({ Any copy(owning); }, "are not copied");
  const Any records(std::vector<Point>(1));
  // Moving the whole vector into an Any is allowed; it is ListAt that copies a single Point and so
  // ends the process.
  EXPECT_DEATH({ Any elem = records.ListAt(0); }, "are not copied");
}

}  // namespace
}  // namespace platform::reflect
