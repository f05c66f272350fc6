// ledra-gen: writes to standard output an SQL script that makes a sample
// source database for the export tool, and to standard error the database
// it drops, if any, and one summary line:
//
//   ledra-gen -metrics 500 -measures 20000 | scripts/mariadb.sh sql DIR

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flag/flag.h"
#include "platform/io/fd_write.h"
#include "platform/log/log.h"
#include "tools/ledra/generator.h"

namespace {

std::string usageText(const platform::flag::FlagSet& flags) {
  return fmt::format(
      "Usage: {0} [-seed N] [-metrics N] [-measures N] [-short PERCENT] [-database NAME | "
      "-replace]\n"
      "Writes an SQL script that makes a sample source database, for the mariadb client:\n"
      "  {0} -metrics 500 -measures 20000 | scripts/mariadb.sh sql DIR\n"
      "The script makes database {1}; when {1} exists, it stops before any change,\n"
      "unless -replace. A database named by -database it drops and makes again.\n{2}",
      flags.Name(), ledra::DefaultDatabase, flags.Defaults());
}

// Out-of-range values and stray arguments get the treatment of the flag
// parser's own errors: the message, the usage text and exit status 2.
[[noreturn]] void UsageError(const platform::flag::FlagSet& flags, std::string_view message) {
  (void)platform::io::WriteAll(flags.Output(),
                               fmt::format("{}: {}\n{}", flags.Name(), message, usageText(flags)));
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  platform::flag::FlagSet flags(argc > 0 ? argv[0] : "ledra-gen",
                                platform::flag::ErrorHandling::ExitOnError);
  ledra::Options options;
  std::int64_t* seed = flags.Int("seed", options.seed, "seed of the generated database");
  std::int64_t* metrics = flags.Int("metrics", options.metrics, "number of metrics");
  std::int64_t* measures =
      flags.Int("measures", options.measures, "average number of measures per metric");
  std::string* database = flags.String(
      "database", "",
      fmt::format("database to drop and make again in place of {}", ledra::DefaultDatabase));
  std::int64_t* shortPercent = flags.Int("short", options.shortPercent,
                                         "percentage of series shorter than the export threshold");
  bool* replace =
      flags.Bool("replace", false,
                 fmt::format("drop database {} first, if it exists", ledra::DefaultDatabase));
  flags.SetUsage([&flags] { return usageText(flags); });
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  (void)flags.Parse(args);  // exits on a command-line error or a help request
  if (!flags.Args().empty())
    UsageError(flags, fmt::format("unexpected argument {}", flags.Args()[0]));
  options = {*seed, *metrics, *measures, *database, *shortPercent, *replace};
  if (platform::Error err = ledra::CheckOptions(options)) UsageError(flags, err.Text());
  if (ledra::DropsDatabase(options)) {
    (void)platform::io::WriteAll(
        2, fmt::format("ledra-gen: the script drops database {}\n", ledra::DatabaseName(options)));
  }

  platform::io::FdWriter out(STDOUT_FILENO, "standard output");
  auto [summary, err] = ledra::WriteScript(options, out);
  if (err) platform::log::Fatalf("ledra-gen: {}", err);
  (void)platform::io::WriteAll(2, ledra::SummaryLine(options, summary) + "\n");
  return 0;
}
