/*
 * Compares the Oracle dialect's three text rewrites with literal results through the shared
 * instance. LIMIT clauses are rewritten in plain query text, while the other two tests start from
 * a sliced query, where text pieces alternate with marker pieces: "" stands for one placeholder
 * and "i" for a list in parentheses. JoinSelectQuery gives each marker one number, and
 * ModifySelectQuery also sees the arguments and can spread a list over several numbers.
 */
#include "kest/oracle/oracle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reflect/format.h"

namespace kest::internal {
namespace {

using platform::reflect::Any;
using platform::reflect::FormatList;

TEST(OracleTest, AdaptLimitClause) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"LIMIT 10", "FETCH NEXT 10 ROWS ONLY"},
      {"limit 20, 10", "OFFSET 20 ROWS FETCH NEXT 10 ROWS ONLY"},
      {"LIMIT ?,?", "OFFSET ? ROWS FETCH NEXT ? ROWS ONLY"},
      {"LIMIT 5 OFFSET 10", "FETCH NEXT 5 ROWS ONLY OFFSET 10"},
      {"LiMiT 1 , 2", "OFFSET 1 ROWS FETCH NEXT 2 ROWS ONLY"},
      {"SELECT a FROM t\tLIMIT\n7 ;", "SELECT a FROM t\tFETCH NEXT 7 ROWS ONLY ;"},
      {"(LIMIT 5)", "(FETCH NEXT 5 ROWS ONLY)"},
      {"SELECT * FROM (SELECT a FROM t LIMIT 5) x LIMIT 2, 3",
       "SELECT * FROM (SELECT a FROM t FETCH NEXT 5 ROWS ONLY) x OFFSET 2 ROWS FETCH NEXT 3 ROWS "
       "ONLY"},
      {"LIMIT 1 LIMIT 2", "FETCH NEXT 1 ROWS ONLY FETCH NEXT 2 ROWS ONLY"},
      // Not LIMIT clauses.
      {"SELECT a FROM t", "SELECT a FROM t"},
      {"LIMITED 5", "LIMITED 5"},
      {"XLIMIT 5", "XLIMIT 5"},
      {"_LIMIT 5", "_LIMIT 5"},
      {"LIMIT5", "LIMIT5"},
      {"LIMIT x", "LIMIT x"},
      {"LIMIT", "LIMIT"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(oracle::Instance().AdaptLimitClause(c.in), c.want) << c.in;
}

TEST(OracleTest, JoinSelectQueryNumbersEveryPlaceholder) {
  const oracle& d = oracle::Instance();
  EXPECT_EQ(d.JoinSelectQuery(SlicedQuery{"a=", "", " AND b IN (", "i", ")"}),
            "a=:1 AND b IN (:2)");
  // Markers sit at the odd positions, so these five empty strings are two markers with empty text
  // around them.
  EXPECT_EQ(d.JoinSelectQuery(SlicedQuery{"", "", "", "", ""}), ":1:2");
  EXPECT_EQ(d.JoinSelectQuery(SlicedQuery{"SELECT 1"}), "SELECT 1");
}

// Numbers run on across a spread list: the three values in the second case take :2 to :4, so the
// next scalar is :5. An empty list takes no number and adds no argument. The last case shows that
// the marker matters too: a list under "" stays one argument, and a scalar under "i" gets one
// placeholder.
TEST(OracleTest, ModifySelectQueryNumbersSpreadPlaceholders) {
  const oracle& d = oracle::Instance();
  struct Case {
    SlicedQuery sliced;
    std::vector<Any> args;
    std::string wantQuery, wantArgs;
  } cases[] = {
      {{"a IN (", "i", ") AND b = ", "", ""}, {std::vector<int>{}, 5}, "a IN () AND b = :1", "[5]"},
      {{"a = ", "", " AND b IN (", "i", ") AND c = ", "", ""},
       {7, std::vector<int>{1, 2, 3}, 9},
       "a = :1 AND b IN (:2, :3, :4) AND c = :5",
       "[7 1 2 3 9]"},
      {{"a IN (", "i", ") AND b IN (", "i", ")"},
       {std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}, std::vector<int>{10, 11}},
       "a IN (:1, :2, :3, :4, :5, :6, :7, :8, :9) AND b IN (:10, :11)",
       "[1 2 3 4 5 6 7 8 9 10 11]"},
      {{"a = ", "", " AND b IN (", "i", ")"},
       {std::vector<int>{1}, 2},
       "a = :1 AND b IN (:2)",
       "[[1] 2]"},
  };
  for (const Case& c : cases) {
    auto [m, err] = d.ModifySelectQuery(c.sliced, c.args);
    EXPECT_FALSE(err);
    EXPECT_EQ(m.Query, c.wantQuery);
    EXPECT_EQ(FormatList(m.Args), c.wantArgs);
  }
}

}  // namespace
}  // namespace kest::internal
