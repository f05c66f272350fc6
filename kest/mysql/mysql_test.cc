/*
 * Checks that the MySQL dialect gives texts back as they were and spreads list arguments only
 * where a placeholder is marked as IN.
 */
#include "kest/mysql/mysql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/reflect/format.h"

namespace kest::internal {
namespace {

using platform::reflect::Any;
using platform::reflect::FormatList;

// text cut at every "?", each placeholder marked plain.
SlicedQuery slice(std::string_view text) {
  // Starts with one empty piece so that back() is valid. Text sits at even indexes and markers at
  // odd ones: "a?b" becomes "a", "", "b".
  SlicedQuery sliced{""};
  for (char c : text) {
    // Quotes are not looked at, so a quoted "?" is cut too and must also come back unchanged.
    if (c == '?') {
      sliced.push_back("");
      sliced.push_back("");
    } else {
      sliced.back() += c;
    }
  }
  return sliced;
}

TEST(MysqlTest, TextsComeBackUnchanged) {
  const mysql& d = mysql::Instance();
  for (std::string text : {"", "?", "??", "SELECT a FROM t LIMIT 5, 10",
                           "a = ? AND b IN (?) AND c = '?' LIMIT ?", "? tail", "head ?"}) {
    EXPECT_EQ(d.AdaptLimitClause(text), text);
    EXPECT_EQ(d.JoinSelectQuery(slice(text)), text);
  }
  // Markers do not change how a placeholder is written.
  EXPECT_EQ(d.JoinSelectQuery(SlicedQuery{"a IN (", "i", ") AND b=", "", ""}), "a IN (?) AND b=?");
}

TEST(MysqlTest, ModifySelectQuerySpreadsOnlyInPlaceholders) {
  const mysql& d = mysql::Instance();
  const SlicedQuery sliced{"a=", "", " AND b IN (", "i", ") AND c IN (", "i", ")"};
  const SlicedQuery copy = sliced;
  // The first vector meets a plain placeholder and stays one argument, {3, 4, 5} becomes three,
  // and the lone 6 stays one.
  const std::vector<Any> args{std::vector<int>{1, 2}, std::vector<int>{3, 4, 5}, 6};
  auto [m, err] = d.ModifySelectQuery(sliced, args);
  EXPECT_FALSE(err);
  EXPECT_EQ(m.Query, "a=? AND b IN (?, ?, ?) AND c IN (?)");
  EXPECT_EQ(FormatList(m.Args), "[[1 2] 3 4 5 6]");
  EXPECT_EQ(sliced, copy);
}

}  // namespace
}  // namespace kest::internal
