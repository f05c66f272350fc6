#pragma once

// kest: reads the rows of SQL queries into the caller's own variables. This
// header is the library's whole public face; everything else of kest lives
// in kest::internal.
//
//   platform::sql::mariadb::Register();  // once, at program start
//   auto [db, err] = kest::Open("mysql", "root@tcp(127.0.0.1:3306)/ledra");
//   std::vector<Metric> metrics;
//   err = db->ListQuery(&metrics, "SELECT id, name FROM metrics WHERE id IN (?)", {ids});
//   std::int64_t n = 0;
//   auto [found, oerr] = db->OneQuery(&n, "SELECT COUNT(*) FROM metrics");
//
// Query texts are written in one neutral form, whatever the database:
// - each parameter is a bare "?", bound to the arguments in order;
// - "IN (?)", a "?" alone between the parentheses of IN, takes a list
//   argument (a std::vector of any element type, byte lists included),
//   which is spread over as many placeholders as it has elements, one level
//   deep: IN (?) with {std::vector<std::int64_t>{1, 2, 3}} runs as
//   IN (?, ?, ?) with the arguments 1, 2 and 3. An empty list gives IN (),
//   which the database refuses. A list bound to any other "?" is passed on
//   as one argument;
// - a row limit is written "LIMIT count" or "LIMIT offset, count".
// A text with an IN (?) must be given exactly one argument per "?"; other
// texts are not counted here, and a wrong number comes back as the
// database's error. Every "?" counts, also one inside a quoted literal.
//
// Arguments are written in the call's braces ({id, "name", ids}; see Args)
// and held as platform::reflect::Any values: bool, the integer types (enums
// by their underlying type), float, double, std::string (and string
// literals), std::vector<std::uint8_t> (bytes), std::chrono's
// system_clock::time_point, the nullable wrappers of platform/sql/null.h
// (their value, or NULL when Valid is false), a list of any of these as
// above (also a std::vector<Any>; a list of nullable wrappers spreads with
// NULL for each one not valid), and the absent value Any() for NULL. Any
// other argument (a record, a pointer, a map, a list of lists, ...) is
// refused before the query is sent: "kest: argument %d has type %T, which
// cannot be a query argument" (or "kest: argument %d (%T) holds a value of
// type %T, which ..." for a list). The driver may still refuse what it
// cannot send, such as a list bound to a "?" outside IN (a QueryError).
//
// Results are bound by position: the n-th column of a row goes into the n-th
// target, whatever the query calls its columns.
// - A scalar element or variable (bool, the integer types and enums, float,
//   double, std::string) is filled from the row's only column.
// - A record (a struct registered with REFLECT_RECORD, platform/reflect/
//   record.h) has one target per field of a column kind, in declaration
//   order: the scalar kinds, std::vector<std::uint8_t> and the nullable
//   wrappers. Fields that hold another record (an embedded record) add
//   that record's targets after the record's own; fields that hold lists of
//   records add none. Other field kinds (pointers, maps, ...) make the
//   record unusable. A field's tag may skip it: kest:"-"; the tag's other
//   options (table=, pk, seq=, fk=, unique) are checked, and a misused one
//   makes the record unusable with its own message.
// - A column converts to its target's type with range checks: an integer
//   from an integer, a whole floating-point value or a decimal text in
//   range; bool from 0 and 1 and from texts such as true and false; float
//   and double from numbers and numeric texts; std::string and the byte
//   list from the text form of any value. NULL goes only into the nullable
//   wrappers, with Valid false. Any other value is a scan error that names
//   the column and the conversion.
//
// Errors come back as values, never thrown. The library's own messages begin
// "kest: ", but for Open's and a few of the record rules'. A query that the
// database refused or failed to run is a QueryError.
//
// Thread safety: a Db is safe for use by any number of threads at once. The
// list or variable of a call belongs to the calling thread for the call's
// duration.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/reflect/any.h"
#include "platform/reflect/type.h"
#include "platform/reflect/type_of.h"

namespace kest {

namespace internal {
struct dbState;
struct dbAccess;
}  // namespace internal

// Besides "oracle", the driver name that chooses the Oracle dialect: the one
// the Oracle Call Interface driver registers with the access layer.
inline constexpr std::string_view OracleOCIDriverName = "oci";

// The list or variable that a call fills, as the caller passed it: normally
// a pointer (&list). A value of any type that platform::reflect describes
// converts to a ResultArg, so that a wrong one is refused with a message
// that names its type. A raw pointer is kept by value; any other argument is referred
// to, so it must outlive the ResultArg (as it does when the ResultArg is
// made for the call it is passed to).
class ResultArg {
 public:
  ResultArg(std::nullptr_t) {}  // NOLINT: the absent argument
  template <class T>
  ResultArg(T* pointer)  // NOLINT
      : type_(platform::reflect::TypeOf<T*>()), pointee_(pointer), isRawPointer_(true) {}
  template <class T>
  ResultArg(const T& arg) : type_(platform::reflect::TypeOf<T>()), at_(&arg) {}  // NOLINT

  // The argument's type; null for the absent argument.
  const platform::reflect::Type* type() const { return type_; }
  // Whether the argument is a pointer (raw or owning).
  bool IsPointer() const;
  // What a pointer argument points to; null for a null pointer.
  void* Pointee() const;
  // The name of the argument's type: "<nil>" for the absent argument.
  std::string TypeName() const;

 private:
  const platform::reflect::Type* type_ = nullptr;
  const void* at_ = nullptr;
  void* pointee_ = nullptr;
  bool isRawPointer_ = false;
};

// A query that the database refused or failed to run. Its text is the
// database's message, then the final text quoted and the final arguments,
// with any IN list spread:
//
//   Table 'ledra.nope' doesn't exist
//   Query: "SELECT a FROM nope WHERE id IN (?, ?)"
//   Params: [1 2]
//
// Recognise it with err.As<kest::QueryError>().
class QueryError final : public platform::ErrorBase {
 public:
  QueryError(std::string query, std::vector<platform::reflect::Any> params, platform::Error err)
      : query(std::move(query)), params(std::move(params)), err(std::move(err)) {}

  std::string Text() const override;

  const std::string query;                           // the final text, as sent
  const std::vector<platform::reflect::Any> params;  // the final arguments, as sent
  const platform::Error err;                         // the access layer's error
};

class Args;

namespace internal {
// Whether a T alone is the whole list of a call's arguments.
template <class T>
inline constexpr bool isWholeArgs =
    std::is_same_v<std::remove_cvref_t<T>, std::vector<platform::reflect::Any>> ||
    std::is_same_v<std::remove_cvref_t<T>, Args>;
}  // namespace internal

// The arguments of a query call, as written in its braces: {7, "x", ids}.
// Each value goes straight into its Any, moved when it is a temporary and
// never copied again before the call checks it, so that a value Any does
// not copy (a record, say) is refused with the call's error rather than
// ending the process. A std::vector<Any> alone, in braces or not, is the
// whole list (so a list to spread over IN (?) is best of another type).
class Args {
 public:
  Args() = default;
  Args(std::vector<platform::reflect::Any> values) : values_(std::move(values)) {}  // NOLINT
  template <class... T>
  requires(sizeof...(T) > 0 && !(sizeof...(T) == 1 && (internal::isWholeArgs<T> && ...)))
      Args(T&&... values) {  // NOLINT: the braces of a call
    values_.reserve(sizeof...(T));
    (values_.emplace_back(std::forward<T>(values)), ...);
  }

  std::vector<platform::reflect::Any> Take() && { return std::move(values_); }

 private:
  std::vector<platform::reflect::Any> values_;
};

// An opened database. Made by Open; kept, typically, for the program's life.
class Db {
 public:
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs rawQuery (trimmed of white space at both ends) with args and
  // appends one element per result row to the std::vector that list points
  // to, never emptying it. The elements: a scalar, a record, or a
  // std::unique_ptr to either (one made per row). Elements appended before
  // a failure stay; a row that fails to scan is not appended.
  //
  // Checks, in this order, each failing with its message:
  // - list is no pointer: "kest: non-pointer result arg %T";
  // - it points to no std::vector, or is null:
  //   "kest: result arg must be *slice, not %T";
  // - an argument of no kind listed above: "kest: argument %d has type %T,
  //   which cannot be a query argument" (see above); nothing is sent;
  // - a text with IN (?) and another number of arguments than of "?":
  //   "kest: expected %d arguments, got %d"; nothing is sent;
  // - the elements are raw pointers: a "kest: " error (they would own
  //   nothing);
  // - the element type is neither scalar nor record:
  //   "kest: slice elem of result arg must be struct or *struct, not %T";
  // - a record type the tag rules refuse: their error.
  // Then the query runs: a failure is a QueryError, but a result without
  // rows is no failure; a row that fails to scan, or a failure while rows
  // are read, gives the access layer's error as it is (no QueryError).
  // %T writes the name of a type in C++ spelling, "<nil>" for nullptr.
  [[nodiscard]] platform::Error ListQuery(ResultArg list, std::string_view rawQuery,
                                          Args args = {});

  // Runs rawQuery (trimmed) with args and fills the variable that one
  // points to from the first row, discarding any further rows: a scalar or a
  // std::vector<std::uint8_t> from the only column, or a record replaced
  // whole, so that fields without a column become zero. found is true when
  // a row was read; it is false without an error when there was none, the
  // variable then being untouched.
  //
  // Failures, found being false:
  // - one is no pointer, is null, or points to a value of no scalar, byte
  //   list or record type: an error beginning "kest: cannot scan into ";
  // - an argument of no kind listed above, a text with IN (?) and the wrong
  //   number of arguments, or a record type the tag rules refuse: as for
  //   ListQuery;
  // - the query or the scan failed: a QueryError; a record is then
  //   untouched.
  [[nodiscard]] platform::Result<bool> OneQuery(ResultArg one, std::string_view rawQuery,
                                                Args args = {});

  // Closes the database's idle connections; later queries fail.
  void Close();

  // The driver name as it was given to Open.
  const std::string& DriverName() const;

 private:
  friend struct internal::dbAccess;
  explicit Db(std::unique_ptr<internal::dbState> state);

  std::unique_ptr<internal::dbState> state_;
};

// Opens the database of the access layer's driver driverName (registered
// with platform::sql::Register, for instance by
// platform::sql::mariadb::Register for "mysql") with the connection setting
// dsn, and chooses the dialect by the exact name: "mysql" for MySQL,
// "oracle" and OracleOCIDriverName for Oracle. Connects to nothing yet: the
// first query does. Fails with the layer's error when it cannot open the
// database (an unknown driver, a malformed setting), and with "Unknown
// driver name %q" when the name chooses no dialect.
[[nodiscard]] platform::Result<std::unique_ptr<Db>> Open(std::string_view driverName,
                                                         std::string_view dsn);

}  // namespace kest
