/*
 * Checks select plans against small fixture records: the exact SELECT text, the key query per
 * dialect, the scan order, the join errors and the caching. Each plan test makes its own Core, so
 * cache counts start at zero. fetch gets a plan through the cache; targets runs buildScan on a
 * live object and returns the addresses, which the tests compare with those of the fields
 * themselves. No database is opened.
 */
#include "kest/core/select.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kest/core/core.h"
#include "kest/mysql/mysql.h"
#include "kest/oracle/oracle.h"
#include "kest/parse/parse_struct.h"
#include "platform/reflect/record.h"

namespace select_test {

// No kest tag at all, so the record has no table and no key; its columns take the json names.
struct Measure {
  std::int64_t Time = 0;
  double Value = 0;
};
REFLECT_RECORD(Measure, REFLECT_FIELD(Time, R"(json:"tm")"),
               REFLECT_FIELD(Value, R"(json:"value")"));

// CustomerID's tag gives no column name, so the column is called after the field, and the join
// from Order uses that name.
struct Customer {
  std::int64_t CustomerID = 0;
  std::string Name;
};
REFLECT_RECORD(Customer, REFLECT_FIELD(CustomerID, R"(kest:"table=customers;pk")"),
               REFLECT_FIELD(Name, R"(json:"name")"));

// Buyer is field 2, the index that the plan's embedded node must carry.
struct Order {
  std::int64_t ID = 0;
  double Total = 0;
  Customer Buyer;
  std::vector<Measure> History;  // selected and scanned by nobody
};
REFLECT_RECORD(Order, REFLECT_FIELD(ID, R"(kest:"table=orders;pk" c:"id")"),
               REFLECT_FIELD(Total, R"(c:"total")"), REFLECT_FIELD(Buyer, ""),
               REFLECT_FIELD(History, ""));

// Own columns come before the embedded record's, whatever the field order.
struct Inner {
  std::int64_t X = 0;
  std::string Y;
};
REFLECT_RECORD(Inner, REFLECT_FIELD(X, R"(kest:"table=inner;pk" c:"x")"),
               REFLECT_FIELD(Y, R"(c:"y")"));
// Has a table but no key, and holds the embedded record between its two own columns.
struct Mixed {
  std::int64_t A = 0;
  Inner B;
  std::string C;
};
REFLECT_RECORD(Mixed, REFLECT_FIELD(A, R"(kest:"table=mixed" c:"a")"), REFLECT_FIELD(B, ""),
               REFLECT_FIELD(C, R"(c:"c")"));

// The innermost of three nested records, each with its own key. W has no tag text, so its column
// keeps the field's name.
struct LevelC {
  std::int64_t Cid = 0;
  double W = 0;
};
REFLECT_RECORD(LevelC, REFLECT_FIELD(Cid, R"(kest:"table=c;pk" c:"cid")"), REFLECT_FIELD(W, ""));
struct LevelB {
  std::int64_t Bid = 0;
  LevelC Child;
};
REFLECT_RECORD(LevelB, REFLECT_FIELD(Bid, R"(kest:"table=b;pk" c:"bid")"),
               REFLECT_FIELD(Child, ""));
struct LevelA {
  std::int64_t Aid = 0;
  LevelB Child;
  std::string Name;
};
REFLECT_RECORD(LevelA, REFLECT_FIELD(Aid, R"(kest:"table=a;pk" c:"aid")"), REFLECT_FIELD(Child, ""),
               REFLECT_FIELD(Name, ""));

// Two key columns, which a plan accepts at its root but refuses in an embedded record.
struct Composite {
  std::int64_t K1 = 0;
  std::int64_t K2 = 0;
  std::string V;
};
REFLECT_RECORD(Composite, REFLECT_FIELD(K1, R"(kest:"table=pairs;pk=k1,k2" c:"k1")"),
               REFLECT_FIELD(K2, R"(c:"k2")"), REFLECT_FIELD(V, ""));

struct EmbedsComposite {
  std::int64_t ID = 0;
  Composite Pair;
};
REFLECT_RECORD(EmbedsComposite, REFLECT_FIELD(ID, R"(kest:"table=t;pk")"), REFLECT_FIELD(Pair, ""));

// Two levels down.
struct Middle {
  std::int64_t MID = 0;
  Composite Pair;
};
REFLECT_RECORD(Middle, REFLECT_FIELD(MID, R"(kest:"table=middle;pk")"), REFLECT_FIELD(Pair, ""));
// processTable joins middle first and meets the composite key one call deeper, so the error has to
// travel up through the recursion.
struct EmbedsCompositeDeep {
  std::int64_t ID = 0;
  Middle M;
};
REFLECT_RECORD(EmbedsCompositeDeep, REFLECT_FIELD(ID, R"(kest:"table=t;pk")"),
               REFLECT_FIELD(M, ""));

// Measure has no primary key, so there is no column to join it on.
struct EmbedsKeyless {
  std::int64_t ID = 0;
  Measure M;
};
REFLECT_RECORD(EmbedsKeyless, REFLECT_FIELD(ID, R"(kest:"table=t;pk")"), REFLECT_FIELD(M, ""));

// Option names are case-sensitive: PK is refused where pk is accepted, and parsing fails before
// any query text is built.
struct BadTag {
  std::int64_t ID = 0;
};
REFLECT_RECORD(BadTag, REFLECT_FIELD(ID, R"(kest:"PK")"));

}  // namespace select_test

namespace kest::internal {
namespace {

using namespace select_test;
using platform::reflect::TypeOf;
using platform::sql::Target;

// The plan belongs to core's cache, so the reference must not outlive core. When the lookup fails,
// the test is marked as failed and goes on with an empty plan instead of dereferencing null.
const selectStruct& fetch(Core& core, const platform::reflect::Type* t) {
  auto [plan, err] = core.getCachedSelectStruct(t);
  EXPECT_FALSE(err) << err.Text();
  static const selectStruct none;
  return plan ? *plan : none;
}

std::vector<void*> targets(const selectStruct& plan, const platform::reflect::Type* t, void* item) {
  std::vector<Target> scan;
  buildScan(scan, plan.ScanStruct, t, item);
  std::vector<void*> at;
  for (const Target& target : scan) at.push_back(target.at);
  return at;
}

TEST(SelectPlanTest, UntaggedRecord) {
  Core core(mysql::Instance());
  const selectStruct& plan = fetch(core, TypeOf<Measure>());
  EXPECT_EQ(plan.QueryPrefix, "SELECT tm, value FROM ");
  // The double space is where the empty table name stands between FROM and WHERE.
  EXPECT_EQ(plan.ByPrimaryKeyQuery, "SELECT tm, value FROM  WHERE ");
  EXPECT_TRUE(plan.PrimaryKeyIndexes.empty());
  EXPECT_EQ(plan.ScanStruct.ParentFieldIdx, -1);
  EXPECT_EQ(plan.ScanStruct.Indexes, (std::vector<std::int64_t>{0, 1}));
  EXPECT_TRUE(plan.ScanStruct.Embed.empty());

  Measure m;
  std::vector<Target> scan;
  buildScan(scan, plan.ScanStruct, TypeOf<Measure>(), &m);
  ASSERT_EQ(scan.size(), 2u);
  EXPECT_EQ(scan[0].at, &m.Time);
  EXPECT_EQ(scan[0].type, TypeOf<std::int64_t>());
  EXPECT_EQ(scan[1].at, &m.Value);
  EXPECT_EQ(scan[1].type, TypeOf<double>());
}

TEST(SelectPlanTest, OrdersJoinCustomers) {
  Core core(mysql::Instance());
  const selectStruct& plan = fetch(core, TypeOf<Order>());
  const std::string prefix =
      "SELECT orders.id, orders.total, customers.CustomerID, customers.name FROM orders\n"
      "\tINNER JOIN customers ON orders.CustomerID=customers.CustomerID";
  EXPECT_EQ(plan.QueryPrefix, prefix);
  EXPECT_EQ(plan.ByPrimaryKeyQuery, prefix + " WHERE orders.id=?");
  EXPECT_EQ(plan.PrimaryKeyIndexes, (std::vector<std::int64_t>{0}));
  ASSERT_EQ(plan.ScanStruct.Embed.size(), 1u);
  EXPECT_EQ(plan.ScanStruct.Embed[0].ParentFieldIdx, 2);
  EXPECT_EQ(plan.ScanStruct.Embed[0].Indexes, (std::vector<std::int64_t>{0, 1}));

  // The list of records is neither selected nor scanned.
  Order o;
  EXPECT_EQ(targets(plan, TypeOf<Order>(), &o),
            (std::vector<void*>{&o.ID, &o.Total, &o.Buyer.CustomerID, &o.Buyer.Name}));
  // The by-key text is rewritten outside the query cache.
  EXPECT_EQ(core.CachedQueryCount(), 0u);
}

TEST(SelectPlanTest, KeyQueryFollowsTheDialect) {
  Core core(oracle::Instance());
  EXPECT_EQ(fetch(core, TypeOf<Order>()).ByPrimaryKeyQuery,
            "SELECT orders.id, orders.total, customers.CustomerID, customers.name FROM orders\n"
            "\tINNER JOIN customers ON orders.CustomerID=customers.CustomerID WHERE orders.id=:1");
  // Nothing is embedded here, so the names stay unqualified; the placeholders are numbered from 1
  // in the order of the key columns.
  EXPECT_EQ(fetch(core, TypeOf<Composite>()).ByPrimaryKeyQuery,
            "SELECT k1, k2, V FROM pairs WHERE k1=:1 AND k2=:2");
}

TEST(SelectPlanTest, OwnColumnsBeforeEmbeddedOnes) {
  Core core(mysql::Instance());
  const selectStruct& plan = fetch(core, TypeOf<Mixed>());
  // The join reads mixed.x, a column that Mixed itself does not declare: the name comes from
  // Inner's key.
  EXPECT_EQ(plan.QueryPrefix,
            "SELECT mixed.a, mixed.c, inner.x, inner.y FROM mixed\n"
            "\tINNER JOIN inner ON mixed.x=inner.x");
  // No key: the condition is empty, as for any keyless record.
  EXPECT_EQ(plan.ByPrimaryKeyQuery, plan.QueryPrefix + " WHERE ");
  Mixed m;
  // C is expected before B.X although B is declared first; a scan in declaration order would put
  // mixed.c into B.X.
  EXPECT_EQ(targets(plan, TypeOf<Mixed>(), &m), (std::vector<void*>{&m.A, &m.C, &m.B.X, &m.B.Y}));
}

TEST(SelectPlanTest, TwoLevels) {
  Core core(mysql::Instance());
  const selectStruct& plan = fetch(core, TypeOf<LevelA>());
  // The join of b has to precede that of c, whose condition reads b.cid.
  EXPECT_EQ(plan.QueryPrefix,
            "SELECT a.aid, a.Name, b.bid, c.cid, c.W FROM a\n"
            "\tINNER JOIN b ON a.bid=b.bid\n"
            "\tINNER JOIN c ON b.cid=c.cid");
  EXPECT_EQ(plan.ByPrimaryKeyQuery, plan.QueryPrefix + " WHERE a.aid=?");
  ASSERT_EQ(plan.ScanStruct.Embed.size(), 1u);
  ASSERT_EQ(plan.ScanStruct.Embed[0].Embed.size(), 1u);
  // Index 1 is the place of Child in LevelB, its direct parent, not a position counted from the
  // root.
  EXPECT_EQ(plan.ScanStruct.Embed[0].Embed[0].ParentFieldIdx, 1);
  LevelA a;
  EXPECT_EQ(
      targets(plan, TypeOf<LevelA>(), &a),
      (std::vector<void*>{&a.Aid, &a.Name, &a.Child.Bid, &a.Child.Child.Cid, &a.Child.Child.W}));
}

TEST(SelectPlanTest, CompositeRootKey) {
  Core core(mysql::Instance());
  const selectStruct& plan = fetch(core, TypeOf<Composite>());
  EXPECT_EQ(plan.QueryPrefix, "SELECT k1, k2, V FROM pairs");
  EXPECT_EQ(plan.ByPrimaryKeyQuery, "SELECT k1, k2, V FROM pairs WHERE k1=? AND k2=?");
  EXPECT_EQ(plan.PrimaryKeyIndexes, (std::vector<std::int64_t>{0, 1}));
}

// The first three cases fail while the text is built, BadTag already while the type is parsed.
TEST(SelectPlanTest, FailedBuildsAreNotCached) {
  struct Case {
    const platform::reflect::Type* type;
    std::string_view want;
  } cases[] = {
      {TypeOf<EmbedsComposite>(),
       "Select embeded objects with composite Primary Key not implemented"},
      {TypeOf<EmbedsCompositeDeep>(),
       "Select embeded objects with composite Primary Key not implemented"},
      {TypeOf<EmbedsKeyless>(),
       "kest: embedded record Measure has no primary key: it cannot be joined to table t"},
      {TypeOf<BadTag>(), R"(Unknown option "PK" in 'kest' tag)"},
  };
  Core core(mysql::Instance());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->String());
    // The second attempt shows that the first left no half-made plan behind, which would come back
    // without an error.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto [plan, err] = core.getCachedSelectStruct(c.type);
      EXPECT_EQ(plan, nullptr);
      EXPECT_EQ(err.Text(), c.want);
    }
  }
  EXPECT_EQ(core.CachedSelectCount(), 0u);
}

TEST(SelectPlanTest, OnePlanPerTypeAndCore) {
  Core core(mysql::Instance());
  auto first = core.getCachedSelectStruct(TypeOf<Order>());
  auto again = core.getCachedSelectStruct(TypeOf<Order>());
  auto other = core.getCachedSelectStruct(TypeOf<Measure>());
  EXPECT_NE(first.value, nullptr);
  // Equal addresses mean that the stored plan came back; building again would have made a separate
  // object.
  EXPECT_EQ(first.value, again.value);
  EXPECT_NE(first.value, other.value);
  EXPECT_EQ(core.CachedSelectCount(), 2u);

  Core second(mysql::Instance());
  // The first Core is still alive, so its plan's address cannot have been reused, and different
  // pointers mean separate caches.
  EXPECT_NE(second.getCachedSelectStruct(TypeOf<Order>()).value, first.value);
}

// A non-empty parent makes the outermost record act as an embedded one: it gets a join of its own,
// root.aid=a.aid, which Build would not add for a root.
TEST(SelectQueryPrefixBuilderTest, ProcessTableGathersDepthFirst) {
  auto [info, err] = parseStruct(TypeOf<LevelA>());
  ASSERT_FALSE(err);
  selectQueryPrefixBuilder b;
  ASSERT_FALSE(b.processTable(info, "root"));
  EXPECT_EQ(b.columns, (std::vector<std::string>{"a.aid", "a.Name", "b.bid", "c.cid", "c.W"}));
  EXPECT_EQ(b.joins, (std::vector<std::string>{"\tINNER JOIN a ON root.aid=a.aid",
                                               "\tINNER JOIN b ON a.bid=b.bid",
                                               "\tINNER JOIN c ON b.cid=c.cid"}));
}

}  // namespace
}  // namespace kest::internal
