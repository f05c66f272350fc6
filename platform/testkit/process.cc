#include "platform/testkit/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/error.h"

namespace platform::testkit {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Reads to the end of the stream without asking for the size first, which matters for /proc
  // files, whose reported size is zero.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, std::string_view text) {
  // The temporary stream closes at the end of the statement, so the text is flushed before the
  // function returns; an existing file is replaced.
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}

namespace {

// Argument and environment vectors in the form posix_spawn takes.
class CStrings {
 public:
  explicit CStrings(const std::vector<std::string>& items) : items_(items) {
    // The pointers lead into the strings of items_, so items_ must not change once they are taken.
    // The null pointer after them marks the end of the vector.
    for (auto& s : items_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  char** get() { return ptrs_.data(); }

 private:
  std::vector<std::string> items_;
  std::vector<char*> ptrs_;
};

// WEXITSTATUS has a meaning only when WIFEXITED holds, so a child ended by a signal gives -1.
int exitStatus(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }

// Waits for a child to end: its exit status, -1 when it did not exit normally.
int waitExit(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return exitStatus(wstatus);
}

}  // namespace

Child::Child(const Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order added: with the change of folder first, relative
  // out and err paths are resolved in command.dir.
  posix_spawn_file_actions_addchdir_np(&actions, command.dir.c_str());
  const char* const paths[] = {"/dev/null", command.out.c_str(), command.err.c_str()};
  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 makes on descriptor
  // 1 does not carry the flag and stays open.
  if (command.pipeOut && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe for " << command.program << ": " << platform::SystemErrorText(errno);
  }
  outPipe_ = pipeFds[0];
  // Closing wins over the pipe, and the pipe over the out file: with 1 in closed, pipeOut has no
  // effect on the child's descriptors.
  for (int fd = 0; fd <= 2; ++fd) {
    if (command.closed.count(fd)) {
      posix_spawn_file_actions_addclose(&actions, fd);
    } else if (fd == 1 && command.pipeOut) {
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], fd);
    } else {
      const int flags = fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
      posix_spawn_file_actions_addopen(&actions, fd, paths[fd], flags, 0600);
    }
  }
  CStrings argv(command.argv), env(command.env);
  // The mask is the process's, so it is set around the spawn; the tests
  // create no files from other threads meanwhile.
  mode_t saved = command.umask ? ::umask(*command.umask) : 0;
  // posix_spawn returns the error number rather than setting errno, hence rc in the message below.
  int rc = ::posix_spawn(&pid_, command.program.c_str(), &actions, nullptr, argv.get(), env.get());
  if (command.umask) ::umask(saved);
  posix_spawn_file_actions_destroy(&actions);
  // The test must give up its copy of the write end, or ReadLine would never see the end of the
  // output after the child exits.
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  if (rc != 0) {
    // A failed spawn leaves the pid unspecified; -1 makes Started() false, so nothing is later
    // signalled or waited for.
    pid_ = -1;
    ADD_FAILURE() << "spawn " << command.program << ": " << platform::SystemErrorText(rc);
  }
}

Child::~Child() {
  if (outPipe_ >= 0) ::close(outPipe_);
  if (!Started() || reaped_) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this wait is for the kernel to end the child, and it leaves no
  // zombie.
  waitExit(pid_);
}

// Reads one byte at a time so that nothing after the line feed is taken from the pipe; the next
// call starts exactly there. An empty result may be an empty line or the end of the output.
std::string Child::ReadLine() {
  std::string line;
  char c = 0;
  while (::read(outPipe_, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

bool Child::Ended() {
  if (!Started() || reaped_) return true;
  int wstatus = 0;
  pid_t got = 0;
  do {
    // With WNOHANG, 0 means still running. An error other than EINTR counts as ended, with status
    // -1 and signal 0, so that polling loops stop.
    got = ::waitpid(pid_, &wstatus, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  reaped_ = true;
  status_ = got == pid_ ? exitStatus(wstatus) : -1;
  signal_ = got == pid_ && WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return true;
}

int Child::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Ended() is asked before the clock, so a child that has already ended is not killed, even when
  // the limit is zero.
  while (!Ended()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the child did not end within " << limit.count() << " ms; killed";
      ::kill(pid_, SIGKILL);
      waitExit(pid_);
      // Reaped here and not by Ended(), so the flag is set by hand; signal_ keeps its 0.
      reaped_ = true;
      status_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void Child::Signal(int signal) {
  if (Started() && !reaped_) ::kill(pid_, signal);
}

bool Child::Stop() {
  if (!Started() || reaped_) {
    ADD_FAILURE() << "no running child to stop";
    return false;
  }
  ::kill(pid_, SIGSTOP);
  // The kernel tells the parent of the stop only once all threads have
  // stopped.
  int wstatus = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &wstatus, WUNTRACED);
  } while (got < 0 && errno == EINTR);
  if (got == pid_ && WIFSTOPPED(wstatus)) return true;
  reaped_ = true;
  status_ = got == pid_ ? exitStatus(wstatus) : -1;
  signal_ = got == pid_ && WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  ADD_FAILURE() << "the child ended before it stopped";
  return false;
}

Outcome RunChild(const Command& command, std::chrono::milliseconds limit) {
  Outcome o;
  {
    Child child(command);
    // The outcome of a program that did not start is status -1 with empty texts.
    if (!child.Started()) return o;
    o.status = child.Wait(limit);
  }
  o.out = ReadFile(command.out);
  o.err = ReadFile(command.err);
  return o;
}

std::optional<std::int64_t> StatusKiB(pid_t pid, std::string_view field) {
  std::istringstream lines(ReadFile(fs::path("/proc") / std::to_string(pid) / "status"));
  const std::string want = std::string(field) + ":";
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    std::int64_t kib = 0;
    if (fields >> name && name == want && fields >> kib) return kib;
  }
  return std::nullopt;
}

Outcome RunChildInMemory(const Command& command, std::int64_t maxResidentKiB,
                         std::chrono::milliseconds limit) {
  Outcome o;
  {
    Child child(command);
    if (!child.Started()) return o;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!child.Ended() && std::chrono::steady_clock::now() < deadline) {
      // The child may end between Ended() and this read; without a figure the round is skipped and
      // the next Ended() reaps it.
      std::optional<std::int64_t> kib = ResidentKiB(child.Pid());
      if (kib && *kib > maxResidentKiB) {
        ADD_FAILURE() << command.program << " held " << *kib << " KiB, more than " << maxResidentKiB
                      << "; killed";
        child.Signal(SIGKILL);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // At once for a child that ended or was killed; one still running past
    // the deadline gets a short grace, then is killed and fails the test.
    o.status = child.Wait(std::chrono::seconds(5));
  }
  o.out = ReadFile(command.out);
  o.err = ReadFile(command.err);
  return o;
}

bool RunsAsRoot() { return ::geteuid() == 0; }

std::optional<fs::path> OnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  // For "/usr/bin:/bin", end is 8 and nine characters go, leaving "/bin"; there find gives npos,
  // end becomes 4, and the text is used up. Empty entries are passed over, and an unset PATH finds
  // nothing.
  while (!dirs.empty()) {
    auto end = std::min(dirs.find(':'), dirs.size());
    fs::path candidate = fs::path(dirs.substr(0, end)) / name;
    if (end > 0 && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(std::min(dirs.size(), end + 1));
  }
  return std::nullopt;
}

Command Unprivileged(Command command, const std::vector<unsigned>& groups) {
  if (!RunsAsRoot()) return command;
  std::optional<fs::path> setpriv = OnPath("setpriv");
  if (!setpriv) {
    ADD_FAILURE() << "setpriv (util-linux) not found on PATH: needed to run " << command.program
                  << " without root's rights";
    return command;
  }
  const std::string id = std::to_string(UnprivilegedId);
  std::string groupList;
  for (unsigned group : groups) {
    if (!groupList.empty()) groupList.push_back(',');
    groupList.append(std::to_string(group));
  }
  std::vector<std::string> argv{"setpriv", "--reuid=" + id, "--regid=" + id,
                                groups.empty() ? "--clear-groups" : "--groups=" + groupList, "--",
                                command.program};
  // The program's own argv[0] is lost: setpriv passes its path instead.
  argv.insert(argv.end(), command.argv.begin() + std::min<std::size_t>(1, command.argv.size()),
              command.argv.end());
  command.program = setpriv->string();
  command.argv = std::move(argv);
  return command;
}

Command WithResourceLimit(Command command, std::string_view resource, std::uint64_t value) {
  std::optional<fs::path> prlimit = OnPath("prlimit");
  if (!prlimit) {
    ADD_FAILURE() << "prlimit (util-linux) not found on PATH: needed to limit " << command.program;
    return command;
  }
  std::vector<std::string> argv{"prlimit",
                                "--" + std::string(resource) + "=" + std::to_string(value), "--",
                                command.program};
  argv.insert(argv.end(), command.argv.begin() + std::min<std::size_t>(1, command.argv.size()),
              command.argv.end());
  command.program = prlimit->string();
  command.argv = std::move(argv);
  return command;
}

bool AddressSpaceLimitsWork() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

Command UnderAddressSpaceLimit(Command command, std::uint64_t kib) {
  std::optional<fs::path> sh = OnPath("sh");
  if (!sh) {
    ADD_FAILURE() << "sh not found on PATH: needed to limit the address space of "
                  << command.program;
    return command;
  }
  std::vector<std::string> argv{"sh", "-c", R"(ulimit -v "$0" && exec "$@")",
                                std::to_string(kib), command.program};
  argv.insert(argv.end(), command.argv.begin() + std::min<std::size_t>(1, command.argv.size()),
              command.argv.end());
  command.program = sh->string();
  command.argv = std::move(argv);
  return command;
}

namespace {

// $1 size, $2 folder, $3 seed, then the command.
constexpr std::string_view onTmpfsScript = R"(
size=$1 folder=$2 seed=$3
shift 3
mount -t tmpfs -o "size=$size" tmpfs "$folder" && cp -a "$seed/." "$folder/" || exit 125
"$@"
status=$?
save=$(mktemp -d) && cp -a "$folder/." "$save/" && umount "$folder" &&
  cp -a "$save/." "$folder/" && rm -rf "$save" || exit 125
exit $status
)";

}  // namespace

Command OnTmpfs(Command command, const std::string& folder, std::size_t size,
                const fs::path& seed) {
  std::optional<fs::path> unshare = OnPath("unshare");
  if (!unshare) {
    ADD_FAILURE() << "unshare (util-linux) not found on PATH: needed to run " << command.program
                  << " with " << folder << " on a tmpfs";
    return command;
  }
  std::vector<std::string> argv{"unshare", "--mount"};
  // Mounting needs root's rights; without them unshare also makes a user namespace in which the
  // caller is mapped to root.
  if (!RunsAsRoot()) argv.push_back("--map-root-user");
  // The word after the script becomes $0, so size, folder and seed are $1 to $3, and what is left
  // after the shift is the command. The shell stays the spawned process and runs the program under
  // it, so Pid() and Signal() concern the shell.
  argv.insert(argv.end(), {"sh", "-c", std::string(onTmpfsScript), "sh", std::to_string(size),
                           folder, seed.string(), command.program});
  // As with Unprivileged, the program's own argv[0] is lost.
  argv.insert(argv.end(), command.argv.begin() + std::min<std::size_t>(1, command.argv.size()),
              command.argv.end());
  command.program = unshare->string();
  command.argv = std::move(argv);
  // The shell finds its tools on the test's PATH.
  std::vector<std::string> path = InheritedEnv({"PATH"});
  command.env.insert(command.env.end(), path.begin(), path.end());
  return command;
}

std::optional<ProcStatus> ReadProcStatus(pid_t pid) {
  // Lines "Key:\tvalue"; the program's name, which may hold anything, has
  // its line feeds escaped there, so it cannot pass for another line.
  std::istringstream lines(ReadFile(fs::path("/proc") / std::to_string(pid) / "status"));
  ProcStatus status;
  bool state = false, voluntary = false, involuntary = false;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "State:") {
      // Reading a char skips the tab and takes the first letter: "S (sleeping)" gives S.
      state = static_cast<bool>(fields >> status.state);
    } else if (name == "voluntary_ctxt_switches:") {
      voluntary = static_cast<bool>(fields >> status.voluntarySwitches);
    } else if (name == "nonvoluntary_ctxt_switches:") {
      involuntary = static_cast<bool>(fields >> status.involuntarySwitches);
    }
  }
  // All three lines must have been read, so a default value never passes for a real one.
  if (!state || !voluntary || !involuntary) return std::nullopt;
  return status;
}

bool AwaitAsleep(pid_t tid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::optional<ProcStatus> status = ReadProcStatus(tid);
    if (!status) {
      ADD_FAILURE() << "thread " << tid << " is gone";
      return false;
    }
    if (status->state == 'S') return true;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "thread " << tid << " is not asleep after " << limit.count() << " ms";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::string> InheritedEnv(const std::vector<std::string>& names) {
  std::vector<std::string> env;
  for (const std::string& name : names) {
    if (const char* value = std::getenv(name.c_str())) env.push_back(name + "=" + value);
  }
  return env;
}

void ScratchTest::SetUp() {
  scratch_ = std::make_unique<ScratchDir>(prefix_);
  root_ = scratch_->path();
  // The constructor of ScratchDir reports failure only through an empty path; this fatal check
  // keeps the test body from running without a folder.
  ASSERT_FALSE(root_.empty());
  fs::create_directory(work());
}

void ScratchTest::TearDown() { scratch_.reset(); }

// Commands made in one test share the stdout and stderr files, so a later run truncates what an
// earlier one wrote. The umask, closed and pipeOut settings keep their defaults for the caller to
// change.
Command ScratchTest::CommandFor(std::string program, std::vector<std::string> argv,
                                std::vector<std::string> env) const {
  Command command;
  command.program = std::move(program);
  command.argv = std::move(argv);
  command.env = std::move(env);
  command.dir = work();
  command.out = root_ / "stdout";
  command.err = root_ / "stderr";
  return command;
}

}  // namespace platform::testkit
