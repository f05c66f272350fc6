// Rows and Row through one opened database: iteration, scanning and its
// misuses, closing and moving.

#include "platform/sql/sql.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/sql/null.h"
#include "platform/sql/testkit/fake_driver.h"
#include "platform/sql/testkit/pool_fixture.h"

namespace platform::sql {
namespace {

using testkit::ExpectSame;
using testkit::Fault;
using testkit::FirstFailure;
using testkit::NotBroken;
using testkit::Number;
using testkit::NumberRecords;
using testkit::NumberRows;
using testkit::NumbersQuery;
using testkit::ReadAll;
using testkit::SecondFailure;
using testkit::Show;
using testkit::SqlTest;
using testkit::Table;
using namespace std::chrono_literals;

TEST_F(SqlTest, RowsIterateEveryRowAndEndCleanly) {
  Rows rows = Query();
  EXPECT_EQ(rows.ColumnCount(), 2u);
  EXPECT_EQ(ReadAll(rows), NumberRecords(NumberRows));
  EXPECT_FALSE(rows.Err());
  EXPECT_FALSE(rows.Next());
  // The end closed the cursor, and its connection is back.
  EXPECT_EQ(rows.ColumnCount(), 0u);
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 1, .idle = 1, .dialed = 1}));
}

struct ScanMisuseCase {
  const char* name;
  int nexts;  // Next calls before Scan
  std::size_t targets;
  std::string want;
};

class ScanMisuseTest : public SqlTest, public ::testing::WithParamInterface<ScanMisuseCase> {};

TEST_P(ScanMisuseTest, FailsAndWritesNothing) {
  const ScanMisuseCase& c = GetParam();
  Rows rows = Query();
  for (int i = 0; i < c.nexts; ++i) rows.Next();
  std::int64_t n = -7;
  std::string name = "untouched";
  std::int64_t extra = -9;
  std::array all{Target::Of(n), Target::Of(name), Target::Of(extra)};
  Error err = rows.Scan(std::span<const Target>(all).first(c.targets));
  EXPECT_EQ(err.Text(), c.want);
  EXPECT_EQ(n, -7);
  EXPECT_EQ(name, "untouched");
  EXPECT_EQ(extra, -9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanMisuseTest,
    ::testing::Values(
        ScanMisuseCase{"NoTargets", 1, 0, "sql: the query gives 2 columns, but the destination takes 0"},
        ScanMisuseCase{"TooFew", 1, 1, "sql: the query gives 2 columns, but the destination takes 1"},
        ScanMisuseCase{"TooMany", 1, 3, "sql: the query gives 2 columns, but the destination takes 3"},
        ScanMisuseCase{"BeforeNext", 0, 2, "sql: Scan called without calling Next"},
        ScanMisuseCase{"AfterTheEnd", NumberRows + 1, 2, "sql: Rows are closed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqlTest, ScanOfNullIntoAPlainTargetNamesTheColumn) {
  fake_->Script("SELECT id, v FROM t", Table{{"id", "v"}, {{Value::Int(1), Value::Null()}}});
  Rows rows = Query("SELECT id, v FROM t");
  ASSERT_TRUE(rows.Next());
  std::int64_t id = 0;
  std::int64_t v = -5;
  std::array plain{Target::Of(id), Target::Of(v)};
  EXPECT_EQ(rows.Scan(plain).Text(),
            "sql: Scan error on column index 1, name \"v\": converting NULL to std::int64_t is "
            "unsupported");
  EXPECT_EQ(v, -5);

  // The same row scans into a nullable target.
  NullInt64 nv{.Int64 = 3, .Valid = true};
  std::array nullable{Target::Of(id), Target::Of(nv)};
  Error err = rows.Scan(nullable);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(id, 1);
  EXPECT_FALSE(nv.Valid);
}

TEST_F(SqlTest, ClosingEarlyGivesTheConnectionBackOnce) {
  {
    Rows rows = Query();
    ASSERT_TRUE(rows.Next());
    rows.Close();
    rows.Close();
    EXPECT_FALSE(rows.Next());
    EXPECT_FALSE(rows.Err());
    EXPECT_EQ(Show(db_->GetStats()), Show({.open = 1, .idle = 1, .dialed = 1}));
  }
  {
    Rows unread = Query();  // closed by its destructor
  }
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 1, .idle = 1, .dialed = 1}));

  // The rows not read are gone: the next query starts at its own first row.
  Rows rows = Query();
  EXPECT_EQ(ReadAll(rows), NumberRecords(NumberRows));
  EXPECT_EQ(fake_->GetCounts().connects, 1u);
}

TEST_F(SqlTest, AMovedRowsHasOneOwner) {
  Rows a = Query();
  Rows b = std::move(a);
  // What the move left behind is inert.
  EXPECT_FALSE(a.Next());
  EXPECT_EQ(a.ColumnCount(), 0u);
  a.Close();
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 1, .dialed = 1}));

  Rows c = Query();
  c = std::move(b);  // c's own rows close first, and their connection goes back
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 2, .idle = 1, .dialed = 2}));
  EXPECT_EQ(ReadAll(c), NumberRecords(NumberRows));
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 2, .idle = 2, .dialed = 2}));
}

TEST_F(SqlTest, TheErrorOfEndedRowsMovesWithThem) {
  Fault f = Fault::BreakAtNext(1);
  f.err = FirstFailure;
  fake_->AddFault(std::move(f));
  Rows a = Query();
  while (a.Next()) {
  }
  ExpectSame(a.Err(), FirstFailure);
  Rows b = std::move(a);
  ExpectSame(b.Err(), FirstFailure);
  EXPECT_FALSE(a.Err());
}

// ---- Row

struct RowCase {
  const char* name;
  Table table;
  Error scriptErr;
  std::optional<Fault> fault;
  Error want;  // empty: the first row is scanned
};

class RowTest : public SqlTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowTest, ScanTakesTheFirstRowOrSaysWhyNot) {
  const RowCase& c = GetParam();
  const std::string query = "SELECT n, name FROM one";
  if (c.scriptErr) {
    fake_->ScriptError(query, c.scriptErr);
  } else {
    fake_->Script(query, c.table);
  }
  if (c.fault) fake_->AddFault(*c.fault);

  Number got{-1, "untouched"};
  std::array targets{Target::Of(got.first), Target::Of(got.second)};
  Row row = db_->QueryRow(query);
  Error err = row.Scan(targets);
  ExpectSame(err, c.want);
  if (!c.want) {
    ASSERT_FALSE(c.table.rows.empty());
    const auto& first = c.table.rows[0];
    EXPECT_EQ(got, Number(std::get<std::int64_t>(first[0].data),
                          std::string(std::get<std::string_view>(first[1].data))));
  } else {
    EXPECT_EQ(got, Number(-1, "untouched"));
  }
  // Whatever the outcome, the connection is back for the next query, while
  // the Row still exists.
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 1, .idle = 1, .dialed = 1}));
  EXPECT_EQ(fake_->GetCounts().queries, 1u);
}

Fault failingFirstRow() {
  Fault f = NotBroken(Fault::BreakAtNext(0));
  f.err = SecondFailure;
  return f;
}

const Table twoColumnsNoRows{{"n", "name"}, {}};
const Table threeRows{{"n", "name"},
                       {{Value::Int(7), Value::Text("seven")},
                        {Value::Int(8), Value::Text("eight")},
                        {Value::Int(9), Value::Text("nine")}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RowTest,
    ::testing::Values(RowCase{"Empty", twoColumnsNoRows, Error(), std::nullopt, ErrNoRows},
                      RowCase{"QueryError", Table{}, FirstFailure, std::nullopt, FirstFailure},
                      RowCase{"FirstRowFails", threeRows, Error(), failingFirstRow(), SecondFailure},
                      RowCase{"FirstOfSeveral", threeRows, Error(), std::nullopt, Error()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Close

TEST_F(SqlTest, CloseEndsTheIdleAndLaterTheBusyConnections) {
  std::vector<Rows> open;
  for (int i = 0; i < 4; ++i) open.push_back(Query());
  Rows busy = std::move(open.back());
  open.clear();
  ASSERT_EQ(Show(db_->GetStats()), Show({.open = 4, .idle = 3, .dialed = 4}));

  db_->Close();
  EXPECT_EQ(Show(db_->GetStats()), Show({.open = 1, .dialed = 4}));
  EXPECT_EQ(fake_->GetCounts().closes, 3u);

  auto [rows, err] = db_->Query(NumbersQuery);
  ExpectSame(err, ErrDBClosed);
  Number x;
  std::array targets{Target::Of(x.first), Target::Of(x.second)};
  ExpectSame(db_->QueryRow(NumbersQuery).Scan(targets), ErrDBClosed);
  EXPECT_EQ(fake_->GetCounts().connects, 4u);
  EXPECT_EQ(fake_->GetCounts().queries, 4u);

  // The rows open at Close read to their end, then their connection closes.
  EXPECT_EQ(ReadAll(busy), NumberRecords(NumberRows));
  EXPECT_EQ(Show(db_->GetStats()), Show({.dialed = 4}));
  EXPECT_EQ(fake_->GetCounts().closes, 4u);
}

}  // namespace
}  // namespace platform::sql
