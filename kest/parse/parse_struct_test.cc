/*
 * Fixes, as exact text, what parseStruct and getColumnName give for described record types. Table
 * cases describe a record's fields at run time through RuntimeRecord<0>; runCases parses it and
 * compares either the error's text or summary(), which flattens a structInfo and its nested
 * records into one line. StructName and ColumnMapping are not part of that line, so they are
 * checked beside it. The records declared first serve mainly as nested types, two sets of them
 * recursive. Several cases hold two faults at once and so fix the order of the checks in the
 * parser.
 */
#include "kest/parse/parse_struct.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kest/parse/testkit/runtime_record.h"
#include "platform/reflect/any.h"
#include "platform/reflect/record.h"
#include "platform/sql/null.h"

namespace parse_struct_test {

// The usual nested record of these tests. Its json names differ from its field names, so a summary
// with tm@0,value@1 shows that the tags of the inner record were read.
struct Measure {
  std::int64_t Time = 0;
  double Value = 0;
};
REFLECT_RECORD(Measure, REFLECT_FIELD(Time, R"(json:"tm")"),
               REFLECT_FIELD(Value, R"(json:"value")"));

// Without tags the column names fall back to the field names.
struct MetricRow {
  std::uint32_t MetricID = 0;
  std::uint8_t FracDigits = 0;
  std::int64_t ConfigMetricID = 0;
  std::int64_t CustomCategory = 0;
};
REFLECT_RECORD(MetricRow, REFLECT_FIELD(MetricID, ""), REFLECT_FIELD(FracDigits, ""),
               REFLECT_FIELD(ConfigMetricID, ""), REFLECT_FIELD(CustomCategory, ""));

// A record defined on top of a nullable wrapper is an ordinary record.
struct OwnNullInt64 : platform::sql::NullInt64 {};
// The two inherited fields are described under the new type, so it is read as a record with the
// columns Int64 and Valid, while NullInt64 itself gives one column.
REFLECT_RECORD(OwnNullInt64, REFLECT_FIELD(Int64, ""), REFLECT_FIELD(Valid, ""));

// Direct recursion: the list's element is the record that holds the list.
struct Node {
  std::int64_t ID = 0;
  std::vector<Node> Children;
};
REFLECT_RECORD(Node, REFLECT_FIELD(ID, ""), REFLECT_FIELD(Children, ""));

// Recursion through a second type: Holder lists Loop and Loop embeds Holder. Holder has to be
// defined first because Back holds it by value, while a vector member can be declared with Loop
// still incomplete.
struct Loop;
struct Holder {
  std::int64_t ID = 0;
  std::vector<Loop> Loops;
};
struct Loop {
  std::int64_t ID = 0;
  Holder Back;
};
REFLECT_RECORD(Holder, REFLECT_FIELD(ID, ""), REFLECT_FIELD(Loops, ""));
REFLECT_RECORD(Loop, REFLECT_FIELD(ID, ""), REFLECT_FIELD(Back, ""));

// The same record reached twice side by side is not recursion.
struct Pair {
  Measure First;
  Measure Second;
  std::vector<Measure> More;
};
// Second carries key options although it is a record and gives no column; they are recorded under
// its field name and index.
REFLECT_RECORD(Pair, REFLECT_FIELD(First, ""), REFLECT_FIELD(Second, R"(kest:"unique;fk=m")"),
               REFLECT_FIELD(More, R"(json:"more")"));

}  // namespace parse_struct_test

namespace kest::internal {
namespace {

using parse_struct_test::Measure;
using platform::reflect::Any;
using platform::reflect::Field;
using platform::reflect::Type;
using platform::reflect::TypeOf;
namespace sql = platform::sql;

// The order is kept, so key indexes that follow the fields instead of the key show up as a
// difference: "3 0" is not "0 3".
std::string indexes(const std::vector<std::int64_t>& v) {
  return fmt::format("{}", fmt::join(v, " "));
}

// A compact, complete account of x, parts that are empty left out.
std::string summary(const structInfo& x) {
  // The number after "@" is a field index. The cols part is written even when it is empty, so a
  // record whose fields are all skipped reads "cols=", and StructName and ColumnMapping are left
  // out.
  std::vector<std::string> parts;
  if (!x.Table.empty()) parts.push_back("table=" + x.Table);
  if (!x.PrimaryKey.empty()) {
    parts.push_back(
        fmt::format("pk={}@{}", fmt::join(x.PrimaryKey, ","), indexes(x.PrimaryKeyIndexes)));
  }
  if (!x.Seq.empty()) parts.push_back("seq=" + x.Seq);
  std::vector<std::string> cols;
  for (std::size_t i = 0; i < x.Columns.size(); ++i) {
    // at() throws if Indexes is shorter than Columns, where [] would read past the end.
    cols.push_back(fmt::format("{}@{}", x.Columns[i], x.Indexes.at(i)));
  }
  parts.push_back(fmt::format("cols={}", fmt::join(cols, ",")));
  // Doubled braces print as single ones, so an embedded record at field 1 reads embed@1{...}, with
  // its own summary inside. The recursion ends because parseStruct refuses recursive records.
  for (const Embed& e : x.Embed) {
    parts.push_back(fmt::format("embed@{}{{{}}}", e.Idx, summary(*e.StructInfo)));
  }
  for (const List& l : x.Lists) {
    parts.push_back(fmt::format("list@{}:{}{{{}}}", l.Idx, l.Field, summary(*l.StructInfo)));
  }
  for (const ForeignKey& f : x.ForeignKeys) {
    parts.push_back(fmt::format("fk={}:{}@{}", f.Table, f.Column, f.FieldIdx));
  }
  for (const Unique& u : x.Unique)
    parts.push_back(fmt::format("unique={}@{}", u.Column, u.FieldIdx));
  // Here the indexes stand in the order of the listed names, followed by the column name of the
  // field that declared the constraint: "unique=Day,Code@3 2:Day".
  for (const CompositeUnique& u : x.CompositeUnique) {
    parts.push_back(
        fmt::format("unique={}@{}:{}", fmt::join(u.Columns, ","), indexes(u.Indexes), u.Field));
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

// Every entry of Columns is in ColumnMapping, which maps a name to the last
// field that gives it.
void expectMappingConsistent(const structInfo& x) {
  // The map type, comparator included, must be that of ColumnMapping, or == would not compile.
  // Assigning through [] lets a later field replace an earlier one of the same name, as the parser
  // does.
  std::map<std::string, std::int64_t, std::less<>> want;
  for (std::size_t i = 0; i < x.Columns.size(); ++i) want[x.Columns[i]] = x.Indexes[i];
  EXPECT_EQ(x.ColumnMapping, want);
}

// One want serves both outcomes, so a case needs no flag that says whether it should fail.
struct Case {
  std::string_view what;
  std::vector<RuntimeField> fields;
  std::string_view want;  // summary(), or the error's text
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Type* t = RuntimeRecord<0>::Set(c.fields);
    auto [info, err] = parseStruct(t);
    // An error where a summary was wanted fails on its text, and a success where an error was
    // wanted fails at the summary below. After an error there is no metadata to check, hence the
    // continue.
    if (err) {
      EXPECT_EQ(err.Text(), c.want);
      continue;
    }
    EXPECT_EQ(info.StructName, "Rec0");
    EXPECT_EQ(summary(info), c.want);
    expectMappingConsistent(info);
  }
}

constexpr std::string_view pkTag = R"(kest:"pk")";

// The values of a "kest" tag against what they give.
TEST(ParseStructTest, KestValues) {
  // type<T>() gives a function that returns the descriptor, not the descriptor itself. That is why
  // &RuntimeRecord<1>::Type can stand in the same place in a later test.
  auto i64 = type<std::int64_t>();
  auto str = type<std::string>();
  // The error for "pk;" quotes the whole tag value, while an unknown option quotes just its name.
  // For "fk=t;fk=u" only u remains: one option name gives one value, the last, although the parser
  // appends foreign keys. With pk on a Measure field the name A is stored first and found missing
  // only when the keys are resolved. Both seq failures come from the same check, once with two key
  // columns and once with none.
  runCases({
      {"pk; quotes the whole value",
       {{"A", R"(kest:"pk;")", i64}},
       R"(Empty option in 'kest' tag: "pk;")"},
      {"a=b=c",
       {{"A", "", i64}, {"B", R"(kest:"a=b=c")", i64}},
       R"(Wrong option "a=b=c" in 'kest' tag)"},
      {"names are case-sensitive",
       {{"A", R"(kest:"PK")", i64}},
       R"(Unknown option "PK" in 'kest' tag)"},
      {"the empty name",
       {{"A", "", i64}, {"B", R"(kest:" = x")", i64}},
       R"(Unknown option "" in 'kest' tag)"},
      {"pk=id",
       {{"A", R"(kest:"pk=id")", i64}},
       "kest: composite 'pk' option in 'kest' tag must have 2 more columns: id"},
      {"pk=a,b", {{"A", R"(kest:"pk= A , B ")", i64}, {"B", "", i64}}, "pk=A,B@0 1 cols=A@0,B@1"},
      {"pk on field 0", {{"A", pkTag, i64}, {"B", "", str}}, "pk=A@0 cols=A@0,B@1"},
      {"pk on a field 0 that gives no column",
       {{"A", pkTag, type<Measure>()}},
       R"(kest: unknown column "A" in primary key)"},
      {"pk names the field's column name",
       {{"A", R"(json:"id" kest:"pk")", i64}},
       "pk=id@0 cols=id@0"},
      {"table=t on field 1",
       {{"A", "", i64}, {"B", R"(kest:"table=t")", i64}},
       "kest: 'table' option in 'kest' tag allowed in 1st field only"},
      {"table=t on field 1 after a skipped field 0",
       {{"A", R"(kest:"-")", i64}, {"B", R"(kest:"table=t")", i64}},
       "kest: 'table' option in 'kest' tag allowed in 1st field only"},
      {"fk=t;fk=u", {{"A", "", i64}, {"B", R"(kest:"fk=t;fk=u")", i64}}, "cols=A@0,B@1 fk=u:B@1"},
      {"unique on an embedded record",
       {{"A", "", i64}, {"M", R"(c:"m" kest:"unique")", type<Measure>()}},
       "cols=A@0 embed@1{cols=tm@0,value@1} unique=m@1"},
      {"fk on an embedded record",
       {{"A", "", i64}, {"M", R"(kest:"fk=t")", type<Measure>()}},
       "cols=A@0 embed@1{cols=tm@0,value@1} fk=t:M@1"},
      {"seq=s;pk=a,b",
       {{"A", R"(kest:"seq=s;pk=A,B")", i64}, {"B", "", i64}},
       "kest: 'seq' option in 'kest' tag requires one column primary key"},
      {"seq=s without pk",
       {{"A", R"(kest:"seq=s")", i64}},
       "kest: 'seq' option in 'kest' tag requires one column primary key"},
      {"unique=a,z",
       {{"A", R"(kest:"unique=A,Z")", i64}},
       R"(kest: unknown column "Z" in composite unique ["A" "Z"])"},
  });
}

// In the first case the bare unique and the composite one go to separate lists, and the spaces
// around Day and Code are trimmed. In the second, the key declared on field 0 names C, which is
// read later; C resolves to 3 because the skipped field 1 and the embedded field 2 are counted
// too.
TEST(ParseStructTest, EveryOption) {
  auto i64 = type<std::int64_t>();
  runCases({
      {"all of field 0's options",
       {{"ID", R"(kest:"table=orders; pk; seq=order_seq")", i64},
        {"Ref", R"(c:"customer" kest:"fk=customers")", i64},
        {"Code", R"(kest:"unique")", type<std::string>()},
        {"Day", R"(kest:"unique= Day , Code")", type<std::int32_t>()}},
       "table=orders pk=ID@0 seq=order_seq cols=ID@0,customer@1,Code@2,Day@3 "
       "fk=customers:customer@1 unique=Code@2 unique=Day,Code@3 2:Day"},
      {"composite key across skipped and embedded fields",
       {{"B", R"(kest:"table=t;pk=C,B")", i64},
        {"S", R"(kest:"-")", i64},
        {"M", "", type<Measure>()},
        {"C", "", i64}},
       "table=t pk=C,B@3 0 cols=B@0,C@3 embed@2{cols=tm@0,value@1}"},
  });
}

// Every failure message, including which one wins when two apply.
TEST(ParseStructTest, Failures) {
  auto i64 = type<std::int64_t>();
  // Pairs of faults show the order of checks. Within a field, the tag and its options come before
  // the kind of the type. Position comes before the argument, so "pk=id" on field 1 is reported as
  // misplaced. After the fields come seq, then composite uniques, then the primary key:
  // "pk=Z,A;unique=A,Y" reports Y, not Z. List errors name the element after one pointer is
  // removed, hence std::int32_t without a pointer. The last message names Node.Children, not the
  // outer field R, since outer records add nothing to it.
  runCases({
      {"no fields", {}, "kest: empty struct not allowed"},
      {"empty table", {{"A", R"(kest:"table")", i64}}, "kest: empty 'table' option in 'kest' tag"},
      {"empty table=",
       {{"A", R"(kest:"table= ")", i64}},
       "kest: empty 'table' option in 'kest' tag"},
      {"pk on field 1",
       {{"A", "", i64}, {"B", pkTag, i64}},
       "kest: 'pk' option in 'kest' tag allowed in 1st field only"},
      {"composite pk on field 1",
       {{"A", "", i64}, {"B", R"(kest:"pk=id")", i64}},
       "kest: 'pk' option in 'kest' tag allowed in 1st field only"},
      {"seq on field 1",
       {{"A", pkTag, i64}, {"B", R"(kest:"seq=s")", i64}},
       "kest: 'seq' option in 'kest' tag allowed in 1st field only"},
      {"empty seq", {{"A", R"(kest:"pk;seq")", i64}}, "kest: empty 'seq' option in 'kest' tag"},
      {"empty fk", {{"A", R"(kest:"fk")", i64}}, "kest: empty 'fk' option in 'kest' tag"},
      {"one-column unique=",
       {{"A", R"(kest:"unique=A")", i64}},
       "kest: composite 'unique' option in 'kest' tag must have 2 more columns: A"},
      {"list of texts",
       {{"A", "", i64}, {"Names", "", type<std::vector<std::string>>()}},
       "kest: embed list of type Rec0.Names must be []struct or []*struct, not 'std::string'"},
      {"list of pointers to integers",
       {{"Ns", "", type<std::vector<std::unique_ptr<std::int32_t>>>()}},
       "kest: embed list of type Rec0.Ns must be []struct or []*struct, not 'std::int32_t'"},
      {"list of signed bytes",
       {{"Bs", "", type<std::vector<std::int8_t>>()}},
       "kest: embed list of type Rec0.Bs must be []struct or []*struct, not 'std::int8_t'"},
      {"unknown column in a composite key",
       {{"A", R"(kest:"pk=A,Z,Y")", i64}},
       R"(kest: unknown column "Z" in primary key ["A" "Z" "Y"])"},
      {"key column of an embedded record",
       {{"A", R"(kest:"pk=A,tm")", i64}, {"M", "", type<Measure>()}},
       R"(kest: unknown column "tm" in primary key ["A" "tm"])"},
      {"seq is checked before the columns",
       {{"A", R"(kest:"seq=s;unique=Z,Y")", i64}},
       "kest: 'seq' option in 'kest' tag requires one column primary key"},
      {"composite unique is checked before the key",
       {{"A", R"(kest:"pk=Z,A;unique=A,Y")", i64}},
       R"(kest: unknown column "Y" in composite unique ["A" "Y"])"},
      {"an option error comes before the kind error",
       {{"P", R"(kest:"fk")", type<int*>()}},
       "kest: empty 'fk' option in 'kest' tag"},
      {"a tag error comes before the kind error",
       {{"P", R"(kest:"x;")", type<int*>()}},
       R"(Empty option in 'kest' tag: "x;")"},
      {"the first faulty field wins",
       {{"A", R"(kest:"fk")", i64}, {"B", R"(kest:"PK")", i64}},
       "kest: empty 'fk' option in 'kest' tag"},
      {"a nested error comes back unchanged",
       {{"A", "", i64}, {"R", "", type<std::vector<parse_struct_test::Node>>()}},
       "kest: field Node.Children holds the record type parse_struct_test::Node again, inside "
       "itself; recursive records cannot be mapped"},
  });
}

// A pointer is accepted as a list element but not as a field, even when it points to a record such
// as Measure. Arrays are refused as well, whatever they hold: the byte rule in roleOf applies to
// slices, so std::array<std::uint8_t, 4> gives no column.
TEST(ParseStructTest, UnsupportedKinds) {
  struct Kind {
    platform::reflect::TypeFn type;
    std::string_view name;
  } kinds[] = {
      {type<int*>(), "ptr"},
      {type<std::unique_ptr<std::int64_t>>(), "ptr"},
      {type<std::unique_ptr<Measure>>(), "ptr"},
      {type<std::complex<float>>(), "complex64"},
      {type<std::complex<double>>(), "complex128"},
      {type<std::array<std::int64_t, 2>>(), "array"},
      {type<std::array<std::uint8_t, 4>>(), "array"},
      {type<std::map<std::string, int>>(), "map"},
      {type<Any>(), "interface"},
      {type<std::function<void()>>(), "func"},
  };
  // The field under test comes second, after a valid one. Parsing it again with the "-" tag shows
  // that a skipped field's type is not looked at.
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.type()->String());
    auto [info, err] =
        parseStruct(RuntimeRecord<0>::Set({{"A", "", type<std::int64_t>()}, {"F", "", k.type}}));
    EXPECT_EQ(err.Text(), fmt::format("kest: unsupported field type {}", k.name));
    // Skipped, the same field is no error.
    auto [skipped, skippedErr] = parseStruct(
        RuntimeRecord<0>::Set({{"A", "", type<std::int64_t>()}, {"F", R"(kest:"-")", k.type}}));
    EXPECT_FALSE(skippedErr) << skippedErr.Text();
    EXPECT_EQ(summary(skipped), "cols=A@0");
  }
}

// Covers the scalar kinds, an enum, the nullable wrappers and byte lists. The vector of pointers
// to bytes belongs here because listElement removes the pointer before the element is compared
// with Uint8.
TEST(ParseStructTest, ColumnKinds) {
  enum class Category : std::uint8_t { A };
  const platform::reflect::TypeFn columns[] = {
      type<bool>(),
      type<std::int8_t>(),
      type<std::int16_t>(),
      type<std::int32_t>(),
      type<std::int64_t>(),
      type<std::uint8_t>(),
      type<std::uint16_t>(),
      type<std::uint32_t>(),
      type<std::uint64_t>(),
      type<float>(),
      type<double>(),
      type<std::string>(),
      type<Category>(),
      type<sql::NullByte>(),
      type<sql::NullInt16>(),
      type<sql::NullInt32>(),
      type<sql::NullInt64>(),
      type<sql::NullFloat64>(),
      type<sql::NullBool>(),
      type<sql::NullString>(),
      type<sql::NullTime>(),
      type<std::vector<std::uint8_t>>(),
      type<std::vector<std::unique_ptr<std::uint8_t>>>(),
  };
  for (platform::reflect::TypeFn t : columns) {
    SCOPED_TRACE(t()->String());
    auto [info, err] = parseStruct(RuntimeRecord<0>::Set({{"F", "", t}}));
    // Stops the test at the first failure, because after an error there is no metadata for summary
    // to read.
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(summary(info), "cols=F@0");
  }
}

TEST(ParseStructTest, RecordsAndListsOfRecords) {
  // Elements held directly, through unique_ptr or through a raw pointer give the same list
  // metadata. A time_point has kind Struct but no described fields, so the nested parse fails as
  // for an empty struct, whereas NullTime gives a column. In the last case Measure is reached
  // three times inside Pair; each parse takes it off the stack again, so none of them counts as
  // recursion.
  runCases({
      {"a record on top of a nullable wrapper is embedded",
       {{"N", "", type<parse_struct_test::OwnNullInt64>()}},
       "cols= embed@0{cols=Int64@0,Valid@1}"},
      {"lists of records and of pointers to them",
       {{"A", "", type<std::int64_t>()},
        {"Ms", R"(json:"ms,omitempty")", type<std::vector<Measure>>()},
        {"Ps", "", type<std::vector<std::unique_ptr<Measure>>>()},
        {"Rs", "", type<std::vector<parse_struct_test::Measure*>>()}},
       "cols=A@0 list@1:ms{cols=tm@0,value@1} list@2:Ps{cols=tm@0,value@1} "
       "list@3:Rs{cols=tm@0,value@1}"},
      {"a plain time value is a record without published fields",
       {{"At", "", type<std::chrono::system_clock::time_point>()}},
       "kest: empty struct not allowed"},
      {"a record type reached twice side by side",
       {{"P", "", type<parse_struct_test::Pair>()}},
       "cols= embed@0{cols= embed@0{cols=tm@0,value@1} embed@1{cols=tm@0,value@1} "
       "list@2:more{cols=tm@0,value@1} fk=m:Second@1 unique=Second@1}"},
  });
}

// Field indexes restart at 0 in each record, so BID and CID may carry table and pk although their
// records sit at field 1 of the outer ones. Name is the third field of the outermost record and
// keeps index 2 after the embedded one.
TEST(ParseStructTest, TwoLevelsOfEmbeddedRecords) {
  // The inner records get their fields before runCases parses the outer one, which reaches them
  // through their Type functions.
  RuntimeRecord<2>::Set({{"CID", R"(kest:"table=c;pk")", type<std::int64_t>()}});
  RuntimeRecord<1>::Set(
      {{"BID", R"(kest:"table=b;pk")", type<std::int64_t>()}, {"C", "", &RuntimeRecord<2>::Type}});
  runCases({{"a embeds b embeds c",
             {{"AID", R"(kest:"table=a;pk")", type<std::int64_t>()},
              {"B", "", &RuntimeRecord<1>::Type},
              {"Name", "", type<std::string>()}},
             "table=a pk=AID@0 cols=AID@0,Name@2 "
             "embed@1{table=b pk=BID@0 cols=BID@0 embed@1{table=c pk=CID@0 cols=CID@0}}"}});
}

// The message names the field that closes the circle. From Holder the path is Holder, Loop,
// Holder, so Loop.Back is reported; starting at Loop it would be Holder.Loops.
TEST(ParseStructTest, RecursiveRecordsAreRefused) {
  auto [node, nodeErr] = parseStruct(TypeOf<parse_struct_test::Node>());
  EXPECT_EQ(nodeErr.Text(),
            "kest: field Node.Children holds the record type parse_struct_test::Node again, inside "
            "itself; recursive records cannot be mapped");
  auto [loop, loopErr] = parseStruct(TypeOf<parse_struct_test::Holder>());
  EXPECT_EQ(loopErr.Text(),
            "kest: field Loop.Back holds the record type parse_struct_test::Holder again, inside "
            "itself; recursive records cannot be mapped");
}

// These records are described at compile time, so StructName can be compared with a real type
// name. It comes without the namespace, unlike the type names in the recursion messages, which
// contain parse_struct_test::.
TEST(ParseStructTest, UntaggedRecords) {
  auto [measure, measureErr] = parseStruct(TypeOf<Measure>());
  ASSERT_FALSE(measureErr) << measureErr.Text();
  EXPECT_EQ(measure.StructName, "Measure");
  EXPECT_EQ(summary(measure), "cols=tm@0,value@1");
  expectMappingConsistent(measure);

  auto [row, rowErr] = parseStruct(TypeOf<parse_struct_test::MetricRow>());
  ASSERT_FALSE(rowErr) << rowErr.Text();
  EXPECT_EQ(row.StructName, "MetricRow");
  EXPECT_EQ(summary(row), "cols=MetricID@0,FracDigits@1,ConfigMetricID@2,CustomCategory@3");
}

// A record whose fields are all skipped is not an empty struct, because the parser counts fields
// before it looks at tags. The value " -" is not exactly "-", so it goes on to option parsing,
// which trims it and finds an unknown option.
TEST(ParseStructTest, FieldsThatGiveNoColumn) {
  runCases({
      {"every field skipped",
       {{"A", R"(kest:"-")", type<int*>()}, {"B", R"(kest:"-")", type<std::int64_t>()}},
       "cols="},
      {"a skipped field still counts",
       {{"A", R"(kest:"-")", type<int*>()}, {"B", "", type<std::int64_t>()}},
       "cols=B@1"},
      {"'-' must be exact",
       {{"A", R"(kest:" -")", type<std::int64_t>()}},
       R"(Unknown option "-" in 'kest' tag)"},
      {"the same column name twice",
       {{"A", R"(c:"x")", type<std::int64_t>()}, {"B", R"(json:"x")", type<std::string>()}},
       "cols=x@0,x@1"},
  });
  // Parsed again to look at the mapping itself, which the summary does not show: field 1 replaced
  // field 0 under "x", though both remain in Columns.
  auto [info, err] = parseStruct(RuntimeRecord<0>::Set(
      {{"A", R"(c:"x")", type<std::int64_t>()}, {"B", R"(json:"x")", type<std::string>()}}));
  ASSERT_FALSE(err);
  EXPECT_EQ(info.ColumnMapping.at("x"), 1);
}

// The json value is cut at its first comma and the c value is not. A json of "-" means no name,
// but "-," is cut to "-" and used as the name. Where the cut leaves nothing, as with ",omitempty",
// the field's own name is taken, and so it is for the malformed tag, where no json value is found.
TEST(GetColumnNameTest, Rules) {
  struct Case {
    std::string_view tag;
    std::string_view want;
  } cases[] = {
      {"", "Field"},
      {R"(c:"x,y")", "x,y"},
      {R"(c:" spaced ")", " spaced "},
      {R"(json:"id,omitempty")", "id"},
      {R"(json:"id")", "id"},
      {R"(json:",omitempty")", "Field"},
      {R"(json:"-")", "Field"},
      {R"(json:"-,")", "-"},
      {R"(json:"j" c:"c")", "c"},
      {R"(c:"" json:"j")", "j"},
      {R"(kest:"pk" json:"tm")", "tm"},
      {R"(bad json:"j")", "Field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // getColumnName reads just the name and the tag, so the type and the null last member have no
    // effect on the result.
    Field f{"Field", c.tag, type<std::int64_t>(), nullptr};
    EXPECT_EQ(getColumnName(f), c.want);
  }
}

}  // namespace
}  // namespace kest::internal
