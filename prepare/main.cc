// prepare: exports the measure history of every metric of the source
// database into series files under cumulative/ and instant/.
//
// The connection setting comes from PREPARE_DSN, so that a password never
// stands on a command line; unset or empty, it is defaultDSN.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kest/db/db.h"
#include "platform/flag/flag.h"
#include "platform/io/fd_write.h"
#include "platform/io/standard_fds.h"
#include "platform/log/log.h"
#include "platform/sql/mariadb/mariadb.h"
#include "prepare/command_line.h"
#include "prepare/export.h"

namespace {

constexpr const char* defaultDSN = "root@tcp(127.0.0.1:3306)/ledra";

std::string connectionSetting() {
  const char* dsn = std::getenv("PREPARE_DSN");
  return dsn != nullptr && *dsn != '\0' ? dsn : defaultDSN;
}

// Returns when the command line asks for the export; otherwise prints the
// usage and ends the process.
void handleCommandLine(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const prepare::commandLine cl = prepare::parseCommandLine(args);
  const std::string usage = prepare::usageText(argc > 0 ? argv[0] : "prepare");
  switch (cl.action) {
    case prepare::commandLine::Action::Export:
      return;
    case prepare::commandLine::Action::Help:
      std::exit(platform::flag::PrintHelp(STDOUT_FILENO, usage, "prepare"));
    case prepare::commandLine::Action::Refuse:
      (void)platform::io::WriteAll(STDERR_FILENO, cl.error + usage);
      std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (auto err = platform::io::OpenStandardDescriptors()) platform::log::Fatal(err.Text());
  // A reader of standard output that goes away, or a server that drops a
  // connection, must give write errors, not end the export half way.
  ::signal(SIGPIPE, SIG_IGN);
  handleCommandLine(argc, argv);

  platform::sql::mariadb::Register();
  auto [db, err] = kest::Open("mysql", connectionSetting());
  if (err) platform::log::Fatal(prepare::logText(err));
  prepare::copyAllMetrics(*db);
  return 0;
}
