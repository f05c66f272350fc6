// The export job of build/bin/prepare written the plainest fast way on
// Connector/C, the yardstick prepare is timed against (bench/export_bench.sh).
//
//   PREPARE_DSN='root@tcp(127.0.0.1:PORT)/ledra' build/test-bin/direct-export
//
// It reads the same source tables and writes the same series files into
// cumulative/ and instant/ of the working folder, and prints the same lines
// on standard output, and it makes the very queries prepare makes: the
// catalogue, then for every row without a category of its own the category
// of its config metric, asked again for every such row (no cache, as
// prepare), then the measures of each metric. So the ratio of the two is
// the cost of prepare's own layers, nothing else.
//
// One connection reads the catalogue and the categories, the category query
// prepared once; then each of 10 threads opens its own connection, prepares
// the measures query once, and takes metrics in catalogue order from a
// shared atomic index (where prepare hands each task over a queue of
// capacity zero), fetching row by row in the binary protocol into a vector
// it reuses. Each file is written under a new name beside it and renamed
// over it, as prepare replaces its files. Its lines go through stdio's
// buffer (prepare writes each line with one write).
//
// Any failure ends the program with a message and status 1: as a yardstick
// it needs no error handling beyond never leaving a wrong file unreported.

#include <fcntl.h>
#include <fmt/format.h>
#include <mysql.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/connector.h"
#include "platform/error.h"
#include "platform/sql/mariadb/dsn.h"
#include "prepare/catalogue.h"
#include "prepare/series.h"

namespace direct_export {
namespace {

using bench::Connect;
using bench::Fail;
using bench::FailOn;
using platform::sql::mariadb::Config;
using prepare::Measure;

constexpr const char* dsnVariable = "PREPARE_DSN";
constexpr const char* defaultDSN = "root@tcp(127.0.0.1:3306)/ledra";
constexpr const char* catalogueQuery =
    "SELECT m.metricID, mp.fracDigits, mp.configMetricID, mp.customCategory FROM metrics m "
    "INNER JOIN metric_profiles mp ON mp.profileID = m.metricProfileID ORDER BY m.metricID ASC";
constexpr const char* categoryQuery = "SELECT category FROM config_metrics WHERE metricID=?";
constexpr const char* measuresQuery = "SELECT tm, value FROM f64 WHERE metricID=? ORDER BY tm ASC";
constexpr int workerCount = 10;
constexpr std::size_t minMeasures = 1000;
constexpr std::size_t recordBytes = 12;
constexpr std::size_t bufferBytes = 4096;
constexpr std::int64_t maxID = 4294967295;
constexpr std::int64_t maxFracDigits = 255;

// ---- the catalogue

struct Series {
  std::int64_t id = 0;
  std::int64_t fracDigits = 0;
  bool cumulative = false;
  std::string path;
};

bool isCumulative(std::int64_t category) {
  return category == 1 || category == 3 || category == 5 || category == 19;
}

// A whole number in the text form of a column. Numbers beyond the 64-bit
// range come out as its ends, which are outside every range checked here.
std::int64_t integerColumn(const char* text, unsigned long length, const char* column) {
  if (text == nullptr) Fail(fmt::format("column {} is NULL", column));
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text, text + length, v);
  if (end != text + length || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    Fail(fmt::format("column {} holds '{}', not a whole number", column,
                     std::string_view(text, length)));
  }
  if (ec == std::errc::result_out_of_range) v = text[0] == '-' ? INT64_MIN : INT64_MAX;
  return v;
}

MYSQL_RES* query(MYSQL* mysql, const std::string& text) {
  if (mysql_real_query(mysql, text.data(), text.size()) != 0) FailOn(mysql, text);
  MYSQL_RES* result = mysql_store_result(mysql);
  if (result == nullptr) FailOn(mysql, text);
  return result;
}

// The category of a config metric, asked of the server each time through
// a statement prepared once.
class Categories {
 public:
  explicit Categories(MYSQL* mysql) : stmt_(mysql_stmt_init(mysql)) {
    if (stmt_ == nullptr) FailOn(mysql, "mysql_stmt_init");
    if (mysql_stmt_prepare(stmt_, categoryQuery, std::strlen(categoryQuery)) != 0) {
      FailOn(stmt_, "mysql_stmt_prepare");
    }
    param_.buffer_type = MYSQL_TYPE_LONGLONG;
    param_.buffer = &id_;
    result_.buffer_type = MYSQL_TYPE_LONGLONG;
    result_.buffer = &category_;
    result_.is_null = &isNull_;
    if (mysql_stmt_bind_param(stmt_, &param_) != 0) FailOn(stmt_, "mysql_stmt_bind_param");
    if (mysql_stmt_bind_result(stmt_, &result_) != 0) FailOn(stmt_, "mysql_stmt_bind_result");
  }
  Categories(const Categories&) = delete;
  Categories& operator=(const Categories&) = delete;
  ~Categories() { mysql_stmt_close(stmt_); }

  std::int64_t Of(std::int64_t id) {
    id_ = id;
    if (mysql_stmt_execute(stmt_) != 0) FailOn(stmt_, "category query");
    const int rc = mysql_stmt_fetch(stmt_);
    if (rc == MYSQL_NO_DATA) Fail(fmt::format("not found configMetric {}", id));
    if (rc != 0) FailOn(stmt_, "category query");
    if (isNull_) Fail(fmt::format("category of configMetric {} is NULL", id));
    if (mysql_stmt_free_result(stmt_) != 0) FailOn(stmt_, "mysql_stmt_free_result");
    return category_;
  }

 private:
  MYSQL_STMT* stmt_;
  MYSQL_BIND param_{};
  MYSQL_BIND result_{};
  std::int64_t id_ = 0;
  std::int64_t category_ = 0;
  my_bool isNull_ = 0;
};

std::int64_t categoryOf(std::int64_t configMetricID, std::int64_t customCategory,
                        Categories& categories) {
  if (customCategory > 0) return customCategory;
  if (configMetricID <= 0) Fail("customCategory not set and configMetricID = 0");
  return categories.Of(configMetricID);
}

// Entries that cannot name a series file of their own are left out with a
// line on standard error, as prepare leaves them out.
bool keep(const Series& s, std::unordered_set<std::string>& paths) {
  if (s.id < 0 || s.id > maxID) {
    fmt::print(stderr, "metric {}: identifier outside 0 to {}; skipped\n", s.id, maxID);
    return false;
  }
  if (s.fracDigits < 0 || s.fracDigits > maxFracDigits) {
    fmt::print(stderr, "metric {}: fracDigits {} outside 0 to {}; skipped\n", s.id, s.fracDigits,
               maxFracDigits);
    return false;
  }
  if (!paths.insert(s.path).second) {
    fmt::print(stderr, "metric {}: skipped, its series file {} comes from an earlier entry\n", s.id,
               s.path);
    return false;
  }
  return true;
}

// The series to write, in catalogue order, and the number of catalogue rows.
std::vector<Series> readCatalogue(MYSQL* mysql, std::size_t& rows) {
  MYSQL_RES* result = query(mysql, catalogueQuery);
  Categories categories(mysql);
  std::unordered_set<std::string> paths;
  std::vector<Series> all;
  rows = 0;
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    const unsigned long* n = mysql_fetch_lengths(result);
    ++rows;
    Series s;
    s.id = integerColumn(row[0], n[0], "metricID");
    s.fracDigits = integerColumn(row[1], n[1], "fracDigits");
    const std::int64_t configMetricID = integerColumn(row[2], n[2], "configMetricID");
    const std::int64_t customCategory = integerColumn(row[3], n[3], "customCategory");
    s.cumulative = isCumulative(categoryOf(configMetricID, customCategory, categories));
    s.path = fmt::format("{}/{}.{}", s.cumulative ? "cumulative" : "instant", s.id, s.fracDigits);
    if (keep(s, paths)) all.push_back(std::move(s));
  }
  if (mysql_errno(mysql) != 0) FailOn(mysql, "reading the catalogue");
  mysql_free_result(result);
  return all;
}

// ---- the series files

void writeAll(int fd, const unsigned char* p, std::size_t n, const std::string& path) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) Fail(fmt::format("write {}: {}", path, platform::SystemErrorText(errno)));
    p += k;
    n -= static_cast<std::size_t>(k);
  }
}

// One record: the low 32 bits of the time, then the bits of the value, both
// little-endian.
void encode(const Measure& m, unsigned char* out) {
  const auto t = static_cast<std::uint32_t>(m.Time);
  const auto v = std::bit_cast<std::uint64_t>(m.Value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(t >> (8 * i));
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The file system work of prepare's replacement of a file: a look at what
// stands at the path, a new file of a random name beside it, renamed over
// the path once written and closed.
std::string newFileBeside(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) < 0 && errno != ENOENT) {
    Fail(fmt::format("lstat {}: {}", path, platform::SystemErrorText(errno)));
  }
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) Fail("getrandom");
  const std::size_t base = path.rfind('/') + 1;
  return fmt::format("{}.{}.{:016x}.tmp", path.substr(0, base), path.substr(base), bits);
}

// Records go through a buffer of bufferBytes that is written whenever it is
// full, so a record may straddle two writes.
void writeSeriesPlainly(const std::string& path, std::span<const Measure> measures) {
  const std::string temp = newFileBeside(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0) Fail(fmt::format("open {}: {}", temp, platform::SystemErrorText(errno)));
  unsigned char buffer[bufferBytes];
  std::size_t used = 0;
  for (const Measure& m : measures) {
    unsigned char record[recordBytes];
    encode(m, record);
    const std::size_t head = std::min(recordBytes, bufferBytes - used);
    std::memcpy(buffer + used, record, head);
    used += head;
    if (used == bufferBytes) {
      writeAll(fd, buffer, used, path);
      used = recordBytes - head;
      std::memcpy(buffer, record + head, used);
    }
  }
  writeAll(fd, buffer, used, path);
  if (::close(fd) != 0) Fail(fmt::format("close {}: {}", path, platform::SystemErrorText(errno)));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Fail(fmt::format("rename {}: {}", path, platform::SystemErrorText(errno)));
  }
}

// ---- the workers

std::mutex stdoutMutex;

// One connection with the measures query prepared and its result bound once.
class Worker {
 public:
  explicit Worker(const Config& c)
      : mysql_(Connect(c)), query_(mysql_, measuresQuery, "listMeasures", true) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { mysql_close(mysql_); }

  void Export(const Series& s) {
    measures_.clear();
    query_.Run(s.id, [this](std::int64_t time, double value) {
      measures_.push_back(Measure{time, value});
    });
    std::span<Measure> measures(measures_);
    if (measures.size() < minMeasures) return;
    if (s.cumulative) measures = prepare::correctToMonotonic(measures);
    if (measures.size() < minMeasures) return;
    writeSeriesPlainly(s.path, measures);
    std::lock_guard lock(stdoutMutex);
    fmt::print("{}: {} measures written\n", s.id, measures.size());
  }

 private:
  MYSQL* mysql_;
  bench::TimeValueQuery query_;  // closed before the connection
  std::vector<Measure> measures_;
};

void work(const Config& c, const std::vector<Series>& all, std::atomic<std::size_t>& next) {
  mysql_thread_init();
  {
    Worker w(c);
    for (std::size_t i = next++; i < all.size(); i = next++) w.Export(all[i]);
  }
  mysql_thread_end();
}

Config readConfig() {
  const char* dsn = std::getenv(dsnVariable);
  auto [config, err] = platform::sql::mariadb::ParseDSN(dsn != nullptr ? dsn : defaultDSN);
  if (err) Fail(err.Text());
  return config;
}

}  // namespace
}  // namespace direct_export

int main() {
  using namespace direct_export;
  const auto start = std::chrono::steady_clock::now();
  const Config config = readConfig();
  mysql_library_init(0, nullptr, nullptr);

  MYSQL* mysql = Connect(config);
  std::size_t rows = 0;
  const std::vector<Series> all = readCatalogue(mysql, rows);
  mysql_close(mysql);
  fmt::print("found {} metrics\n", rows);

  std::atomic<std::size_t> next = 0;
  std::vector<std::thread> workers;
  for (int i = 0; i < workerCount; ++i) {
    workers.emplace_back([&] { work(config, all, next); });
  }
  for (std::thread& t : workers) t.join();

  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  fmt::print("total time: {:.1f} seconds\n", took.count());
  mysql_library_end();
  return 0;
}
