#include "platform/sql/mariadb/conn.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/reflect/type_of.h"
#include "platform/reflect/visit.h"
#include "platform/sql/mariadb/mariadb.h"
#include "platform/sql/null.h"
#include "platform/sql/target.h"

namespace platform::sql::mariadb {
namespace {

using reflect::Type;

// Statements kept per connection. Texts with IN lists spread over varying
// numbers of placeholders are distinct statements, so the cache is bounded;
// the server limits prepared statements too (max_prepared_stmt_count).
constexpr std::size_t maxStatements = 64;
constexpr std::size_t initialBytes = 64;

platform::Error makeError(unsigned number, const char* sqlState, const char* message) {
  return platform::Error(std::make_shared<const ServerError>(number, sqlState, message));
}

// ---- arguments

MYSQL_TIME toMysqlTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto us = floor<microseconds>(t);
  auto day = floor<days>(us);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> hms{us - day};
  MYSQL_TIME m{};
  m.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
  m.month = static_cast<unsigned>(ymd.month());
  m.day = static_cast<unsigned>(ymd.day());
  m.hour = static_cast<unsigned>(hms.hours().count());
  m.minute = static_cast<unsigned>(hms.minutes().count());
  m.second = static_cast<unsigned>(hms.seconds().count());
  m.second_part = static_cast<unsigned long>(hms.subseconds().count());
  m.time_type = MYSQL_TIMESTAMP_DATETIME;
  return m;
}

void bindInteger(std::int64_t x, bool isUnsigned, MYSQL_BIND& b, std::int64_t& slot) {
  slot = x;
  b.buffer_type = MYSQL_TYPE_LONGLONG;
  b.buffer = &slot;
  b.is_unsigned = isUnsigned;
}

void bindReal(double x, MYSQL_BIND& b, double& slot) {
  slot = x;
  b.buffer_type = MYSQL_TYPE_DOUBLE;
  b.buffer = &slot;
}

void bindBytes(const void* data, std::size_t size, enum_field_types type, MYSQL_BIND& b,
               unsigned long& length) {
  b.buffer_type = type;
  b.buffer = const_cast<void*>(data);
  length = size;
  b.buffer_length = size;
  b.length = &length;
}

bool bindValue(const Type* t, const void* v, Params& p, std::size_t i);

// Binds argument i of a kind that is not scalar: a byte list, a time point
// or a nullable wrapper.
bool bindComposite(const Type* t, const void* v, Params& p, std::size_t i) {
  MYSQL_BIND& b = p.binds[i];
  if (IsByteList(t)) {
    const auto& bytes = *static_cast<const std::vector<std::uint8_t>*>(v);
    // A bind without a buffer goes to the server as NULL, and an empty
    // vector may have none: an empty list points at a byte of its own.
    static const std::uint8_t noBytes = 0;
    bindBytes(bytes.empty() ? &noBytes : bytes.data(), bytes.size(), MYSQL_TYPE_BLOB, b,
              p.lengths[i]);
    return true;
  }
  if (t == reflect::TypeOf<std::chrono::system_clock::time_point>()) {
    p.times[i] = toMysqlTime(*static_cast<const std::chrono::system_clock::time_point*>(v));
    b.buffer_type = MYSQL_TYPE_DATETIME;
    b.buffer = &p.times[i];
    return true;
  }
  bool bound = false;
  internal::VisitNullable(t, v, [&](const auto& value, const bool& valid) {
    using T = std::remove_cvref_t<decltype(value)>;
    bound = valid ? bindValue(reflect::TypeOf<T>(), &value, p, i) : bindValue(nullptr, v, p, i);
  });
  return bound;
}

// Binds argument i, the value of type t at v (null for the absent value).
bool bindValue(const Type* t, const void* v, Params& p, std::size_t i) {
  MYSQL_BIND& b = p.binds[i];
  if (t == nullptr) {
    b.buffer_type = MYSQL_TYPE_NULL;
    return true;
  }
  return reflect::VisitScalar(
      t, v,
      reflect::Overloaded{
          [&](const float* x) { return bindReal(*x, b, p.reals[i]), true; },
          [&](const double* x) { return bindReal(*x, b, p.reals[i]), true; },
          [&](const std::string* s) {
            return bindBytes(s->data(), s->size(), MYSQL_TYPE_STRING, b, p.lengths[i]), true;
          },
          [&]<class N>(const N* n) {  // bool and the integers
            constexpr bool isUnsigned = std::is_unsigned_v<N> && !std::is_same_v<N, bool>;
            bindInteger(static_cast<std::int64_t>(reflect::Load(n)), isUnsigned, b, p.integers[i]);
            return true;
          },
          [&](reflect::NotScalar) { return bindComposite(t, v, p, i); },
      });
}

// ---- results

bool isUnsigned(const MYSQL_FIELD& f) { return (f.flags & UNSIGNED_FLAG) != 0; }

// Sets up the buffer of one result column in the form its type reads best
// in: integers as 64-bit integers, floating point as doubles (exactly),
// dates as dates, everything else as the server's text.
void setUpColumn(const MYSQL_FIELD& f, ResultColumn& c, MYSQL_BIND& b) {
  b = MYSQL_BIND{};
  c.type = f.type;
  c.isUnsigned = false;
  b.is_null = &c.isNull;
  b.error = &c.error;
  b.length = &c.length;
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      c.form = ResultColumn::Form::Integer;
      c.isUnsigned = isUnsigned(f);
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.integer;
      b.is_unsigned = c.isUnsigned;
      return;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      c.form = ResultColumn::Form::Real;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.real;
      return;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      c.form = ResultColumn::Form::Time;
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &c.time;
      return;
    default:
      c.form = ResultColumn::Form::Bytes;
      if (c.bytes.size() < initialBytes) c.bytes.resize(initialBytes);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = c.bytes.data();
      b.buffer_length = c.bytes.size();
      return;
  }
}

class Rows final : public driver::Rows {
 public:
  Rows(Conn& conn, Statement& s) : conn_(conn), s_(s) {}
  ~Rows() override { Close(); }

  std::size_t ColumnCount() const override { return s_.columns.size(); }
  std::string_view ColumnName(std::size_t i) const override { return s_.names[i]; }

  bool Next() override {
    if (done_) return false;
    const int rc = mysql_stmt_fetch(s_.stmt);
    if (rc == 0) [[likely]]
      return true;
    return notPlainRow(rc);
  }

  platform::Error Err() const override { return err_; }

  Value Column(std::size_t i) const override {
    const ResultColumn& c = s_.columns[i];
    if (c.isNull) return Value::Null();
    switch (c.form) {
      case ResultColumn::Form::Integer:
        return c.isUnsigned ? Value::Uint(static_cast<std::uint64_t>(c.integer))
                            : Value::Int(c.integer);
      case ResultColumn::Form::Real:
        return Value::Float(c.real);
      case ResultColumn::Form::Time:
        return Value::At(
            DateTime{c.time.neg ? -static_cast<int>(c.time.year) : static_cast<int>(c.time.year),
                     c.time.month, c.time.day, c.time.hour, c.time.minute, c.time.second,
                     static_cast<unsigned>(c.time.second_part)});
      case ResultColumn::Form::Bytes:
        break;
    }
    return Value::Text(std::string_view(c.bytes.data(), c.length));
  }

  FixedColumn Fixed(std::size_t i) const override {
    const ResultColumn& c = s_.columns[i];
    if (c.form == ResultColumn::Form::Integer && !c.isUnsigned) {
      return {&c.integer, &c.isNull, Value::Kind::Int64};
    }
    if (c.form == ResultColumn::Form::Real) return {&c.real, &c.isNull, Value::Kind::Float64};
    return {};
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    // Reads and drops the rows not read yet, so that the connection is ready
    // for its next statement.
    if (mysql_stmt_free_result(s_.stmt) != 0) conn_.Note(StatementError(s_.stmt));
  }

 private:
  // Next for a fetch that did not simply deliver a row: the end, a failure,
  // or a row with a text longer than its buffer. Apart, so that the call for
  // a plain row stays a few instructions.
  [[gnu::noinline]] bool notPlainRow(int rc) {
    if (rc == MYSQL_DATA_TRUNCATED) return refetchTruncated();
    done_ = true;
    if (rc != MYSQL_NO_DATA) err_ = conn_.Note(StatementError(s_.stmt));
    return false;
  }

  // A text longer than its buffer: the buffer grows to hold it, the column
  // is read again, and the larger buffer serves the rows that follow.
  bool refetchTruncated() {
    for (std::size_t i = 0; i < s_.columns.size(); ++i) {
      ResultColumn& c = s_.columns[i];
      if (c.form != ResultColumn::Form::Bytes || c.isNull || c.length <= c.bytes.size()) continue;
      c.bytes.resize(c.length);
      MYSQL_BIND& b = s_.binds[i];
      b.buffer = c.bytes.data();
      b.buffer_length = c.bytes.size();
      if (mysql_stmt_fetch_column(s_.stmt, &b, static_cast<unsigned>(i), 0) != 0) {
        return fail();
      }
    }
    if (mysql_stmt_bind_result(s_.stmt, s_.binds.data()) != 0) return fail();
    return true;
  }

  bool fail() {
    done_ = true;
    err_ = conn_.Note(StatementError(s_.stmt));
    return false;
  }

  Conn& conn_;
  Statement& s_;
  platform::Error err_;  // what ended the rows, if not their end
  bool done_ = false;
  bool closed_ = false;
};

// A statement without a result set (DDL, INSERT): no columns and no rows.
class NoRows final : public driver::Rows {
 public:
  std::size_t ColumnCount() const override { return 0; }
  std::string_view ColumnName(std::size_t) const override { return {}; }
  bool Next() override { return false; }
  platform::Error Err() const override { return platform::Error(); }
  Value Column(std::size_t) const override { return Value::Null(); }
  void Close() override {}
};

}  // namespace

platform::Error StatementError(MYSQL_STMT* stmt) {
  // A connection lost while rows stream in is recorded on the connection
  // only: the statement's own error stays empty, and would pass for a
  // harmless one.
  if (mysql_stmt_errno(stmt) == 0 && stmt->mysql != nullptr) return ConnectionError(stmt->mysql);
  return makeError(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

platform::Error ConnectionError(MYSQL* mysql) {
  return makeError(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
}

bool ConnectionLost(unsigned number) {
  // 2000 to 2999 are Connector/C's own errors: after one the state of the
  // protocol is not known, so the connection is not used again.
  return (number >= 2000 && number < 3000) || number == ER_CONNECTION_KILLED ||
         number == ER_SERVER_SHUTDOWN || number == ER_NEW_ABORTING_CONNECTION;
}

Conn::~Conn() {
  statements_.clear();
  mysql_close(mysql_);
}

platform::Error Conn::Note(platform::Error err) {
  if (auto* e = err.As<ServerError>(); e && ConnectionLost(e->Number)) broken_ = true;
  return err;
}

Result<std::unique_ptr<driver::Rows>> Conn::Query(std::string_view query,
                                                  std::span<const reflect::Any> args) {
  auto [s, err] = prepare(query);
  if (err) return {nullptr, err};
  if (platform::Error xerr = execute(*s, args)) {
    forget(query);
    return {nullptr, xerr};
  }
  if (s->columns.empty()) return {std::make_unique<NoRows>(), platform::Error()};
  return {std::make_unique<Rows>(*this, *s), platform::Error()};
}

Result<Statement*> Conn::prepare(std::string_view query) {
  if (auto it = statements_.find(query); it != statements_.end())
    return {it->second.get(), platform::Error()};
  if (statements_.size() >= maxStatements) statements_.clear();
  MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
  if (stmt == nullptr) return {nullptr, Note(ConnectionError(mysql_))};
  if (mysql_stmt_prepare(stmt, query.data(), query.size()) != 0) {
    platform::Error err = Note(StatementError(stmt));
    mysql_stmt_close(stmt);
    return {nullptr, err};
  }
  auto s = std::make_unique<Statement>(stmt, mysql_stmt_param_count(stmt));
  if (platform::Error berr = bindResult(*s)) return {nullptr, berr};
  Statement* raw = s.get();
  statements_.emplace(std::string(query), std::move(s));
  return {raw, platform::Error()};
}

void Conn::forget(std::string_view query) {
  if (auto it = statements_.find(query); it != statements_.end()) statements_.erase(it);
}

platform::Error Conn::execute(Statement& s, std::span<const reflect::Any> args) {
  const unsigned long want = mysql_stmt_param_count(s.stmt);
  if (want != args.size()) {
    return Errorf("mysql: the statement has {} placeholders, but {} arguments were given", want,
                  args.size());
  }
  Params& p = s.params;
  for (std::size_t i = 0; i < args.size(); ++i) {
    p.binds[i] = MYSQL_BIND{};
    if (!bindValue(args[i].type(), args[i].data(), p, i)) {
      return Errorf("mysql: argument {} has a type that cannot be sent: {}", i,
                    args[i].type()->String());
    }
  }
  if (!args.empty() && mysql_stmt_bind_param(s.stmt, p.binds.data()) != 0) {
    return Note(StatementError(s.stmt));
  }
  if (mysql_stmt_execute(s.stmt) != 0) return Note(StatementError(s.stmt));
  return rebindChangedResult(s);
}

platform::Error Conn::rebindChangedResult(Statement& s) {
  const unsigned n = mysql_stmt_field_count(s.stmt);
  if (n != s.columns.size()) return bindResult(s);
  for (unsigned i = 0; i < n; ++i) {
    const MYSQL_FIELD& f = s.stmt->fields[i];
    const ResultColumn& c = s.columns[i];
    if (f.type != c.type ||
        (c.form == ResultColumn::Form::Integer && isUnsigned(f) != c.isUnsigned) ||
        std::string_view(f.name, f.name_length) != s.names[i]) {
      return bindResult(s);
    }
  }
  return platform::Error();
}

platform::Error Conn::bindResult(Statement& s) {
  MYSQL_RES* meta = mysql_stmt_result_metadata(s.stmt);
  if (meta == nullptr) {
    s.columns.clear();
    return mysql_stmt_errno(s.stmt) != 0 ? Note(StatementError(s.stmt)) : platform::Error();
  }
  const unsigned n = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  s.columns.resize(n);
  s.binds.resize(n);
  s.names.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    setUpColumn(fields[i], s.columns[i], s.binds[i]);
    s.names[i].assign(fields[i].name, fields[i].name_length);
  }
  mysql_free_result(meta);
  if (mysql_stmt_bind_result(s.stmt, s.binds.data()) != 0) return Note(StatementError(s.stmt));
  return platform::Error();
}

}  // namespace platform::sql::mariadb
