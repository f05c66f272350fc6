// vantor-standin: serves a generated set of metrics over the vantor protocol
// on a loopback port, for demos and timing runs. Prints
// "listening on <host:port>" once ready and serves until SIGINT or SIGTERM.

#include <signal.h>

#include <string>
#include <vector>

#include "platform/flag/flag.h"
#include "platform/io/fd_write.h"
#include "platform/io/standard_fds.h"
#include "platform/log/log.h"
#include "tools/standin/handlers.h"
#include "tools/standin/server.h"

int main(int argc, char** argv) {
  if (auto err = platform::io::OpenStandardDescriptors()) platform::log::Fatal(err.Text());
  platform::flag::FlagSet flags(argc > 0 ? argv[0] : "vantor-standin",
                                platform::flag::ErrorHandling::ExitOnError);
  std::string* addr = flags.String("addr", "127.0.0.1:0", "address to listen on (port 0: any free port)");
  std::int64_t* first = flags.Int("first", 10001, "identifier of the first metric");
  std::int64_t* metrics = flags.Int("metrics", 1, "number of metrics");
  std::int64_t* measures = flags.Int("measures", 1000, "measures of each cumulative metric");
  std::int64_t* chunk = flags.Int("chunk", 100, "measures per list chunk");
  std::int64_t* seed = flags.Int("seed", 1, "seed of the generated values");
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  (void)flags.Parse(args);
  if (*first < 0 || *first > 0xFFFFFFFFLL || *metrics < 0 || *measures < 0 || *chunk < 1) {
    platform::log::Fatal("vantor-standin: -first must fit 32 bits, -metrics and -measures be >= 0, -chunk >= 1");
  }

  // Signals are taken by sigwait below, not by whichever thread they hit.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  standin::GeneratedHandler handler({static_cast<std::uint32_t>(*first),
                                     static_cast<std::uint32_t>(*metrics),
                                     static_cast<std::uint64_t>(*measures),
                                     static_cast<std::uint64_t>(*chunk),
                                     static_cast<std::uint64_t>(*seed)});
  auto [server, err] = standin::Start(*addr, handler);
  if (err) platform::log::Fatal(err.Text());
  (void)platform::io::WriteStdout("listening on " + server->Address() + "\n");

  int sig = 0;
  sigwait(&stopSignals, &sig);
  server->Stop();
  return 0;
}
