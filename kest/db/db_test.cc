#include "kest/db/db.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kest/core/driver.h"
#include "kest/db/db_internal.h"
#include "kest/mysql/mysql.h"
#include "kest/oracle/oracle.h"
#include "platform/reflect/record.h"
#include "platform/sql/mariadb/mariadb.h"
#include "platform/sql/null.h"
#include "platform/sql/sql.h"
#include "platform/sql/testkit/fake_driver.h"
#include "platform/sql/testkit/testkit.h"

namespace db_test {

using platform::Error;
using platform::reflect::Any;
using platform::sql::Value;
using platform::sql::testkit::FakeDriver;
using platform::sql::testkit::Fault;
using platform::sql::testkit::Table;

struct Measure {
  std::int64_t Time = 0;
  double Value = 0;
};
REFLECT_RECORD(Measure, REFLECT_FIELD(Time, R"(json:"tm")"),
               REFLECT_FIELD(Value, R"(json:"value")"));

// Note is not bound by the plan; Seen starts at 7 in a fresh record.
struct Partial {
  std::int64_t ID = 0;
  std::string Note = "unset";
  std::int64_t Seen = 7;
};
REFLECT_RECORD(Partial, REFLECT_FIELD(ID, R"(kest:"table=items;pk" c:"id")"),
               REFLECT_FIELD(Note, R"(kest:"-")"), REFLECT_FIELD(Seen, R"(kest:"-")"));

struct Customer {
  std::int64_t CustomerID = 0;
  std::string Name;
};
REFLECT_RECORD(Customer, REFLECT_FIELD(CustomerID, R"(kest:"table=customers;pk" c:"id")"),
               REFLECT_FIELD(Name, R"(c:"name")"));

// Buyer is a nested record whose fields take the columns after Total, so a query for Order selects
// id, total, customer id and name in that order.
struct Order {
  std::int64_t ID = 0;
  double Total = 0;
  Customer Buyer;
};
REFLECT_RECORD(Order, REFLECT_FIELD(ID, R"(kest:"table=orders;pk" c:"id")"),
               REFLECT_FIELD(Total, R"(c:"total")"), REFLECT_FIELD(Buyer, ""));

// A row of SHOW STATUS.
struct StatusVariable {
  std::string Name;
  std::string Value;
};
REFLECT_RECORD(StatusVariable, REFLECT_FIELD(Name, R"(c:"Variable_name")"),
               REFLECT_FIELD(Value, R"(c:"Value")"));

// Refused by the metadata rules: a map is no column.
struct Refused {
  std::map<int, int> M;
};
REFLECT_RECORD(Refused, REFLECT_FIELD(M, ""));

// One column that may be NULL, read as text.
struct Text {
  platform::sql::NullString S;
};
REFLECT_RECORD(Text, REFLECT_FIELD(S, ""));

// A driver of the access layer for which no dialect exists.
class NoDialectDriver final : public platform::sql::driver::Driver {
 public:
  platform::Result<std::unique_ptr<platform::sql::driver::Connector>> OpenConnector(
      std::string_view) const override {
    // A null connector with no error is enough for Open to go on to choosing the dialect, which is
    // as far as these drivers are used.
    return {nullptr, Error()};
  }
};

class DbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::sql::mariadb::Register();
    // Oracle needs no server here: its handles are only opened, never queried.
    platform::sql::Register("oracle", std::make_shared<NoDialectDriver>());
    platform::sql::Register(std::string(kest::OracleOCIDriverName),
                            std::make_shared<NoDialectDriver>());
    platform::sql::Register("no\tdialect", std::make_shared<NoDialectDriver>());
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests may use db_ without
    // checking it.
    ASSERT_TRUE(tdb_.Ok());
    // Several rows exist to fail: id 3 has a NULL v, and the s of id 4 is 'x7', which is no
    // integer. Order 10 belongs to customer 2 and order 11 to customer 1, so a join that paired
    // rows by position would give the wrong names.
    tdb_.ExecAll({
        "CREATE TABLE nums (id BIGINT PRIMARY KEY, v BIGINT NULL, s VARCHAR(20))",
        "INSERT INTO nums VALUES (1, 10, 'a'), (2, 20, 'b'), (3, NULL, 'c'), (4, 40, 'x7')",
        "CREATE TABLE measures (tm BIGINT PRIMARY KEY, value DOUBLE NOT NULL)",
        "INSERT INTO measures VALUES (100, 0.5), (200, 1.25), (300, -3)",
        "CREATE TABLE items (id BIGINT PRIMARY KEY)",
        "INSERT INTO items VALUES (5), (6)",
        "CREATE TABLE customers (id BIGINT PRIMARY KEY, name VARCHAR(20))",
        "INSERT INTO customers VALUES (1, 'Ann'), (2, 'Bo')",
        "CREATE TABLE orders (id BIGINT PRIMARY KEY, total DOUBLE, customer_id BIGINT)",
        "INSERT INTO orders VALUES (10, 9.5, 2), (11, 3, 1)",
    });
    auto [db, err] = kest::Open("mysql", tdb_.DSN());
    ASSERT_FALSE(err) << err.Text();
    db_ = std::move(db);
  }

  // Declared before db_ and so destroyed after it: the handle is gone before the database it was
  // opened on.
  platform::sql::testkit::TestDatabase tdb_;
  std::unique_ptr<kest::Db> db_;
};

TEST_F(DbTest, OpenChoosesTheDialectByTheExactName) {
  const kest::internal::Driver* mysql = &kest::internal::mysql::Instance();
  const kest::internal::Driver* oracle = &kest::internal::oracle::Instance();
  struct Case {
    std::string name;
    std::string dsn;
    std::string wantErr;                    // empty: opens
    const kest::internal::Driver* dialect;  // of the opened database
  } cases[] = {
      {"mysql", "root@tcp(127.0.0.1:1)/x", "", mysql},
      {"oracle", "", "", oracle},
      {std::string(kest::OracleOCIDriverName), "", "", oracle},
      {"MySQL", "", R"(sql: unknown driver "MySQL" (not registered))", nullptr},
      {"nope", "", R"(sql: unknown driver "nope" (not registered))", nullptr},
      {"no\tdialect", "", R"(Unknown driver name "no\tdialect")", nullptr},
      {"mysql", "root@tcp(127.0.0.1:x)/db",
       "mysql: invalid connection setting: the port must be a number from 1 to 65535 (expected "
       "user[:password]@tcp(host:port)/dbname)",
       nullptr},
  };
  for (const Case& c : cases) {
    auto [db, err] = kest::Open(c.name, c.dsn);
    EXPECT_EQ(err.Text(), c.wantErr) << c.name;
    EXPECT_EQ(db == nullptr, !c.wantErr.empty()) << c.name;
    if (db) {
      EXPECT_EQ(db->DriverName(), c.name);
      EXPECT_EQ(&kest::internal::coreOf(*db).driver(), c.dialect) << c.name;
    }
  }
}

// Most cases carry two faults at once, and the message returned tells which check ran first: the
// pointer, then the list type, then the argument count, and the element type last.
TEST_F(DbTest, ResultArgumentsAreCheckedInOrder) {
  int notAPointer = 0;
  int scalar = 0;
  std::vector<std::int64_t>* nullList = nullptr;
  std::vector<std::map<int, int>> maps;
  // Two arguments for one placeholder would give the count error, so the first four cases prove
  // that their own check comes before it.
  const std::vector<Any> wrongCount{1, 2};  // one IN placeholder below
  const char* inQuery = "SELECT id FROM nums WHERE id IN (?)";
  struct Case {
    kest::ResultArg arg;
    std::string want;
  } cases[] = {
      {notAPointer, "kest: non-pointer result arg std::int32_t"},
      {nullptr, "kest: non-pointer result arg <nil>"},
      {&scalar, "kest: result arg must be *slice, not std::int32_t*"},
      {nullList, "kest: result arg must be *slice, not std::vector<std::int64_t>*"},
      // The element kind is checked after the text is prepared.
      {&maps, "kest: expected 1 arguments, got 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db_->ListQuery(c.arg, inQuery, wrongCount).Text(), c.want);
  }
  // With the argument count right, the same list now gets as far as the element check.
  EXPECT_EQ(db_->ListQuery(&maps, "SELECT id FROM nums").Text(),
            "kest: slice elem of result arg must be struct or *struct, not std::map<std::int32_t, "
            "std::int32_t>");
  // One level of std::unique_ptr is taken off before the element is judged, so the message names
  // the inner pointer and not the whole element type.
  std::vector<std::unique_ptr<std::unique_ptr<std::int64_t>>> twoLevels;
  EXPECT_EQ(db_->ListQuery(&twoLevels, "SELECT id FROM nums").Text(),
            "kest: slice elem of result arg must be struct or *struct, not "
            "std::unique_ptr<std::int64_t>");
  std::vector<std::int64_t*> raw;
  EXPECT_EQ(db_->ListQuery(&raw, "SELECT id FROM nums").Text(),
            "kest: slice elem of result arg must be a value or a std::unique_ptr, not "
            "std::int64_t*");
  // The query itself is valid; the error comes from the record's metadata.
  std::vector<Refused> refused;
  EXPECT_EQ(db_->ListQuery(&refused, "SELECT 1").Text(), "kest: unsupported field type map");
}

TEST_F(DbTest, ScalarListsAppendAfterWhatTheyHold) {
  // The -1 must stay in front, since rows are appended and the list is not cleared. The one IN
  // placeholder takes the whole vector, which gives three ids, and the white space around the text
  // does no harm.
  std::vector<std::int64_t> ids{-1};
  ASSERT_FALSE(db_->ListQuery(&ids, "  SELECT id FROM nums WHERE id IN (?) ORDER BY id \n",
                              {std::vector<int>{1, 3, 4}}));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{-1, 1, 3, 4}));

  ASSERT_FALSE(db_->ListQuery(&ids, "SELECT id FROM nums WHERE id > ?", {100}));
  EXPECT_EQ(ids.size(), 4u) << "no rows leave the list as it was";

  std::vector<std::string> texts;
  ASSERT_FALSE(db_->ListQuery(&texts, "SELECT s FROM nums ORDER BY id LIMIT 2"));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));

  // Each row gets a double of its own; index 1 is the row with tm 200.
  std::vector<std::unique_ptr<double>> ptrs;
  ASSERT_FALSE(db_->ListQuery(&ptrs, "SELECT value FROM measures ORDER BY tm"));
  ASSERT_EQ(ptrs.size(), 3u);
  EXPECT_EQ(*ptrs[1], 1.25);
}

TEST_F(DbTest, ScalarScanFailuresKeepTheRowsBefore) {
  struct Case {
    std::string query;
    std::vector<std::int64_t> want;  // after the prefilled 99
    std::string wantErr;
  } cases[] = {
      {"SELECT id, v FROM nums ORDER BY id",
       {},
       "sql: the query gives 2 columns, but the destination takes 1"},
      {"SELECT v FROM nums ORDER BY id",
       {10, 20},
       R"(sql: Scan error on column index 0, name "v": converting NULL to std::int64_t is unsupported)"},
      {"SELECT s FROM nums WHERE id > 3",
       {},
       R"(sql: Scan error on column index 0, name "s": converting "x7" to std::int64_t: invalid syntax)"},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> got{99};
    Error err = db_->ListQuery(&got, c.query);
    EXPECT_EQ(err.Text(), c.wantErr) << c.query;
    EXPECT_EQ(err.As<kest::QueryError>(), nullptr) << "a scan error is the layer's own";
    std::vector<std::int64_t> want{99};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(got, want) << c.query;
  }
}

TEST_F(DbTest, RecordListsBindThePlanAndZeroTheRest) {
  // The prefilled record keeps index 0, so the rows for 200 and 300 land at 1 and 2.
  std::vector<Measure> ms{{1, 1}};
  ASSERT_FALSE(
      db_->ListQuery(&ms, "SELECT tm, value FROM measures WHERE tm >= ? ORDER BY tm", {200}));
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[1].Time, 200);
  EXPECT_EQ(ms[2].Value, -3);

  // Fields tagged "-" take no column, so selecting id alone fills a Partial, and the other two
  // fields keep their initial values.
  std::vector<std::unique_ptr<Partial>> parts;
  ASSERT_FALSE(db_->ListQuery(&parts, "SELECT id FROM items ORDER BY id"));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1]->ID, 6);
  EXPECT_EQ(parts[1]->Note, "unset");
  EXPECT_EQ(parts[1]->Seen, 7);

  // Two of the columns are named id, so the match must go by position: the third and fourth
  // columns fill Buyer. Order 10 comes first and its customer 2 is Bo.
  std::vector<Order> orders;
  ASSERT_FALSE(db_->ListQuery(&orders,
                              "SELECT o.id, o.total, c.id, c.name FROM orders o "
                              "JOIN customers c ON c.id = o.customer_id ORDER BY o.id"));
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0].Buyer.Name, "Bo");
  EXPECT_EQ(orders[1].Buyer.CustomerID, 1);
  EXPECT_EQ(orders[1].Total, 3);
}

// Lists grow by many elements at a time while rows are read: a long result
// leaves exactly its rows after what the list held, and one that fails far
// in keeps exactly the rows before the failing one, in both kinds of list.
TEST_F(DbTest, LongResultsLeaveExactlyTheirRows) {
  constexpr std::int64_t rowCount = 1000, nullAt = 777;
  tdb_.ExecAll({
      "CREATE TABLE many (tm BIGINT PRIMARY KEY, value DOUBLE NULL)",
      fmt::format("INSERT INTO many WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                  "FROM seq WHERE n < {}) SELECT n, IF(n = {}, NULL, n / 4) FROM seq",
                  rowCount, nullAt),
  });
  auto check = [](const auto& got, std::int64_t rows) {
    ASSERT_EQ(got.size(), static_cast<std::size_t>(rows) + 1);
    EXPECT_EQ(got[0]->Time, -1) << "what the list held stays first";
    for (std::int64_t k = 1; k <= rows; ++k) {
      const Measure& m = *got[k];
      ASSERT_EQ(m.Time, k);
      ASSERT_EQ(m.Value, static_cast<double>(k) / 4) << "row " << k;
    }
  };
  struct Case {
    std::string query;
    std::int64_t rows;
    std::string wantErr;
  } cases[] = {
      {fmt::format("SELECT tm, value FROM many WHERE tm <> {} AND tm < {} ORDER BY tm", nullAt,
                   nullAt),
       nullAt - 1, ""},
      {"SELECT tm, value FROM many ORDER BY tm", nullAt - 1,
       R"(sql: Scan error on column index 1, name "value": converting NULL to double is unsupported)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<Measure> values{{-1, -1}};
    EXPECT_EQ(db_->ListQuery(&values, c.query).Text(), c.wantErr);
    std::vector<const Measure*> seen;
    for (const Measure& m : values) seen.push_back(&m);
    check(seen, c.rows);

    std::vector<std::unique_ptr<Measure>> owned;
    owned.push_back(std::make_unique<Measure>(Measure{-1, -1}));
    EXPECT_EQ(db_->ListQuery(&owned, c.query).Text(), c.wantErr);
    check(owned, c.rows);
  }
}

TEST_F(DbTest, OneQueryFillsFromTheFirstRow) {
  // The query yields 4, 3, 2, 1 and only the first row counts; further rows are no error.
  std::int64_t n = -5;
  auto [found, err] = db_->OneQuery(&n, "SELECT id FROM nums ORDER BY id DESC");
  EXPECT_TRUE(found);
  EXPECT_FALSE(err);
  EXPECT_EQ(n, 4);

  // A missing row is told by the false flag alone, with no error set.
  auto [none, nerr] = db_->OneQuery(&n, "SELECT id FROM nums WHERE id = ?", {42});
  EXPECT_FALSE(none);
  EXPECT_FALSE(nerr);
  EXPECT_EQ(n, 4) << "no row leaves the variable as it was";

  // A byte vector is one value here, not a list of rows, and takes the raw bytes of the column.
  std::vector<std::uint8_t> bytes;
  auto [bfound, berr] = db_->OneQuery(&bytes, "SELECT s FROM nums WHERE id = 4");
  EXPECT_TRUE(bfound) << berr.Text();
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'x', '7'}));

  // The row replaces the whole record and not just ID: Note and Seen go back to the values of a
  // fresh Partial, 99 becoming 7.
  Partial p{99, "kept?", 99};
  auto [pfound, perr] = db_->OneQuery(&p, "SELECT id FROM items WHERE id = ?", {6});
  EXPECT_TRUE(pfound) << perr.Text();
  EXPECT_EQ(p.ID, 6);
  EXPECT_EQ(p.Note, "unset") << "fields the plan does not bind are reset";
  EXPECT_EQ(p.Seen, 7);

  // The reset happens only when there is a row, so an empty result leaves even the unbound fields
  // alone.
  Partial untouched{99, "kept", 99};
  auto [ufound, uerr] = db_->OneQuery(&untouched, "SELECT id FROM items WHERE id = 0");
  EXPECT_FALSE(ufound);
  EXPECT_FALSE(uerr);
  EXPECT_EQ(untouched.Note, "kept");
  EXPECT_EQ(untouched.ID, 99);
}

// The test server offers TLS: a database opened with tls=true talks to it
// encrypted, and one opened without TLS parameters in plain.
TEST_F(DbTest, SessionOpenedWithTLSIsEncrypted) {
  const platform::sql::testkit::TLSFiles files = platform::sql::testkit::TestTLSFiles();
  ASSERT_FALSE(HasFailure());
  auto [tls, err] = kest::Open("mysql", tdb_.DSN() + "?tls=true&tlsCA=" + files.ca);
  ASSERT_FALSE(err) << err.Text();

  StatusVariable cipher;
  auto [found, qerr] = tls->OneQuery(&cipher, "SHOW STATUS LIKE 'Ssl_cipher'");
  ASSERT_FALSE(qerr) << qerr.Text();
  EXPECT_TRUE(found);
  EXPECT_EQ(cipher.Name, "Ssl_cipher");
  EXPECT_NE(cipher.Value, "");

  StatusVariable plain{"", "unset"};
  auto [pfound, perr] = db_->OneQuery(&plain, "SHOW STATUS LIKE 'Ssl_cipher'");
  ASSERT_FALSE(perr) << perr.Text();
  EXPECT_TRUE(pfound);
  EXPECT_EQ(plain.Value, "");
}

TEST_F(DbTest, OneQueryRefusesWhatItCannotFill) {
  std::int64_t n = 0;
  std::int64_t* null = nullptr;
  std::map<int, int> m;
  // An owning pointer is allowed as a list element but not as the target of OneQuery.
  std::unique_ptr<std::int64_t> owned;
  struct Case {
    kest::ResultArg arg;
    std::string want;
  } cases[] = {
      {n, "kest: cannot scan into a value of type std::int64_t: pass a pointer to it"},
      {nullptr, "kest: cannot scan into a value of type <nil>: pass a pointer to it"},
      {null, "kest: cannot scan into a value of type std::int64_t*: the pointer is null"},
      {&m,
       "kest: cannot scan into a value of type std::map<std::int32_t, std::int32_t>: it is "
       "neither a scalar, a byte list nor a record"},
      {&owned,
       "kest: cannot scan into a value of type std::unique_ptr<std::int64_t>: it is neither a "
       "scalar, a byte list nor a record"},
  };
  for (const Case& c : cases) {
    auto [found, err] = db_->OneQuery(c.arg, "SELECT 1");
    EXPECT_FALSE(found);
    EXPECT_EQ(err.Text(), c.want);
  }
  // The pointer is checked before the text is prepared, the kind after.
  auto [f1, e1] = db_->OneQuery(n, "SELECT id FROM nums WHERE id IN (?)", {1, 2});
  EXPECT_EQ(e1.Text(), "kest: cannot scan into a value of type std::int64_t: pass a pointer to it");
  // &m passes the pointer check, so the wrong argument count is reported before the map is
  // refused.
  auto [f2, e2] = db_->OneQuery(&m, "SELECT id FROM nums WHERE id IN (?)", {1, 2});
  EXPECT_EQ(e2.Text(), "kest: expected 1 arguments, got 2");
}

// A scan failure gives found as false, an error that carries the query and its parameters, and a
// target that keeps its old value.
TEST_F(DbTest, OneQueryScanFailuresAreQueryErrors) {
  std::int64_t n = 3;
  auto [found, err] = db_->OneQuery(&n, "SELECT v FROM nums WHERE id = ?", {3});
  EXPECT_FALSE(found);
  EXPECT_EQ(err.Text(),
            "sql: Scan error on column index 0, name \"v\": converting NULL to std::int64_t is "
            "unsupported\nQuery: \"SELECT v FROM nums WHERE id = ?\"\nParams: [3]");
  EXPECT_NE(err.As<kest::QueryError>(), nullptr);
  EXPECT_EQ(n, 3);

  // The first column scans, the second cannot: the record is left whole.
  Measure m{5, 6.5};
  auto [mfound, merr] = db_->OneQuery(&m, "SELECT tm, NULL FROM measures WHERE tm = ?", {200});
  EXPECT_FALSE(mfound);
  EXPECT_EQ(merr.Text(),
            "sql: Scan error on column index 1, name \"NULL\": converting NULL to double is "
            "unsupported\nQuery: \"SELECT tm, NULL FROM measures WHERE tm = ?\"\nParams: [200]");
  EXPECT_NE(merr.As<kest::QueryError>(), nullptr);
  // The 200 from the first column must not show here: a row reaches the caller's record only once
  // all its columns have scanned.
  EXPECT_EQ(m.Time, 5);
  EXPECT_EQ(m.Value, 6.5);
}

// A query whose columns are not those of its destination says how many
// each has, for scalars and records, lists and single rows.
TEST_F(DbTest, ColumnCountMismatchesNameBothCounts) {
  std::vector<Measure> ms;
  EXPECT_EQ(db_->ListQuery(&ms, "SELECT id, v, s, id FROM nums").Text(),
            "sql: the query gives 4 columns, but the destination takes 2");
  EXPECT_TRUE(ms.empty());
  std::vector<std::string> texts;
  EXPECT_EQ(db_->ListQuery(&texts, "SELECT s, id FROM nums").Text(),
            "sql: the query gives 2 columns, but the destination takes 1");
  Measure m{5, 6.5};
  auto [found, err] = db_->OneQuery(&m, "SELECT 1");
  EXPECT_FALSE(found);
  EXPECT_EQ(err.Text(),
            "sql: the query gives 1 column, but the destination takes 2\nQuery: \"SELECT 1\"\n"
            "Params: []");
  EXPECT_EQ(m.Time, 5);
}

// The message shows what was sent, not what the caller wrote: the list {1, 2} turns IN (?) into IN
// (?, ?), so two arguments become three parameters. Parameters are printed without quoting, as x"y
// shows.
TEST_F(DbTest, FailedQueriesNameTheSpreadTextAndArguments) {
  std::vector<std::int64_t> ids{1};
  Error err = db_->ListQuery(&ids, "SELECT id FROM nope WHERE id IN (?) AND s = ?",
                             {std::vector<std::int64_t>{1, 2}, "x\"y"});
  EXPECT_EQ(err.Text(), fmt::format("Table '{}.nope' doesn't exist\n"
                                    "Query: \"SELECT id FROM nope WHERE id IN (?, ?) AND s = ?\"\n"
                                    "Params: [1 2 x\"y]",
                                    tdb_.Name()));
  const auto* qe = err.As<kest::QueryError>();
  ASSERT_NE(qe, nullptr);
  EXPECT_EQ(qe->params.size(), 3u);
  // The server's own error stays reachable inside the wrapper.
  EXPECT_NE(qe->err.As<platform::sql::mariadb::ServerError>(), nullptr);
  EXPECT_EQ(ids, std::vector<std::int64_t>{1});

  // A query that fails outright must not reset the record either.
  Measure m{5, 6.5};
  auto [found, oerr] = db_->OneQuery(&m, "SELECT tm, value FROM nope");
  EXPECT_FALSE(found);
  EXPECT_NE(oerr.As<kest::QueryError>(), nullptr);
  EXPECT_EQ(m.Time, 5);
  EXPECT_EQ(m.Value, 6.5);
}

// A nullable wrapper stands for its value, or for NULL when not valid,
// written in the call's braces as well as copied from elsewhere.
TEST_F(DbTest, NullableWrappersAreArguments) {
  Text got;
  auto [found, err] = db_->OneQuery(&got, "SELECT CAST(? + 1 AS CHAR)",
                                    {platform::sql::NullInt64{5, true}});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(found);
  EXPECT_TRUE(got.S.Valid);
  EXPECT_EQ(got.S.String, "6");

  using namespace platform::sql;
  const auto time = std::chrono::sys_days{std::chrono::year{2023} / 11 / 15} +
                    std::chrono::hours{14} + std::chrono::minutes{51};
  struct Case {
    Any arg;
    std::string want;  // empty: NULL
  } cases[] = {
      {NullByte{7, true}, "7"},         {NullByte{7, false}, ""},
      {NullInt16{-16, true}, "-16"},    {NullInt16{16, false}, ""},
      {NullInt32{-32, true}, "-32"},    {NullInt32{32, false}, ""},
      {NullInt64{-64, true}, "-64"},    {NullInt64{64, false}, ""},
      {NullFloat64{1.5, true}, "1.5"},  {NullFloat64{1.5, false}, ""},
      {NullBool{true, true}, "1"},      {NullBool{true, false}, ""},
      {NullString{"x", true}, "x"},     {NullString{"x", false}, ""},
      {NullString{"", true}, "(empty)"},
      {NullTime{time, true}, "2023-11-15 14:51:00"}, {NullTime{time, false}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg.type()->String() + " " + c.want);
    Text t{{"untouched", true}};
    auto [cfound, cerr] =
        db_->OneQuery(&t, "SELECT IF(? = '', '(empty)', CAST(? AS CHAR))", {c.arg, c.arg});
    ASSERT_FALSE(cerr) << cerr.Text();
    EXPECT_TRUE(cfound);
    EXPECT_EQ(t.S.Valid, !c.want.empty());
    EXPECT_EQ(t.S.String, c.want);
  }
}

// A list of nullable wrappers on IN (?) spreads like any list: one argument
// per element, NULL for each one not valid.
TEST_F(DbTest, ListsOfNullableWrappersSpreadOverIn) {
  using platform::sql::NullInt64;
  using platform::sql::NullString;
  const std::vector<NullInt64> values{{10, true}, {0, false}, {40, true}};
  std::vector<std::int64_t> ids;
  ASSERT_FALSE(db_->ListQuery(&ids, "SELECT id FROM nums WHERE v IN (?) ORDER BY id", {values}));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 4}));
  // With a NULL in the list, a value that matches none of the others gives
  // NULL rather than false: so the invalid element went as NULL.
  ids.clear();
  ASSERT_FALSE(db_->ListQuery(&ids, "SELECT id FROM nums WHERE (v IN (?)) IS NULL ORDER BY id",
                              {values}));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3}));

  ids.clear();
  ASSERT_FALSE(db_->ListQuery(&ids, "SELECT id FROM nums WHERE s IN (?) ORDER BY id",
                              {std::vector<NullString>{{"a", true}, {"b", false}, {"c", true}}}));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3}));
}

// An argument of no documented kind is refused with the library's own
// error, nothing sent; one that Any does not copy (a record, an owning
// pointer) is refused as well, even written in the call's braces.
TEST_F(DbTest, ArgumentsOfOtherKindsAreRefusedBeforeTheQuery) {
  const std::string notAnArgument = "which cannot be a query argument";
  std::vector<std::int64_t> ids{99};
  EXPECT_EQ(db_->ListQuery(&ids, "SELECT id FROM nums WHERE id = ?", {Measure{1, 2}}).Text(),
            "kest: argument 1 has type db_test::Measure, " + notAnArgument);
  EXPECT_EQ(db_->ListQuery(&ids, "SELECT id FROM nums WHERE id IN (?) AND id = ?",
                           {std::vector<std::int64_t>{1}, std::make_unique<int>(3)})
                .Text(),
            "kest: argument 2 has type std::unique_ptr<std::int32_t>, " + notAnArgument);
  EXPECT_EQ(db_->ListQuery(&ids, "SELECT id FROM nums WHERE id IN (?)",
                           {std::vector<Measure>{{1, 2}}})
                .Text(),
            "kest: argument 1 (std::vector<db_test::Measure>) holds a value of type "
            "db_test::Measure, " + notAnArgument);
  EXPECT_EQ(db_->ListQuery(&ids, "SELECT id FROM nums WHERE id IN (?) AND id = ?",
                           {std::vector<Any>{1, std::map<int, int>{}}, 1})
                .Text(),
            "kest: argument 1 (std::vector<platform::reflect::Any>) holds a value of type "
            "std::map<std::int32_t, std::int32_t>, " + notAnArgument);
  // A std::vector<Any> alone in the braces is the whole list of arguments.
  EXPECT_EQ(db_->ListQuery(&ids, "SELECT id FROM nums WHERE id = ? AND id = ?",
                           {std::vector<Any>{1, std::map<int, int>{}}})
                .Text(),
            "kest: argument 2 has type std::map<std::int32_t, std::int32_t>, " + notAnArgument);
  EXPECT_EQ(ids, std::vector<std::int64_t>{99});

  Measure m{5, 6.5};
  auto [found, err] = db_->OneQuery(&m, "SELECT tm, value FROM measures WHERE tm = ?",
                                    {std::vector<std::vector<int>>{{200}}});
  EXPECT_FALSE(found);
  EXPECT_EQ(err.Text(),
            "kest: argument 1 (std::vector<std::vector<std::int32_t>>) holds a value of type "
            "std::vector<std::int32_t>, " + notAnArgument);
  EXPECT_EQ(m.Time, 5);

  // Lists of values, a list of Any with an absent element, and the absent
  // value itself pass.
  ids.clear();
  ASSERT_FALSE(db_->ListQuery(&ids, "SELECT id FROM nums WHERE id IN (?) OR v = ? ORDER BY id",
                              {std::vector<Any>{1, Any(), std::int16_t{4}}, Any()}));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 4}));
}

// A Db over the scripted driver, in the MySQL dialect (which leaves a text
// without placeholders as it is): for the failures that a server does not
// give on cue.
class DbFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registrations outlive the test: each test has a name of its own.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = fmt::format("fake-{}.{}", info->test_suite_name(), info->name());
    fake_ = FakeDriver::Register(name);
    auto [pool, err] = platform::sql::Open(name, "any");
    ASSERT_FALSE(err) << err.Text();
    // kest::Open finds the dialect by driver name and would refuse this one, so the handle is put
    // together directly from the pool and a dialect.
    db_ = kest::internal::newDb(std::move(pool), kest::internal::mysql::Instance(), name);
  }

  // Runs after each test while db_ is still alive, so a misuse the fake recorded during the test
  // fails it even when the results were right.
  void TearDown() override { EXPECT_THAT(fake_->Misuses(), ::testing::IsEmpty()); }

  std::shared_ptr<FakeDriver> fake_;
  std::unique_ptr<kest::Db> db_;
};

const Table threeMeasures{{"tm", "value"},
                          {{Value::Int(100), Value::Float(0.5)},
                           {Value::Int(200), Value::Float(1.25)},
                           {Value::Int(300), Value::Float(-3)}}};

TEST_F(DbFakeTest, AListBrokenOffAfterSomeRowsKeepsThemAndGivesTheLayersError) {
  // The tests compare with this very error, so a wrapped or reworded one would not pass.
  const Error lost = platform::NewError("fake: connection lost after two rows");
  const std::string scalars = "SELECT tm FROM measures";
  const std::string records = "SELECT tm, value FROM measures";
  fake_->Script(scalars, Table{{"tm"}, {{Value::Int(100)}, {Value::Int(200)}, {Value::Int(300)}}});
  fake_->Script(records, threeMeasures);
  // Each fault is tied to its query's text, so the scalar and the record list each meet their own
  // break.
  for (const std::string& query : {scalars, records}) {
    // Two rows are delivered and the step to the third fails, which is why 300 is missing from
    // both lists below.
    Fault f = Fault::BreakAtNext(2);
    f.err = lost;
    f.query = query;
    fake_->AddFault(std::move(f));
  }

  std::vector<std::int64_t> times{-1};
  Error err = db_->ListQuery(&times, scalars);
  EXPECT_TRUE(err == lost) << err.Text();
  EXPECT_EQ(err.As<kest::QueryError>(), nullptr);
  EXPECT_EQ(times, (std::vector<std::int64_t>{-1, 100, 200}));

  std::vector<Measure> ms{{1, 1}};
  err = db_->ListQuery(&ms, records);
  EXPECT_TRUE(err == lost) << err.Text();
  EXPECT_EQ(err.As<kest::QueryError>(), nullptr);
  // The prefilled record plus the two rows that arrived.
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].Time, 1);
  EXPECT_EQ(ms[2].Time, 200);
  EXPECT_EQ(ms[2].Value, 1.25);
  // A query that already delivered rows is not run again.
  EXPECT_EQ(fake_->GetCounts().queries, 2u);
}

TEST_F(DbFakeTest, ARecordThatFailsToScanIsTakenOffAnOwningList) {
  const std::string query = "SELECT tm, value FROM measures";
  // A copy, since other tests use the shared table with its values intact.
  Table table = threeMeasures;
  table.rows[1][1] = Value::Null();  // value is no nullable wrapper
  fake_->Script(query, table);

  std::vector<std::unique_ptr<Measure>> ms;
  ms.push_back(std::make_unique<Measure>(Measure{1, 1}));
  Error err = db_->ListQuery(&ms, query);
  EXPECT_EQ(
      err.Text(),
      R"(sql: Scan error on column index 1, name "value": converting NULL to double is unsupported)");
  EXPECT_EQ(err.As<kest::QueryError>(), nullptr);
  // The prefilled record and the row for 100 remain. The record begun for the second row is
  // removed, so the list holds neither a half-filled record nor a null pointer, and the third row
  // is not read.
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0]->Time, 1);
  ASSERT_NE(ms[1], nullptr);
  EXPECT_EQ(ms[1]->Time, 100);
  EXPECT_EQ(ms[1]->Value, 0.5);
}

}  // namespace db_test
