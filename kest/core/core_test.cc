#include "kest/core/core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kest/core/pattern.h"
#include "kest/mysql/mysql.h"
#include "kest/oracle/oracle.h"
#include "platform/reflect/format.h"

namespace kest::internal {
namespace {

using platform::reflect::Any;
using platform::reflect::FormatList;
using platform::reflect::TypeOf;

// The markers of a text's placeholders, "i" or "-" for plain, one per placeholder.
std::string markers(std::string_view text) {
  Core core(mysql::Instance());
  parsedQuery parsed = core.parseQuery(text);
  std::string out;
  // Markers sit at the odd positions, so the walk starts at 1 and steps by 2. "a IN (?) AND b = ?"
  // is cut into five entries with "i" at 1 and an empty marker at 3, giving "i-".
  for (std::size_t i = 1; i < parsed.SlicedQuery.size(); i += 2) {
    out += parsed.SlicedQuery[i].empty() ? "-" : parsed.SlicedQuery[i];
  }
  // Without an IN placeholder parseQuery leaves the sliced form empty, so the loop above adds
  // nothing and the marks are counted in the text itself. A "?" inside quotes counts too, since
  // parsing does not look at quotes.
  if (parsed.SlicedQuery.empty()) {
    for (char c : text) out += c == '?' ? "-" : "";
  }
  return out;
}

TEST(InPlaceholderTest, Recognition) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"WHERE id IN (?)", "i"},
      {"where id in(?)", "i"},
      {"WHERE id In ( ? )", "i"},
      {"WHERE id NOT IN (?)", "i"},
      {"WHERE id IN\n(\r\n\t?\n)", "i"},
      {"IN(?)", "i"},
      {"(a)IN(?)", "i"},
      {"WHERE id IN (?\xc2\xa0)", "i"},  // no-break space after the mark is trimmed
      {"WHERE id IN (?\v)", "i"},
      {"WHERE id IN (? ) AND x", "i"},
      {"WHERE id IN (\xc2\xa0?)", "-"},  // before the mark only ASCII blanks count
      {"WHERE id IN (\v?)", "-"},
      {"WHERE id IN (?, ?)", "--"},
      {"SELECT MIN(?)", "-"},
      {"a JOIN (?)", "-"},
      {"WHERE xIN (?)", "-"},
      {"WHERE _IN (?)", "-"},
      {"WHERE 1IN (?)", "-"},
      {"WHERE id IN (?", "-"},
      {"WHERE id IN (? + 1)", "-"},
      {"WHERE id IN (?"
       "?)",
       "--"},
      {"WHERE id IN (?)?", "i-"},
      {"WHERE id IN ('?')", "-"},
      {"WHERE '?' IN (?)", "-i"},
      {"a = ? AND b IN (?) AND c = ?", "-i-"},
      {"a IN (?) OR b IN (?)", "ii"},
      {"SELECT 1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(markers(c.text), c.want) << c.text;
}

TEST(ParseQueryTest, SlicedForm) {
  Core core(mysql::Instance());
  parsedQuery parsed = core.parseQuery("a=? AND b IN (?)");
  EXPECT_EQ(parsed.Query, "a=? AND b IN (?)");
  // Two placeholders give 2*2+1 = 5 entries: text at 0, 2 and 4, markers at 1 and 3. The plain
  // placeholder's marker is the empty text.
  EXPECT_EQ(parsed.SlicedQuery, (std::vector<std::string>{"a=", "", " AND b IN (", "i", ")"}));

  // The last text does contain IN, but each of its marks has a comma on one side, so neither is an
  // IN placeholder and no sliced form is kept.
  for (std::string text : {"", "SELECT 1", "??", "a = ? AND b IN (?, ?)"}) {
    parsed = core.parseQuery(text);
    EXPECT_EQ(parsed.Query, text);
    EXPECT_TRUE(parsed.SlicedQuery.empty()) << text;
  }
}

TEST(ParseQueryTest, OracleRewritesLimitThenNumbersPlaceholders) {
  Core core(oracle::Instance());
  parsedQuery parsed = core.parseQuery("SELECT a FROM t WHERE b=? AND c IN (?) LIMIT ?, ?");
  // The limit clause keeps its offset before its count, so the marks stay in argument order and
  // are numbered 3 and 4.
  EXPECT_EQ(parsed.Query,
            "SELECT a FROM t WHERE b=:1 AND c IN (:2) OFFSET :3 ROWS FETCH NEXT :4 ROWS ONLY");
  // Four placeholders give 2*4+1 = 9 entries. The last piece comes from the rewritten limit
  // clause, which shows that the text is cut after the limit is adapted, not before.
  EXPECT_EQ(parsed.SlicedQuery.size(), 9u);
  EXPECT_EQ(parsed.SlicedQuery[8], " ROWS ONLY");
}

// One query with its expected text per dialect. The arguments have a single expectation because
// spreading does not depend on how a placeholder is written.
struct AdaptCase {
  std::string name;
  std::string text;
  std::vector<Any> args;
  std::string wantMysql;
  std::string wantOracle;
  std::string wantArgs;
};

TEST(AdaptQueryTest, BothDialects) {
  const std::vector<int> list{1, 2, 3};
  // In the first case the list of three turns the second placeholder into three, so Oracle numbers
  // them 2 to 4 and the plain one after them becomes 5. An empty list writes no placeholder and
  // uses no number, so the next one is still 1.
  AdaptCase cases[] = {
      {"worked example",
       "a = ? AND b IN (?) AND c = ?",
       {7, list, 9},
       "a = ? AND b IN (?, ?, ?) AND c = ?",
       "a = :1 AND b IN (:2, :3, :4) AND c = :5",
       "[7 1 2 3 9]"},
      {"empty list",
       "a IN (?) AND b = ?",
       {std::vector<int>{}, 5},
       "a IN () AND b = ?",
       "a IN () AND b = :1",
       "[5]"},
      {"byte list",
       "x IN (?)",
       {std::vector<std::uint8_t>{1, 2}},
       "x IN (?, ?)",
       "x IN (:1, :2)",
       "[1 2]"},
      {"list on a plain placeholder",
       "a = ? AND b IN (?)",
       {list, std::vector<int>{4}},
       "a = ? AND b IN (?)",
       "a = :1 AND b IN (:2)",
       "[[1 2 3] 4]"},
      {"one level deep",
       "x IN (?)",
       {std::vector<std::vector<int>>{{1, 2}, {3}}},
       "x IN (?, ?)",
       "x IN (:1, :2)",
       "[[1 2] [3]]"},
      {"text is no list", "x IN (?)", {"abc"}, "x IN (?)", "x IN (:1)", "[abc]"},
      {"array is no list",
       "x IN (?)",
       {std::array<int, 2>{1, 2}},
       "x IN (?)",
       "x IN (:1)",
       "[[1 2]]"},
      {"absent value", "x IN (?)", {Any()}, "x IN (?)", "x IN (:1)", "[<nil>]"},
      {"two lists",
       "x IN (?) AND y IN (?) AND z = ?",
       {std::vector<std::string>{"p", "q"}, list, 0},
       "x IN (?, ?) AND y IN (?, ?, ?) AND z = ?",
       "x IN (:1, :2) AND y IN (:3, :4, :5) AND z = :6",
       "[p q 1 2 3 0]"},
      {"no IN placeholder: arguments unchecked",
       "a IN (?, ?)",
       {list, 3, 4, "x"},
       "a IN (?, ?)",
       "a IN (:1, :2)",
       "[[1 2 3] 3 4 x]"},
      {"no placeholder", "SELECT 1", {1.5}, "SELECT 1", "SELECT 1", "[1.5]"},
  };
  // The casts give both addresses the common type that the braced list needs.
  for (const Driver* driver : {static_cast<const Driver*>(&mysql::Instance()),
                               static_cast<const Driver*>(&oracle::Instance())}) {
    Core core(*driver);
    const bool isMysql = driver == &mysql::Instance();
    for (const AdaptCase& c : cases) {
      auto [adapted, err] = core.AdaptQuery(c.text, c.args);
      ASSERT_FALSE(err) << c.name << ": " << err.Text();
      EXPECT_EQ(adapted.Query(), isMysql ? c.wantMysql : c.wantOracle) << c.name;
      EXPECT_EQ(FormatList(adapted.Args), c.wantArgs) << c.name;
    }
  }
}

TEST(AdaptQueryTest, SpreadElementsKeepTheirType) {
  Core core(mysql::Instance());
  auto [adapted, err] = core.AdaptQuery("x IN (?)", {std::vector<std::uint8_t>{7, 8}});
  ASSERT_FALSE(err);
  ASSERT_EQ(adapted.Args.size(), 2u);
  EXPECT_EQ(adapted.Args[0].type(), TypeOf<std::uint8_t>());
  ASSERT_NE(adapted.Args[1].Get<std::uint8_t>(), nullptr);
  EXPECT_EQ(*adapted.Args[1].Get<std::uint8_t>(), 8);
}

// Arguments are counted before any list is spread: the last case passes four values for three
// placeholders and is reported as 4, although its list holds two elements.
TEST(AdaptQueryTest, WrongNumberOfArguments) {
  for (const Driver* driver : {static_cast<const Driver*>(&mysql::Instance()),
                               static_cast<const Driver*>(&oracle::Instance())}) {
    Core core(*driver);
    const std::string text = "a = ? AND b IN (?) AND c = ?";
    struct Case {
      std::vector<Any> args;
      std::string want;
    } cases[] = {
        {{}, "kest: expected 3 arguments, got 0"},
        {{1, 2}, "kest: expected 3 arguments, got 2"},
        {{1, std::vector<int>{2, 3}, 4, 5}, "kest: expected 3 arguments, got 4"},
    };
    for (const Case& c : cases) {
      auto [adapted, err] = core.AdaptQuery(text, c.args);
      EXPECT_EQ(err.Text(), c.want);
      EXPECT_EQ(adapted.Query(), "");
      EXPECT_TRUE(adapted.Args.empty());
    }
    EXPECT_EQ(core.CachedQueryCount(), 1u);  // the failed runs keep the text's entry
  }
}

// A dialect whose ModifySelectQuery fails; the others are the MySQL dialect's.
class FailingDialect final : public Driver {
 public:
  explicit FailingDialect(platform::Error err) : err_(std::move(err)) {}
  std::string AdaptLimitClause(std::string_view query) const override {
    return mysql::Instance().AdaptLimitClause(query);
  }
  std::string JoinSelectQuery(std::span<const std::string> sliced) const override {
    return mysql::Instance().JoinSelectQuery(sliced);
  }
  platform::Result<ModifiedQuery> ModifySelectQuery(std::span<const std::string>,
                                                    std::span<const Any>) const override {
    // Returns a partial result along with the error, so that the test can tell whether AdaptQuery
    // drops it.
    return {{"partial", {1}}, err_};
  }

 private:
  platform::Error err_;
};

TEST(AdaptQueryTest, DialectErrorIsPassedOnUnchanged) {
  const platform::Error err = platform::NewError("dialect: refused");
  FailingDialect dialect(err);
  Core core(dialect);
  auto [adapted, got] = core.AdaptQuery("x IN (?)", {std::vector<int>{1}});
  EXPECT_EQ(got, err);
  EXPECT_EQ(adapted.Query(), "");
  EXPECT_TRUE(adapted.Args.empty());
  // Texts without IN placeholder never reach the failing step.
  auto [plain, none] = core.AdaptQuery("x = ?", {1});
  EXPECT_FALSE(none);
  EXPECT_EQ(plain.Query(), "x = ?");
}

TEST(AdaptQueryTest, CachedSlicedQueryIsNotAltered) {
  Core core(oracle::Instance());
  const std::string text = "a IN (?) AND b = ?";
  // This must be a copy: getCachedParsedQuery returns a reference into the cache, and a reference
  // kept here would later be compared with itself.
  const SlicedQuery before = core.getCachedParsedQuery(text).SlicedQuery;
  auto [adapted, err] = core.AdaptQuery(text, {std::vector<int>{1, 2, 3, 4}, 5});
  ASSERT_FALSE(err);
  EXPECT_EQ(adapted.Query(), "a IN (:1, :2, :3, :4) AND b = :5");
  EXPECT_EQ(core.getCachedParsedQuery(text).SlicedQuery, before);
}

TEST(CacheTest, OneEntryPerDistinctText) {
  Core core(mysql::Instance());
  // The reference is read again after more texts have been added. That works because the map holds
  // each analysis through a pointer, so a growing map does not move it.
  const parsedQuery& first = core.getCachedParsedQuery("SELECT a FROM t WHERE b IN (?)");
  const parsedQuery& again = core.getCachedParsedQuery("SELECT a FROM t WHERE b IN (?)");
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(core.CachedQueryCount(), 1u);

  (void)core.getCachedParsedQuery("select a from t where b in (?)");
  (void)core.getCachedParsedQuery("SELECT a FROM t WHERE b IN (?) ");
  (void)core.AdaptQuery("SELECT 2", {});
  // The key is the exact text, so a change of letter case and a trailing blank each make an entry.
  // With the first text and "SELECT 2", which AdaptQuery stores itself, that is four.
  EXPECT_EQ(core.CachedQueryCount(), 4u);

  parsedQuery fresh = core.parseQuery("SELECT a FROM t WHERE b IN (?)");
  EXPECT_EQ(first.Query, fresh.Query);
  EXPECT_EQ(first.SlicedQuery, fresh.SlicedQuery);
}

TEST(CacheTest, AdaptedTextOfAPlainQueryViewsTheCache) {
  Core core(mysql::Instance());
  auto [adapted, err] = core.AdaptQuery("SELECT a FROM t WHERE b = ? ORDER BY a", {1});
  ASSERT_FALSE(err);
  // Compares addresses rather than characters: equal text in a separate copy would fail here.
  EXPECT_EQ(adapted.Query().data(),
            core.getCachedParsedQuery("SELECT a FROM t WHERE b = ? ORDER BY a").Query.data());
}

TEST(RewriteQueryNoCacheNoINTest, RewritesWithoutCaching) {
  Core mysqlCore(mysql::Instance());
  Core oracleCore(oracle::Instance());
  const std::string text = "SELECT a FROM t WHERE k1=? AND k2 IN (?) LIMIT 1";
  EXPECT_EQ(mysqlCore.RewriteQueryNoCacheNoIN(text), text);
  // The IN placeholder is written once, as :2, because no arguments are bound and so there is no
  // list to spread.
  EXPECT_EQ(oracleCore.RewriteQueryNoCacheNoIN(text),
            "SELECT a FROM t WHERE k1=:1 AND k2 IN (:2) FETCH NEXT 1 ROWS ONLY");
  EXPECT_EQ(mysqlCore.CachedQueryCount(), 0u);
  EXPECT_EQ(oracleCore.CachedQueryCount(), 0u);
}

TEST(JoinWhereClauseTest, Columns) {
  struct Case {
    std::vector<std::string> columns;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"c"}, "c=?"},
      {{"a", "b"}, "a=? AND b=?"},
      {{"orders.id", "orders.line"}, "orders.id=? AND orders.line=?"},
  };
  // Column names are used as given, table prefix included, and " AND " appears only between two
  // conditions.
  for (const Case& c : cases) EXPECT_EQ(joinWhereClause(c.columns), c.want);
}

// The dialects' patterns come from CompiledPattern, which gives a working
// pattern or stops the program, naming the one that does not compile.
TEST(CompiledPatternTest, GivesAWorkingPatternOrEndsTheProcess) {
  // Kept for the program's life, as the dialects keep theirs.
  static const re2::RE2& in = CompiledPattern(R"((?i)\bIN\s*\($)");
  EXPECT_TRUE(re2::RE2::PartialMatch("a in (", in));
  EXPECT_FALSE(re2::RE2::PartialMatch("a within (", in));
  EXPECT_DEATH((void)CompiledPattern("LIMIT (\\d+"),
               R"(kest: the pattern "LIMIT \(\\\\d\+" does not compile: missing \))");
  EXPECT_DEATH((void)CompiledPattern("a**"), "kest: the pattern \"a\\*\\*\" does not compile: ");
}

}  // namespace
}  // namespace kest::internal
