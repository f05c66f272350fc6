// play: an example client of the vantor server. It reads the server address
// from an INI file, asks for the description of metric 10001 and for all of
// its cumulative measures, and prints the description and the last 15
// measures. Every failure after the command line ends it with a fatal log line.

#include <algorithm>
#include <string>
#include <vector>

#include "client/client.h"
#include "examples/play/format.h"
#include "platform/flag/flag.h"
#include "platform/ini/ini.h"
#include "platform/io/fd_write.h"
#include "platform/io/standard_fds.h"
#include "platform/log/log.h"

namespace play {
namespace {

namespace log = platform::log;

constexpr std::uint32_t cumulativeMetricID = 10001;
constexpr std::size_t lastMeasures = 15;

void print(const std::string& text) {
  if (auto err = platform::io::WriteStdout(text)) log::Fatalf("write output: {}", err);
}

platform::Result<std::string> loadConfig(const std::string& iniFileName) {
  auto [file, err] = platform::ini::Load(iniFileName);
  if (err) return {"", err};
  return {file.Get("", "databaseAddr"), {}};
}

std::string describe(const std::optional<proto::Metric>& m) {
  if (!m) return fmt::format("\n\tGetMetric:\n\t  metric {} not found\n\t", cumulativeMetricID);
  return fmt::format("\n\tGetMetric:\n\t  metricID: {}\n\t  metricType: {}\n\t  fracDigits: {}\n\t",
                     m->MetricID, metricTypeName(m->MetricType), m->FracDigits);
}

// The last lines of the list, each numbered by its position in the whole list.
std::string tail(const std::vector<proto::CumulativeMeasure>& list) {
  std::string out;
  for (std::size_t i = list.size() - std::min(list.size(), lastMeasures); i < list.size(); ++i) {
    out += fmt::format("  {}: {} => {}\n", i, formatTime(list[i].Timestamp),
                       formatValue(list[i].Value));
  }
  return out;
}

void sendRequests(client::Connection& conn) {
  auto [metric, err] = conn.GetMetric(cumulativeMetricID);
  if (err) log::Fatalf("conn.GetMetric: {}\n", err);
  print(describe(metric));

  auto [list, listErr] = conn.ListAllCumulativeMeasures(cumulativeMetricID);
  if (listErr) log::Fatalf("conn.ListAllCumulativeMeasures: {}\n", listErr);
  print("\nListAllCumulativeMeasures (last 15 items):\n" + tail(list));
}

std::string usageText(const platform::flag::FlagSet& flags) {
  return "Halvik project. Example requests. Version: 1.0\n"
         "\nrequests.ini example:\n\ndatabaseAddr    = :12345\n\n" +
         fmt::format("Usage:\n\t{} -c path/to/config.ini\n\n", flags.Name()) + flags.Defaults();
}

int run(int argc, char** argv) {
  if (auto err = platform::io::OpenStandardDescriptors()) log::Fatal(err.Text());
  platform::flag::FlagSet flags(argc > 0 ? argv[0] : "play",
                                platform::flag::ErrorHandling::ExitOnError);
  flags.SetUsage([&flags] { return usageText(flags); });
  std::string* configPath = flags.String("c", "requests.ini", "path to *.ini config file");
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  (void)flags.Parse(args);  // exits on a command-line error or a help request

  auto [address, err] = loadConfig(*configPath);
  if (err) log::Fatal(err.Text());

  auto [conn, connErr] = client::Connect(address);
  if (connErr) log::Fatalf("client.Connect({}): {}\n", address, connErr);
  print("Connected to database\n");

  sendRequests(*conn);
  return 0;
}

}  // namespace
}  // namespace play

int main(int argc, char** argv) { return play::run(argc, argv); }
