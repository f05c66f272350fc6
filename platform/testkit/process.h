#pragma once

// Equipment for tests of every layer: a built program runs as a child
// process with an explicit environment and working directory, its standard
// output and error caught in files, in a scratch directory of the test's own.
//
// Failures here (a program that does not start, a child that does not end
// in time) fail the current test.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testkit/scratch_dir.h"

namespace platform::testkit {

struct Outcome {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view text);

// What to start, and where.
struct Command {
  std::string program;            // path of the executable
  std::vector<std::string> argv;  // argv[0] first
  std::vector<std::string> env;   // the child's whole environment, NAME=value
  std::filesystem::path dir;      // working directory
  std::filesystem::path out;      // receives standard output (truncated first)
  std::filesystem::path err;      // receives standard error (truncated first)
  // The child's file-creation mask; without one it inherits the test's.
  std::optional<mode_t> umask;
  // Standard descriptors (0, 1, 2) the child starts with closed, in place of
  // /dev/null and the out and err files.
  std::set<int> closed;
  // Standard output into a pipe that Child::ReadLine reads while the child
  // runs, in place of the out file.
  bool pipeOut = false;
};

// The first executable file of that name in a folder of the test's PATH.
std::optional<std::filesystem::path> OnPath(std::string_view name);

// Whether the test runs as root, whom permission bits do not stop.
bool RunsAsRoot();
// The user and group that Unprivileged runs a command as (nobody, nogroup).
inline constexpr unsigned UnprivilegedId = 65534;
// When the test runs as root, the command run as UnprivilegedId with no
// supplementary groups but groups, through setpriv (util-linux) found on
// the test's PATH; otherwise the command itself. The files of the command's
// output are still opened by the test's user.
Command Unprivileged(Command command, const std::vector<unsigned>& groups = {});

// Whether the programs of this build run under an address space limit at
// all: a sanitizer's shadow memory never fits one, so in those builds the
// tests that limit it check resident memory alone (RunChildInMemory).
bool AddressSpaceLimitsWork();
// The command run by sh (found on PATH) under "ulimit -v kib": its address
// space, as that of every thread and allocation it makes, limited to kib
// KiB. The program's own argv[0] is lost: sh passes its path instead.
Command UnderAddressSpaceLimit(Command command, std::uint64_t kib);

// The command run under a limit that prlimit (util-linux, found on PATH)
// sets: resource names one of its options without the dashes, such as
// "fsize" (bytes a file may grow to; the write that starts at the limit
// ends the program with SIGXFSZ), "as" (bytes of address space) or
// "nofile". prlimit becomes the program, so the child is the program itself
// (its own argv[0] is lost, as with Unprivileged).
Command WithResourceLimit(Command command, std::string_view resource, std::uint64_t value);

// The command run by sh in a mount namespace of its own (unshare, util-linux,
// found on PATH; with root's rights, else in a user namespace), with folder,
// relative to its working directory, on a tmpfs of size bytes that starts
// with copies of the files in seed. When the command ends, what it left on
// the tmpfs is copied back into the folder itself, for the test to see.
// The exit status is the command's, or 125 when the mount or a copy failed.
Command OnTmpfs(Command command, const std::string& folder, std::size_t size,
                const std::filesystem::path& seed);

// The main thread of a running process as /proc/PID/status shows it, its
// state and counts read at one go. A thread that blocks in a system call is
// switched out once and stays so until it is woken; one that wakes now and
// then to poll adds to its voluntary switches; one that keeps running shows
// state R, and adds to its involuntary ones each time it is taken off the
// processor.
struct ProcStatus {
  // R running, S sleeping, D disk wait, T stopped, Z zombie...
  char state = '?';
  std::int64_t voluntarySwitches = 0;    // voluntary_ctxt_switches
  std::int64_t involuntarySwitches = 0;  // nonvoluntary_ctxt_switches
  bool operator==(const ProcStatus&) const = default;
};
// Nothing when the process is gone or one of the three lines cannot be read.
std::optional<ProcStatus> ReadProcStatus(pid_t pid);

// Waits until thread tid (gettid) sleeps (state S): blocked in the kernel,
// in a read with nothing to read, an accept with nobody calling, a wait on
// a condition. It shows when a thread has reached the call whose wake-up a
// test is about, however slowly it was scheduled. False (the test failed)
// when the thread is gone or does not sleep within limit.
bool AwaitAsleep(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A child process, with /dev/null as standard input unless the command
// closes it. One still running
// when the object goes is killed and reaped.
class Child {
 public:
  explicit Child(const Command& command);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Whether it has ended; reaps it when it has, without waiting.
  bool Ended();
  // Waits up to limit for its end and gives its exit status (-1 when it did
  // not exit normally). A child that is still running then is killed, and
  // the test fails.
  int Wait(std::chrono::milliseconds limit);
  void Signal(int signal);
  // SIGSTOP, returning once every thread of the child has stopped: from then
  // on it runs nothing until Continue, however the threads were scheduled
  // when the signal came. A kill(2) alone returns while threads that were
  // running still go on for a while. False (the test failed) when the child
  // ended first.
  bool Stop();
  // SIGCONT.
  void Continue() { Signal(SIGCONT); }
  // The next line of standard output without its line feed, for a command
  // with pipeOut; it waits for the line, and gives what came before the end
  // of the output when that comes first.
  std::string ReadLine();
  // The signal that ended it, once reaped; 0 when it exited, or was
  // killed by Wait or the destructor.
  int TermSignal() const { return signal_; }

 private:
  pid_t pid_ = -1;
  int outPipe_ = -1;  // the test's end, with pipeOut
  int status_ = -1;
  int signal_ = 0;
  bool reaped_ = false;
};

// Runs command to its end, at most limit, and collects what it printed.
Outcome RunChild(const Command& command,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));

// A size of a process in KiB, the field of /proc/PID/status named field
// ("VmRSS", "VmHWM", "VmSize"); nothing when the process is gone.
std::optional<std::int64_t> StatusKiB(pid_t pid, std::string_view field);

// The resident memory of a process in KiB (VmRSS).
inline std::optional<std::int64_t> ResidentKiB(pid_t pid) { return StatusKiB(pid, "VmRSS"); }

// As RunChild, but a child whose resident memory passes maxResidentKiB is
// killed at once and the test fails: a program that reads without bound is
// stopped long before it troubles the machine.
Outcome RunChildInMemory(const Command& command, std::int64_t maxResidentKiB,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// The variables of the test's own environment, NAME=value, among names that
// are set (sanitizer options, say, that a child built with them should see).
std::vector<std::string> InheritedEnv(const std::vector<std::string>& names);

// A fixture with a scratch directory, removed after the test: the child's
// working directory work() and beside it the files that catch its output.
class ScratchTest : public ::testing::Test {
 protected:
  explicit ScratchTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path work() const { return root_ / "work"; }
  // A command that runs program in work(), output into root()/stdout and
  // root()/stderr.
  Command CommandFor(std::string program, std::vector<std::string> argv,
                     std::vector<std::string> env) const;

 private:
  std::string prefix_;
  std::unique_ptr<ScratchDir> scratch_;
  std::filesystem::path root_;
};

}  // namespace platform::testkit
