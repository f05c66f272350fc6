// vantor-standin: serves a generated set of metrics, or the series files of
// an export (-series), over the vantor protocol on a loopback port, for
// demos, tests and timing runs. Prints "listening on <host:port>" once ready
// and serves until SIGINT or SIGTERM.

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/flag/flag.h"
#include "platform/io/fd_write.h"
#include "platform/io/standard_fds.h"
#include "platform/log/log.h"
#include "platform/text/quote.h"
#include "tools/standin/export_handler.h"
#include "tools/standin/handlers.h"
#include "tools/standin/server.h"

namespace {

// A day: a longer wait is no time-out.
constexpr std::int64_t maxIdleSeconds = 24 * 3600;

// The flags that shape the generated set, which an export replaces.
const std::vector<std::string> generatorFlags = {"first", "metrics", "measures", "seed"};

struct Settings {
  std::string addr;
  std::string series;  // the export folder; empty: generated metrics
  standin::GeneratedSet set;
  standin::Limits limits;
};

// The generator flags given beside -series, as "-first, -seed"; empty when none.
std::string clashingFlags(const platform::flag::FlagSet& flags) {
  std::string given;
  for (const std::string& name : generatorFlags) {
    if (flags.IsSet(name)) given += (given.empty() ? "-" : ", -") + name;
  }
  return given;
}

// An export is served on its own, never with generator flags.
void checkSeriesFlag(const platform::flag::FlagSet& flags, const std::string& series) {
  if (!flags.IsSet("series")) return;
  if (series.empty()) platform::log::Fatal("vantor-standin: -series needs a folder");
  if (const std::string clash = clashingFlags(flags); !clash.empty()) {
    platform::log::Fatalf("vantor-standin: -series serves an export, so it excludes {}", clash);
  }
}

Settings parse(int argc, char** argv) {
  platform::flag::FlagSet flags(argc > 0 ? argv[0] : "vantor-standin",
                                platform::flag::ErrorHandling::ExitOnError);
  std::string* addr =
      flags.String("addr", "127.0.0.1:0", "address to listen on (port 0: any free port)");
  std::string* series = flags.String(
      "series", "",
      "serve the export in this folder (DIR/cumulative/ID.DIGITS, DIR/instant/ID.DIGITS) in place "
      "of generated metrics: file names are read at start, a file's records at each request, "
      "each record sent with its value as both Value and Total; excludes -first, -metrics, "
      "-measures and -seed");
  std::int64_t* first = flags.Int("first", 10001, "identifier of the first metric");
  std::int64_t* metrics = flags.Int("metrics", 1, "number of metrics");
  std::int64_t* measures = flags.Int("measures", 1000, "measures of each cumulative metric");
  std::int64_t* chunk = flags.Int("chunk", 100, "measures per list chunk");
  std::int64_t* seed = flags.Int("seed", 1, "seed of the generated values");
  std::int64_t* idle = flags.Int("idle", 60,
                                 "seconds a connection may wait for a request, or for the client "
                                 "to take an answer, before it is closed");
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  (void)flags.Parse(args);
  if (*first < 0 || *first > 0xFFFFFFFFLL || *metrics < 0 || *measures < 0 || *chunk < 1) {
    platform::log::Fatal(
        "vantor-standin: -first must fit 32 bits, -metrics and -measures be >= 0, -chunk >= 1");
  }
  if (*idle < 1 || *idle > maxIdleSeconds) {
    platform::log::Fatalf("vantor-standin: -idle must be 1 to {} seconds", maxIdleSeconds);
  }
  checkSeriesFlag(flags, *series);
  return {*addr,
          *series,
          {static_cast<std::uint32_t>(*first), static_cast<std::uint32_t>(*metrics),
           static_cast<std::uint64_t>(*measures), static_cast<std::uint64_t>(*chunk),
           static_cast<std::uint64_t>(*seed)},
          {.idle = std::chrono::seconds(*idle)}};
}

std::unique_ptr<standin::Handler> makeHandler(const Settings& s) {
  if (s.series.empty()) return std::make_unique<standin::GeneratedHandler>(s.set);
  auto [handler, err] = standin::ExportHandler::Open(s.series, s.set.chunk);
  if (err) {
    platform::log::Fatalf("vantor-standin: -series {}: {}",
                          platform::text::QuoteUnprintable(s.series), err);
  }
  return std::move(handler);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto err = platform::io::OpenStandardDescriptors()) platform::log::Fatal(err.Text());
  const Settings settings = parse(argc, argv);

  // Signals are taken by sigwait below, not by whichever thread they hit.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const std::unique_ptr<standin::Handler> handler = makeHandler(settings);
  auto [server, err] = standin::Start(settings.addr, *handler, settings.limits);
  if (err) platform::log::Fatal(err.Text());
  (void)platform::io::WriteStdout("listening on " + server->Address() + "\n");

  int sig = 0;
  sigwait(&stopSignals, &sig);
  server->Stop();
  return 0;
}
