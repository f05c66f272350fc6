// ledra-gen: writes to standard output an SQL script that makes a sample
// source database for the export tool, and one summary line to standard
// error:
//
//   ledra-gen -metrics 500 -measures 20000 | scripts/mariadb.sh sql DIR

#include <fmt/format.h>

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

class StdoutWriter final : public platform::io::Writer {
 public:
  platform::Result<std::int64_t> Write(std::span<const std::uint8_t> src) override {
    std::string_view text(reinterpret_cast<const char*>(src.data()), src.size());
    if (platform::Error err = platform::io::WriteStdout(text)) return {0, err};
    return {static_cast<std::int64_t>(src.size()), {}};
  }
};

// Out-of-range values and stray arguments get the treatment of the flag
// parser's own errors: the message, the usage text and exit status 2.
[[noreturn]] void UsageError(const platform::flag::FlagSet& flags, std::string_view message) {
  (void)platform::io::WriteAll(
      flags.Output(), fmt::format("{}: {}\nUsage of {}:\n{}", flags.Name(), message, flags.Name(),
                                  flags.Defaults()));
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
  std::string* database = flags.String("database", options.database, "name of the database");
  std::int64_t* shortPercent = flags.Int("short", options.shortPercent,
                                         "percentage of series shorter than the export threshold");
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  (void)flags.Parse(args);  // exits on a command-line error or a help request
  if (!flags.Args().empty())
    UsageError(flags, fmt::format("unexpected argument {}", flags.Args()[0]));
  options = {*seed, *metrics, *measures, *database, *shortPercent};
  if (platform::Error err = ledra::CheckOptions(options)) UsageError(flags, err.Text());

  StdoutWriter out;
  auto [summary, err] = ledra::WriteScript(options, out);
  if (err) platform::log::Fatalf("ledra-gen: write standard output: {}", err);
  (void)platform::io::WriteAll(2, ledra::SummaryLine(options, summary) + "\n");
  return 0;
}
