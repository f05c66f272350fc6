// Reading a million rows into records: the mapping library's ListQuery
// against the loop one writes by hand on Connector/C's prepared statements.
// Both read the same statement, prepared once and run again on the same
// connection, streaming its rows in the binary protocol into a fresh
// std::vector<Measure>, so what differs is only what the library adds per
// row and per query.
//
//   HALVIK_BENCH_MYSQL_ADDR=127.0.0.1:PORT build/test-bin/list_query_bench direct|kest [RUNS [ROWS]]
//
// One mode per process, so that the peak resident size printed at the end is
// that mode's own. bench/list_query_bench.sh starts a server and runs the
// two modes in turn.

#include <fmt/format.h>
#include <mysql.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/connector.h"
#include "bench/stats.h"
#include "kest/db/db.h"
#include "platform/net/address.h"
#include "platform/reflect/record.h"
#include "platform/sql/mariadb/mariadb.h"

namespace list_query_bench {

struct Measure {
  std::int64_t Time = 0;
  double Value = 0;
};
REFLECT_RECORD(Measure, REFLECT_FIELD(Time, R"(json:"tm")"),
               REFLECT_FIELD(Value, R"(json:"value")"));

namespace {

constexpr const char* addrVariable = "HALVIK_BENCH_MYSQL_ADDR";
constexpr const char* benchDatabase = "halvik_bench";
constexpr const char* benchQuery = "SELECT tm, value FROM measures ORDER BY tm";
constexpr int defaultRuns = 5;
constexpr std::int64_t defaultRows = 1'000'000;

using bench::Fail;
using bench::FailOn;
using bench::Median;
using Clock = std::chrono::steady_clock;

[[noreturn]] void usage(std::string_view why) {
  fmt::print(stderr,
             "list_query_bench: {}\n"
             "usage: {}=HOST:PORT list_query_bench direct|kest [RUNS [ROWS]]\n"
             "  direct  the rows read with Connector/C's prepared statements by hand\n"
             "  kest    the rows read with kest::Db::ListQuery\n"
             "  RUNS    timed runs after one warm-up run (default {})\n"
             "  ROWS    rows in {}.measures, reloaded when it holds another number (default {})\n"
             "The server is reached over TCP as root without a password; "
             "bench/list_query_bench.sh starts one.\n",
             why, addrVariable, defaultRuns, benchDatabase, defaultRows);
  std::exit(2);
}

using Address = platform::net::Endpoint;

template <class T>
bool parseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

// ---- Connector/C, for loading the table and for the direct mode

// As the kest mode reaches the server: over TCP, as root without a password.
MYSQL* connect(const Address& a, const char* database) {
  platform::sql::mariadb::Config c;
  c.user = "root";
  c.host = a.host;
  c.port = a.port;
  c.dbname = database != nullptr ? database : "";
  return bench::Connect(c);
}

void run(MYSQL* mysql, const std::string& statement) {
  if (mysql_real_query(mysql, statement.data(), statement.size()) != 0) FailOn(mysql, statement);
}

std::int64_t countRows(MYSQL* mysql) {
  run(mysql, "SELECT COUNT(*) FROM measures");
  MYSQL_RES* result = mysql_store_result(mysql);
  if (result == nullptr) FailOn(mysql, "SELECT COUNT(*)");
  MYSQL_ROW row = mysql_fetch_row(result);
  const std::int64_t n = row != nullptr && row[0] != nullptr ? std::atoll(row[0]) : -1;
  mysql_free_result(result);
  return n;
}

// Makes halvik_bench.measures hold rows 1 to rows. The sequence engine
// makes the rows inside the server, in one statement, which loads a million
// in seconds where a million inserts from here would take minutes.
void ensureTable(const Address& a, std::int64_t rows) {
  MYSQL* mysql = connect(a, nullptr);
  run(mysql, fmt::format("CREATE DATABASE IF NOT EXISTS {}", benchDatabase));
  run(mysql, fmt::format("USE {}", benchDatabase));
  run(mysql,
      "CREATE TABLE IF NOT EXISTS measures (tm BIGINT NOT NULL PRIMARY KEY, value DOUBLE NOT "
      "NULL) ENGINE=InnoDB");
  if (countRows(mysql) != rows) {
    const auto start = Clock::now();
    run(mysql, "TRUNCATE TABLE measures");
    run(mysql, fmt::format("INSERT INTO measures SELECT seq, seq * 0.37 FROM seq_1_to_{}", rows));
    const std::chrono::duration<double> took = Clock::now() - start;
    fmt::print("loaded {} rows into {}.measures in {:.1f} s\n", rows, benchDatabase, took.count());
  }
  mysql_close(mysql);
}

// ---- what is read, and its check

// The value that the server stores for row i: seq * 0.37 is the decimal
// i * 37 / 100, turned into the nearest double. i * 37 is exact in a double,
// and IEEE division rounds correctly, so this is that same double.
double valueOf(std::int64_t i) { return static_cast<double>(i * 37) / 100.0; }

struct Checksum {
  std::int64_t time = 0;
  double value = 0;  // summed in row order, so equal inputs give equal bits
  bool operator==(const Checksum&) const = default;
};

Checksum sum(const std::vector<Measure>& v) {
  Checksum c;
  for (const Measure& m : v) c.time += m.Time, c.value += m.Value;
  return c;
}

Checksum expectedSum(std::int64_t rows) {
  Checksum c;
  for (std::int64_t i = 1; i <= rows; ++i) c.time += i, c.value += valueOf(i);
  return c;
}

// The first row that is not what the table holds, or v.size().
std::size_t firstWrongRow(const std::vector<Measure>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i) + 1;
    if (v[i].Time != n || v[i].Value != valueOf(n)) return i;
  }
  return v.size();
}

// ---- the two readers; each call is one run of the query

// The loop a program would write by hand: the statement is prepared and its
// result bound once, then each run executes it and fetches row by row from
// the connection (no mysql_stmt_store_result, as the library's driver).
class DirectReader {
 public:
  explicit DirectReader(const Address& a)
      : mysql_(connect(a, benchDatabase)), query_(mysql_, benchQuery, "the query", false) {}
  DirectReader(const DirectReader&) = delete;
  DirectReader& operator=(const DirectReader&) = delete;
  ~DirectReader() { mysql_close(mysql_); }

  std::vector<Measure> Read() {
    std::vector<Measure> v;
    query_.Run(0, [&v](std::int64_t time, double value) { v.push_back(Measure{time, value}); });
    return v;
  }

 private:
  MYSQL* mysql_;
  bench::TimeValueQuery query_;  // closed before the connection
};

// The library as a program uses it: one Db, whose pool keeps the connection
// and whose connection keeps the prepared statement from run to run.
class KestReader {
 public:
  explicit KestReader(const Address& a) {
    platform::sql::mariadb::Register();
    auto [db, err] =
        kest::Open("mysql", fmt::format("root@tcp({}:{})/{}", a.host, a.port, benchDatabase));
    if (err) Fail(fmt::format("kest::Open: {}", err));
    db_ = std::move(db);
  }

  std::vector<Measure> Read() {
    std::vector<Measure> v;
    if (platform::Error err = db_->ListQuery(&v, benchQuery)) Fail(fmt::format("ListQuery: {}", err));
    return v;
  }

 private:
  std::unique_ptr<kest::Db> db_;
};

// The CPU time of this process so far, in milliseconds. The client waits
// for the server much of a run's wall time; its own CPU time is where the
// library's additions show undiluted, and its user part leaves out the
// reads from the socket, whose number grows when the client waits more.
struct CPUTime {
  double total = 0;
  double user = 0;
};

CPUTime cpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return {ms(usage.ru_utime) + ms(usage.ru_stime), ms(usage.ru_utime)};
}

long peakRSSKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // kibibytes on Linux
}

template <class Reader>
int timeRuns(Reader& reader, std::string_view mode, int runs, std::int64_t rows) {
  const Checksum expected = expectedSum(rows);
  fmt::print("mode: {}\n", mode);
  fmt::print("peak RSS before the first run: {} KiB\n", peakRSSKiB());

  // The warm-up connects (kest), prepares (kest), and brings the table's
  // pages and the allocator's arenas to their steady state.
  std::vector<Measure> v = reader.Read();
  bool ok = sum(v) == expected && v.size() == static_cast<std::size_t>(rows);
  if (const std::size_t i = firstWrongRow(v); i != v.size()) {
    fmt::print("row {} is tm {} value {}, not tm {} value {}; drop the database {} to reload it\n",
               i, v[i].Time, v[i].Value, i + 1, valueOf(static_cast<std::int64_t>(i) + 1),
               benchDatabase);
    ok = false;
  }

  fmt::print("peak RSS after the warm-up run: {} KiB\n", peakRSSKiB());

  std::vector<double> ms;
  std::vector<double> cpu;
  std::vector<double> user;
  Checksum got;
  std::size_t fetched = 0;
  for (int r = 0; r < runs; ++r) {
    // Each run fills a fresh vector; the last one's memory goes back here,
    // outside the timing. (v = {} would pick the initializer-list assignment,
    // which keeps the capacity.)
    std::vector<Measure>().swap(v);
    const CPUTime cpuStart = cpuTime();
    const auto start = Clock::now();
    v = reader.Read();
    const auto stop = Clock::now();
    const CPUTime cpuStop = cpuTime();
    cpu.push_back(cpuStop.total - cpuStart.total);
    user.push_back(cpuStop.user - cpuStart.user);
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    fmt::print("run {}: {:.3f} ms wall, {:.3f} ms CPU, {:.3f} ms user\n", r + 1, ms.back(),
               cpu.back(), user.back());
    got = sum(v);
    fetched = v.size();
    ok = ok && got == expected && fetched == static_cast<std::size_t>(rows);
  }

  auto least = [](const std::vector<double>& x) { return *std::min_element(x.begin(), x.end()); };
  fmt::print("median: {:.3f} ms wall, {:.3f} ms CPU, {:.3f} ms user\n", Median(ms), Median(cpu),
             Median(user));
  fmt::print("min: {:.3f} ms wall, {:.3f} ms CPU, {:.3f} ms user\n", least(ms), least(cpu),
             least(user));
  fmt::print("rows: {}\n", fetched);
  fmt::print("checksum: {} + {} (sum of tm + sum of value)\n", got.time, got.value);
  fmt::print("expected: {} + {} for {} rows: {}\n", expected.time, expected.value, rows,
             ok ? "match" : "MISMATCH");
  fmt::print("peak RSS: {} KiB\n", peakRSSKiB());
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace list_query_bench

int main(int argc, char** argv) {
  using namespace list_query_bench;
  if (argc < 2 || argc > 4) usage("expected a mode and at most RUNS and ROWS");
  const std::string_view mode = argv[1];
  if (mode != "direct" && mode != "kest") usage(fmt::format("unknown mode '{}'", mode));
  int runs = defaultRuns;
  if (argc >= 3 && !parseNumber(std::string_view(argv[2]), runs))
    usage("RUNS must be a positive number");
  std::int64_t rows = defaultRows;
  if (argc >= 4 && !parseNumber(std::string_view(argv[3]), rows))
    usage("ROWS must be a positive number");

  const char* addr = std::getenv(addrVariable);
  if (addr == nullptr || *addr == '\0') usage(fmt::format("{} is not set", addrVariable));
  auto [a, addrErr] = platform::net::ParseEndpoint(addr, {.bracketsRequired = false}, "127.0.0.1");
  if (addrErr) usage(fmt::format("{} must be HOST:PORT, not '{}'", addrVariable, addr));

  mysql_library_init(0, nullptr, nullptr);
  ensureTable(a, rows);
  int status;
  if (mode == "direct") {
    DirectReader reader(a);
    status = timeRuns(reader, mode, runs, rows);
  } else {
    KestReader reader(a);
    status = timeRuns(reader, mode, runs, rows);
  }
  mysql_library_end();
  return status;
}
