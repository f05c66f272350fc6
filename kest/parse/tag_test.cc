/*
 * Table tests for the two tag parsers, one row per input. LookupTag rows compare the returned text
 * alone, since it has no error to report and a miss looks like an empty value. parseTag rows are
 * split between inputs that must give a map and inputs that must give an exact message.
 */
#include "kest/parse/tag.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kest::internal {
namespace {

// The rows for malformed pairs put a valid json or c pair after the damage, or end the text early,
// so that an empty result shows the scan stopped rather than skipped ahead.
TEST(LookupTagTest, Pairs) {
  struct Case {
    std::string_view tag;
    std::string_view key;
    std::string_view want;
  } cases[] = {
      {R"(json:"tm")", "json", "tm"},
      {R"(json:"tm")", "c", ""},
      {R"(c:"a" json:"b")", "json", "b"},
      {R"(   c:"a"    json:"b"  )", "json", "b"},
      {R"(c:"first" c:"second")", "c", "first"},
      // Pairs need no blank between them.
      {R"(c:"a"json:"b")", "json", "b"},
      // A backslash takes the next character literally, quotes included.
      {R"(c:"say \"hi\"")", "c", R"(say "hi")"},
      {R"(c:"a\\b")", "c", R"(a\b)"},
      {R"(c:"a\nb")", "c", "anb"},
      {R"(kest:"pk;table=t")", "kest", "pk;table=t"},
      // Keys compare exactly.
      {R"(Json:"x")", "json", ""},
      {R"(jsonx:"x" json:"y")", "json", "y"},
      // A malformed pair before the key hides it.
      {R"(bad c:"a")", "c", ""},
      {R"(c "a" json:"b")", "json", ""},
      {R"(c:a json:"b")", "json", ""},
      {R"(:"x" json:"b")", "json", ""},
      {R"(c:"unterminated json:"b")", "json", ""},
      {R"(c:"x\)", "c", ""},
      // A malformed pair after it does not.
      {R"(c:"a" bad)", "c", "a"},
      {"", "c", ""},
      {"c:\"\"", "c", ""},
      // A control character cannot be part of a key.
      {"c\t:\"a\"", "c", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(LookupTag(c.tag, c.key), c.want);
  }
}

// Trimming happens on the piece and again on both sides of "=", so " pk = " ends as pk with an
// empty argument, while the blanks inside "a , b" stay.
TEST(ParseTagTest, Options) {
  struct Case {
    std::string_view tag;
    tagOptions want;
  } cases[] = {
      {"pk", {{"pk", ""}}},
      {" pk = ", {{"pk", ""}}},
      {"table=orders;pk", {{"table", "orders"}, {"pk", ""}}},
      {"  table = orders  ;  pk = a , b ", {{"table", "orders"}, {"pk", "a , b"}}},
      {"fk=t;fk=u", {{"fk", "u"}}},
      {"=x", {{"", "x"}}},
      {"PK", {{"PK", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    auto [options, err] = parseTag(c.tag);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(options, c.want);
  }
}

// An empty piece is reported with the whole tag, a surplus "=" with just the trimmed piece, which
// is why " pk ; a = b = c " quotes "a = b = c".
TEST(ParseTagTest, Errors) {
  struct Case {
    std::string_view tag;
    std::string_view want;
  } cases[] = {
      {"pk;", R"(Empty option in 'kest' tag: "pk;")"},
      {";pk", R"(Empty option in 'kest' tag: ";pk")"},
      {"pk;;table=t", R"(Empty option in 'kest' tag: "pk;;table=t")"},
      {"pk; \t ;table=t", R"(Empty option in 'kest' tag: "pk; \t ;table=t")"},
      {"   ", R"(Empty option in 'kest' tag: "   ")"},
      {"a=b=c", R"(Wrong option "a=b=c" in 'kest' tag)"},
      {" pk ; a = b = c ", R"(Wrong option "a = b = c" in 'kest' tag)"},
      {"pk==", R"(Wrong option "pk==" in 'kest' tag)"},
      // The first faulty piece wins.
      {"a=b=c;;", R"(Wrong option "a=b=c" in 'kest' tag)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    auto [options, err] = parseTag(c.tag);
    EXPECT_EQ(err.Text(), c.want);
    // In the row " pk ; a = b = c " pk was already stored when the error came; it must not reach
    // the caller.
    EXPECT_TRUE(options.empty());
  }
}

}  // namespace
}  // namespace kest::internal
