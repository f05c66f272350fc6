// series: prints and checks the series files of an export.
//
//   series cat [-n N] FILE...
//   series check DIR|FILE...
//
// Standard output is written through a buffer; a reader that goes away
// ends the program by SIGPIPE, as it would any filter in a pipeline.

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/flag/flag.h"
#include "platform/io/fd_write.h"
#include "platform/io/file.h"
#include "platform/io/standard_fds.h"
#include "platform/log/log.h"
#include "tools/series/cat_command.h"
#include "tools/series/check_command.h"
#include "tools/series/command_line.h"

namespace {

constexpr std::size_t outputBufferSize = 64 * 1024;

}  // namespace

int main(int argc, char** argv) {
  if (auto err = platform::io::OpenStandardDescriptors()) platform::log::Fatal(err.Text());
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const series::internal::CommandLine cl = series::internal::ParseCommandLine(args);
  const std::string usage = series::internal::UsageText(argc > 0 ? argv[0] : "series");

  platform::io::FdWriter stdoutWriter(STDOUT_FILENO, "standard output");
  platform::io::FdWriter stderrWriter(STDERR_FILENO, "standard error");
  platform::io::BufferedWriter out(stdoutWriter, outputBufferSize);
  switch (cl.action) {
    case series::internal::CommandLine::Action::Help:
      return platform::flag::PrintHelp(STDOUT_FILENO, usage, "series");
    case series::internal::CommandLine::Action::Refuse:
      (void)platform::io::WriteAll(STDERR_FILENO, "series: " + cl.error + "\n" + usage);
      return 2;
    case series::internal::CommandLine::Action::Cat:
      return series::internal::RunCat(cl.paths, cl.last, out, stderrWriter);
    case series::internal::CommandLine::Action::Check:
      return series::internal::RunCheck(cl.paths, out, stderrWriter);
  }
  return 2;
}
