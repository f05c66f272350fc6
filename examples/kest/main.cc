// kest-example: how a program reads rows into its own records with kest.
//
//   kest-example 'user[:password]@tcp(host:port)/scratch'
//
// The database that the setting names is a scratch one: the example drops
// and remakes its tables customers and orders there, then reads them back
// as a list of records that embed another record, as a list picked with an
// IN (?) list, as one scalar, and lastly runs a query that fails, to show
// what a failed query tells. It prints what it read; exit status 0 when
// every step went as described, 1 otherwise, 2 for a wrong command line.

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kest/db/db.h"
#include "platform/reflect/record.h"
#include "platform/sql/mariadb/mariadb.h"
#include "platform/sql/sql.h"

namespace shop {

// A record is a plain struct, described right after it with REFLECT_RECORD
// and one REFLECT_FIELD per field, in declaration order. The tag of a field
// says what it maps to: kest:"..." holds the table and the primary key (or
// "-" for a field that is no column), json:"..." the column's name.
struct Customer {
  std::int64_t ID = 0;
  std::string Name;
};
REFLECT_RECORD(Customer, REFLECT_FIELD(ID, R"(kest:"table=customers;pk" json:"id")"),
               REFLECT_FIELD(Name, R"(json:"name")"));

// An order embeds its buyer. Rows bind by position: the order's own
// columns first, in field order, then those of the embedded record.
struct Order {
  std::int64_t ID = 0;
  double Total = 0;
  std::string Remark = "unread";  // not read from the row: it keeps its default
  Customer Buyer;
};
REFLECT_RECORD(Order, REFLECT_FIELD(ID, R"(kest:"table=orders;pk" json:"id")"),
               REFLECT_FIELD(Total, R"(json:"total")"), REFLECT_FIELD(Remark, R"(kest:"-")"),
               REFLECT_FIELD(Buyer, ""));

}  // namespace shop

namespace {

int fail(std::string_view what, const platform::Error& err) {
  fmt::print(stderr, "kest-example: {}: {}\n", what, err);
  return 1;
}

// kest reads; statements that change data go through the access layer
// beneath it, platform::sql, with the same connection setting.
platform::Error makeTables(std::string_view dsn) {
  auto [db, err] = platform::sql::Open("mysql", dsn);
  if (err) return err;
  for (std::string_view statement : {
           "DROP TABLE IF EXISTS orders",
           "DROP TABLE IF EXISTS customers",
           "CREATE TABLE customers (id BIGINT PRIMARY KEY, name VARCHAR(40) NOT NULL)",
           "CREATE TABLE orders (id BIGINT PRIMARY KEY, total DOUBLE NOT NULL, customer_id BIGINT)",
           "INSERT INTO customers VALUES (1, 'Ann'), (2, 'Bo'), (3, 'Cy')",
           "INSERT INTO orders VALUES (10, 9.5, 2), (11, 3, 1), (12, 27.25, 2)",
       }) {
    auto [rows, qerr] = db->Query(statement);
    if (qerr) return qerr;
  }
  db->Close();
  return {};
}

int run(std::string_view dsn) {
  // Once, before the first Open of a "mysql" database.
  platform::sql::mariadb::Register();
  if (auto err = makeTables(dsn)) return fail("make the tables", err);

  auto [db, err] = kest::Open("mysql", dsn);
  if (err) return fail("open", err);

  // Each row appends one record to the list; the embedded buyer is filled
  // from the columns of the join.
  std::vector<shop::Order> orders;
  if (auto lerr = db->ListQuery(&orders,
                                "SELECT o.id, o.total, c.id, c.name FROM orders o "
                                "JOIN customers c ON c.id = o.customer_id ORDER BY o.id")) {
    return fail("list the orders", lerr);
  }
  fmt::print("orders:\n");
  for (const shop::Order& o : orders) {
    fmt::print("  {} {:.2f} by {} (customer {}), remark {}\n", o.ID, o.Total, o.Buyer.Name,
               o.Buyer.ID, o.Remark);
  }

  // A list argument bound to IN (?) is spread over one placeholder per
  // element.
  std::vector<shop::Customer> picked;
  if (auto lerr =
          db->ListQuery(&picked, "SELECT id, name FROM customers WHERE id IN (?) ORDER BY id",
                        {std::vector<std::int64_t>{1, 3}})) {
    return fail("list customers 1 and 3", lerr);
  }
  fmt::print("customers 1 and 3:\n");
  for (const shop::Customer& c : picked) fmt::print("  {} {}\n", c.ID, c.Name);

  // One scalar from the first row's only column; found is false, and the
  // variable untouched, when there is no row.
  std::int64_t large = 0;
  auto [found, oerr] = db->OneQuery(&large, "SELECT COUNT(*) FROM orders WHERE total > ?", {5.0});
  if (oerr) return fail("count the large orders", oerr);
  fmt::print("orders over 5: {} (found {})\n", large, found);

  // A query that the server refuses is a kest::QueryError: the server's
  // message, the final text (the IN list spread) and its arguments.
  std::vector<std::int64_t> refunds;
  platform::Error qerr = db->ListQuery(&refunds, "SELECT id FROM refunds WHERE order_id IN (?)",
                                       {std::vector<std::int64_t>{10, 12}});
  const auto* queryError = qerr.As<kest::QueryError>();
  if (!queryError) return fail("the query of a missing table did not fail as a QueryError", qerr);
  fmt::print("a failed query:\n  text: {}\n  arguments: {}\n  error: {}\n", queryError->query,
             queryError->params.size(), queryError->err);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: kest-example 'user[:password]@tcp(host:port)/scratch'\n");
    return 2;
  }
  return run(argv[1]);
}
