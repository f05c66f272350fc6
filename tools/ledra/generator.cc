#include "tools/ledra/generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "tools/ledra/catalogue.h"
#include "tools/ledra/series.h"

namespace ledra {
namespace {

using platform::Error;

constexpr std::int64_t maxMetrics = 1'000'000;
constexpr std::int64_t maxMeasures = 100'000'000;
// Large multi-row statements load fastest; one of 10000 measures is about
// 300 kB, well below the server's packet limit.
constexpr std::size_t rowsPerInsert = 10'000;

bool validDatabaseName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
  });
}

// Gathers rows into multi-row INSERT statements of one table.
class Inserter {
 public:
  Inserter(std::string_view table, const StatementSink& sink)
      : head_(fmt::format("INSERT INTO {} VALUES ", table)), sink_(sink) {}

  template <typename... Args>
  [[nodiscard]] Error Row(fmt::format_string<Args...> format, Args&&... args) {
    text_ += rows_ == 0 ? head_ : std::string_view(",");
    text_ += '(';
    fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
    text_ += ')';
    return ++rows_ == rowsPerInsert ? Flush() : Error{};
  }

  [[nodiscard]] Error Flush() {
    if (rows_ == 0) return {};
    rows_ = 0;
    Error err = sink_(text_);
    text_.clear();
    return err;
  }

 private:
  std::string head_;
  const StatementSink& sink_;
  std::string text_;
  std::size_t rows_ = 0;
};

// A literal the server reads as a DOUBLE, in the shortest form that reads
// back as exactly the same value. Without an exponent the server would read
// the text as a DECIMAL first.
std::string doubleLiteral(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find('e') == std::string::npos) text += "e0";
  return text;
}

// The script's first statements: the drop of a database it replaces, or
// else statements that fail when the database exists, with a message that
// says how to have it replaced; those change nothing but a session variable.
// CREATE DATABASE would fail there too, but its message does not say why the
// script stops. The name is checked (CheckOptions): no quote in it.
std::vector<std::string> opening(const Options& options) {
  const std::string database = DatabaseName(options);
  if (DropsDatabase(options)) return {fmt::format("DROP DATABASE IF EXISTS `{}`", database)};
  return {
      fmt::format("SET @ledra_gen_found = EXISTS (SELECT 1 FROM information_schema.SCHEMATA"
                  " WHERE SCHEMA_NAME = '{}')",
                  database),
      // SIGNAL outside a stored program takes no condition, and EXECUTE
      // IMMEDIATE no subquery: hence the variable.
      fmt::format("EXECUTE IMMEDIATE IF(@ledra_gen_found, 'SIGNAL SQLSTATE ''45000'' SET"
                  " MESSAGE_TEXT = ''database {} exists and is left alone: ledra-gen -replace"
                  " drops it, -database NAME makes another''', 'DO 0')",
                  database),
  };
}

Error writeSchema(const Options& options, const StatementSink& sink) {
  for (const std::string& s : opening(options)) {
    if (Error err = sink(s)) return err;
  }
  const std::string database = DatabaseName(options);
  const std::string statements[] = {
      fmt::format("CREATE DATABASE `{}`", database),
      fmt::format("USE `{}`", database),
      "CREATE TABLE metrics (metricID BIGINT NOT NULL, metricProfileID BIGINT NOT NULL,"
      " PRIMARY KEY (metricID)) ENGINE=InnoDB",
      "CREATE TABLE metric_profiles (profileID BIGINT NOT NULL, fracDigits BIGINT NOT NULL,"
      " configMetricID BIGINT NOT NULL, customCategory BIGINT NOT NULL,"
      " PRIMARY KEY (profileID)) ENGINE=InnoDB",
      "CREATE TABLE config_metrics (metricID BIGINT NOT NULL, category BIGINT NOT NULL,"
      " PRIMARY KEY (metricID)) ENGINE=InnoDB",
      // The clustered key makes the export's query of one metric a range
      // scan. The statistics would be worked out again and again while
      // the table fills, at a cost to the load; writeMeasures turns them
      // back on at the end.
      "CREATE TABLE f64 (metricID BIGINT NOT NULL, tm BIGINT NOT NULL, value DOUBLE NOT NULL,"
      " PRIMARY KEY (metricID, tm)) ENGINE=InnoDB STATS_AUTO_RECALC = 0",
      // Setting sql_log_bin takes a privileged account, such as the root
      // account the scripts are loaded with.
      "SET SESSION unique_checks = 0, foreign_key_checks = 0, sql_log_bin = 0",
  };
  for (const std::string& s : statements) {
    if (Error err = sink(s)) return err;
  }
  return {};
}

Error writeCatalogue(const Catalogue& c, const StatementSink& sink) {
  Inserter configs("config_metrics", sink);
  for (const ConfigMetric& m : c.configMetrics) {
    if (Error err = configs.Row("{},{}", m.id, m.category)) return err;
  }
  if (Error err = configs.Flush()) return err;
  Inserter profiles("metric_profiles", sink);
  for (const Profile& p : c.profiles) {
    if (Error err =
            profiles.Row("{},{},{},{}", p.id, p.fracDigits, p.configMetricID, p.customCategory))
      return err;
  }
  if (Error err = profiles.Flush()) return err;
  Inserter metrics("metrics", sink);
  for (const Metric& m : c.metrics) {
    if (Error err = metrics.Row("{},{}", m.id, m.profileID)) return err;
  }
  return metrics.Flush();
}

// The measures in key order, in one transaction: InnoDB then fills the
// empty table with one undo record for the whole table rather than one per
// row, which with the statistics left alone until the end (see
// writeSchema) loads in about two thirds of the time.
Error writeMeasures(const Catalogue& c, const StatementSink& sink) {
  bool begun = false;
  StatementSink inTransaction = [&](std::string_view statement) -> Error {
    if (!begun) {
      begun = true;
      if (Error err = sink("START TRANSACTION")) return err;
    }
    return sink(statement);
  };
  Inserter rows("f64", inTransaction);
  for (const Metric& m : c.metrics) {
    Series series(m);
    Measure x;
    while (series.Next(&x)) {
      if (Error err = rows.Row("{},{},{}", m.id, x.tm, doubleLiteral(x.value))) return err;
    }
  }
  if (Error err = rows.Flush()) return err;
  if (begun) {
    if (Error err = sink("COMMIT")) return err;
  }
  return sink("ALTER TABLE f64 STATS_AUTO_RECALC = DEFAULT");
}

Summary summarize(const Catalogue& c) {
  Summary s;
  for (const Metric& m : c.metrics) {
    ++s.metrics;
    ++(m.cumulative ? s.cumulative : s.instant);
    if (ExportedMeasures(m) < ExportThreshold) ++s.notExported;
    s.measures += m.measures;
  }
  return s;
}

}  // namespace

std::string DatabaseName(const Options& options) {
  return options.database.empty() ? std::string(DefaultDatabase) : options.database;
}

bool DropsDatabase(const Options& options) { return options.replace || !options.database.empty(); }

platform::Error CheckOptions(const Options& options) {
  if (options.metrics < 0 || options.metrics > maxMetrics)
    return platform::Errorf("-metrics must be from 0 to {}", maxMetrics);
  if (options.measures < 0 || options.measures > maxMeasures)
    return platform::Errorf("-measures must be from 0 to {}", maxMeasures);
  if (options.shortPercent < 0 || options.shortPercent > 100)
    return platform::NewError("-short must be from 0 to 100");
  if (!validDatabaseName(DatabaseName(options)))
    return platform::NewError("-database must be 1 to 64 letters, digits, '_' or '$'");
  return {};
}

platform::Result<Summary> Generate(const Options& options, const StatementSink& sink) {
  if (Error err = CheckOptions(options)) return {{}, err};
  Catalogue c = MakeCatalogue(static_cast<std::uint64_t>(options.seed), options.metrics,
                              options.measures, options.shortPercent);
  if (Error err = writeSchema(options, sink)) return {{}, err};
  if (Error err = writeCatalogue(c, sink)) return {{}, err};
  if (Error err = writeMeasures(c, sink)) return {{}, err};
  return {summarize(c), {}};
}

platform::Result<Summary> WriteScript(const Options& options, platform::io::Writer& out) {
  std::string text;
  auto write = [&out, &text]() -> Error {
    auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return out.Write({bytes, text.size()}).err;
  };
  text = fmt::format("-- ledra-gen -seed {} -metrics {} -measures {}", options.seed,
                     options.metrics, options.measures);
  if (!options.database.empty()) text += fmt::format(" -database {}", options.database);
  if (options.shortPercent != DefaultShortPercent) {
    text += fmt::format(" -short {}", options.shortPercent);
  }
  if (options.replace) text += " -replace";
  text += '\n';
  if (Error err = write()) return {{}, err};
  return Generate(options, [&](std::string_view statement) {
    text.assign(statement);
    text += ";\n";
    return write();
  });
}

std::string SummaryLine(const Options& options, const Summary& s) {
  return fmt::format(
      "ledra-gen: database {}: {} metrics ({} cumulative, {} instant; {} below {} measures), {} "
      "measures",
      DatabaseName(options), s.metrics, s.cumulative, s.instant, s.notExported, ExportThreshold,
      s.measures);
}

}  // namespace ledra
