#pragma once

// The script of ledra-gen: it makes a sample source database for the export
// tool (tables metrics, metric_profiles, config_metrics and f64) and fills it
// with the catalogue and series of a seed.
//
// A database the script was told by name, it drops first. The default one
// bears the name of the production source, where a script piped into the
// wrong server would wipe real data: the script drops it only when asked to
// replace it, and otherwise stops at its first statement, before any change,
// when the database exists.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/io/stream.h"
#include "tools/ledra/catalogue.h"

namespace ledra {

inline constexpr std::string_view DefaultDatabase = "ledra";

struct Options {
  std::int64_t seed = 1;
  std::int64_t metrics = 200;
  std::int64_t measures = 5000;                      // per metric, on average
  std::string database;                              // empty: DefaultDatabase
  std::int64_t shortPercent = DefaultShortPercent;  // share of series below the threshold
  bool replace = false;                              // drop DefaultDatabase as well when it exists
};

// The database the script makes.
std::string DatabaseName(const Options& options);
// Whether the script drops that database first, if it exists.
bool DropsDatabase(const Options& options);

// What a script holds; notExported counts the series the export skips for
// having fewer than 1000 measures left after its corrections.
struct Summary {
  std::int64_t metrics = 0;
  std::int64_t cumulative = 0;
  std::int64_t instant = 0;
  std::int64_t notExported = 0;
  std::int64_t measures = 0;
};

// The error names the option that is out of range.
[[nodiscard]] platform::Error CheckOptions(const Options& options);

// Receives the statements of the script one by one, without a closing semicolon.
using StatementSink = std::function<platform::Error(std::string_view statement)>;

// Hands the statements of the script to sink, and stops at its first error.
[[nodiscard]] platform::Result<Summary> Generate(const Options& options, const StatementSink& sink);

// The script as the mariadb client reads it: a comment line with the
// options, then every statement followed by ";\n". The client stops at the
// first statement that fails.
[[nodiscard]] platform::Result<Summary> WriteScript(const Options& options,
                                                    platform::io::Writer& out);

// "ledra-gen: database ledra: 200 metrics (...), 1012345 measures"
std::string SummaryLine(const Options& options, const Summary& summary);

}  // namespace ledra
