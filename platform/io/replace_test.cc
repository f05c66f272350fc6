#include "platform/io/replace.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/io/testkit/file_size_limit.h"
#include "platform/testkit/process.h"
#include "platform/testkit/scratch_dir.h"

namespace platform::io {
namespace {

using testkit::FileSizeLimit;

namespace fs = std::filesystem;

// The result borrows the text, which must stay alive until the write returns.
std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// More than a pipe holds, so that a write into a FIFO nobody reads would
// block.
const std::string sampleContent = [] {
  std::string s;
  // Counts up as "0,1,2," and so on, so no stretch looks like another at a different place. It
  // stops after "35184,", at 200000 bytes.
  for (int i = 0; s.size() < 200'000; ++i) s += std::to_string(i) + ",";
  return s;
}();

// Takes group write and all bits for others, so a new file asked for with 0666 gets 0640.
constexpr mode_t testUmask = 027;

// A folder for the file being replaced, and one outside it that links
// point into. The test runs with the file-creation mask testUmask.
class ReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    fs::create_directory(folder());
    fs::create_directory(outside());
    // The mask belongs to the whole process, and umask returns the one it replaces, which TearDown
    // needs.
    savedUmask_ = ::umask(testUmask);
  }
  void TearDown() override { ::umask(savedUmask_); }

  fs::path folder() const { return root_ / "folder"; }
  fs::path outside() const { return root_ / "outside"; }
  fs::path target() const { return folder() / "7.2"; }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    // The iterator also yields names that begin with a dot, so a leftover new file is not missed.
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  static mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    // lstat describes a link itself rather than its target. The mask below drops the file type and
    // keeps the permission bits with set-user-ID, set-group-ID and sticky.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  // Must stay ahead of root_, which is initialised from it.
  platform::testkit::ScratchDir scratch_{"replace_test"};
  fs::path root_ = scratch_.path();
  mode_t savedUmask_ = 0;
};

// A replacement that began, wrote all of content and committed.
Error replaceWith(const fs::path& path, std::string_view content) {
  auto [r, err] = Replacement::Begin(path.string(), 0666);
  if (err) return err;
  auto [n, werr] = r->Write(asBytes(content));
  // Returning here destroys r without a Commit, and that removes the new file.
  if (werr) return werr;
  EXPECT_EQ(n, static_cast<std::int64_t>(content.size()));
  return r->Commit();
}

TEST_F(ReplacementTest, TakesThePlaceOfWhateverStandsThere) {
  const fs::path outsideFile = outside() / "file";
  const fs::path missing = outside() / "missing";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // puts something at the path
    mode_t wantMode;
  } cases[] = {
      {"nothing", [](const fs::path&) {}, 0666 & ~testUmask},
      // Bits that the mask would take away stay.
      {"a longer file",
       [](const fs::path& p) {
         // Twice the new content, 400000 bytes, so that writing over the old file in place would
         // leave a tail.
         Write(p, sampleContent + sampleContent);
         fs::permissions(p, fs::perms(0604));
       },
       0604},
      {"a link to a file outside", [&](const fs::path& p) { fs::create_symlink(outsideFile, p); },
       0666 & ~testUmask},
      {"a dangling link", [&](const fs::path& p) { fs::create_symlink(missing, p); },
       0666 & ~testUmask},
      {"a link to a folder outside", [&](const fs::path& p) { fs::create_symlink(outside(), p); },
       0666 & ~testUmask},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       0666 & ~testUmask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the regular file that the preceding case committed. Each case also resets the outside
    // file, so a change to it can be laid to that case.
    fs::remove(target());
    Write(outsideFile, "outside");
    fs::permissions(outsideFile, fs::perms(0600));
    c.make(target());
    // symlink_status does not follow links, so a link counts as a link here, dangling or not.
    const fs::file_status before = fs::symlink_status(target());

    auto [r, err] = Replacement::Begin(target().string(), 0666);
    ASSERT_FALSE(err) << err.Text();
    // For the FIFO, this would block if the bytes went to the path itself, as nobody reads from
    // it.
    EXPECT_FALSE(r->Write(asBytes(sampleContent)).err);
    EXPECT_EQ(fs::symlink_status(target()).type(), before.type()) << "replaced before Commit";
    ASSERT_FALSE(r->Commit()) << "commit";

    // The rename puts a regular file in place of the link or FIFO itself; where a link pointed is
    // checked below.
    ASSERT_EQ(fs::symlink_status(target()).type(), fs::file_type::regular);
    EXPECT_EQ(Read(target()), sampleContent);
    EXPECT_EQ(ModeOf(target()), c.wantMode) << std::oct << ModeOf(target());
    EXPECT_EQ(Names(folder()), std::set<std::string>{"7.2"});
    EXPECT_EQ(Names(outside()), std::set<std::string>{"file"});
    EXPECT_EQ(Read(outsideFile), "outside");
    EXPECT_EQ(ModeOf(outsideFile), 0600u);
  }
}

TEST_F(ReplacementTest, NewFileIsHiddenBesideThePathUntilCommit) {
  Write(target(), "earlier");
  auto [a, err] = Replacement::Begin(target().string(), 0666);
  ASSERT_FALSE(err) << err.Text();
  auto [b, berr] = Replacement::Begin(target().string(), 0666);
  ASSERT_FALSE(berr) << berr.Text();

  std::set<std::string> names = Names(folder());
  // The earlier file and one new file for each of the two replacements, whose random names keep
  // them apart.
  ASSERT_EQ(names.size(), 3u);
  names.erase("7.2");
  for (const std::string& name : names) {
    EXPECT_TRUE(name.starts_with(".7.2.") && name.ends_with(".tmp")) << name;
  }
  EXPECT_FALSE(a->Write(asBytes("first")).err);
  EXPECT_FALSE(b->Write(asBytes("second")).err);
  EXPECT_EQ(Read(target()), "earlier");
  // The second to begin commits first. The order of the commits decides, so the content of a
  // stands at the end.
  EXPECT_FALSE(b->Commit());
  EXPECT_EQ(Read(target()), "second");
  EXPECT_FALSE(a->Commit());
  EXPECT_EQ(Read(target()), "first");
  EXPECT_EQ(Names(folder()), std::set<std::string>{"7.2"});
}

TEST_F(ReplacementTest, PathWithoutFolderGetsItsNewFileInTheWorkingDirectory) {
  const fs::path saved = fs::current_path();
  fs::current_path(folder());
  // With no slash in the path, rfind gives npos, and adding 1 wraps to 0: the folder part is empty
  // and the new file is named ".7.2.<16 hex digits>.tmp".
  const Error err = replaceWith("7.2", "here");
  // The working directory is shared by the whole process, so it is put back before the checks and
  // later tests.
  fs::current_path(saved);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(Read(target()), "here");
  EXPECT_EQ(Names(folder()), std::set<std::string>{"7.2"});
}

TEST_F(ReplacementTest, FailureLeavesTheEarlierFileAndNoNewOne) {
  const std::string path = target().string();
  struct Case {
    const char* name;
    // Tries to replace the path with sampleContent; gives the error.
    std::function<Error()> replace;
    std::string want;
  } cases[] = {
      {"write fails",
       [&] {
         // Far less than the 200000 bytes to be written, so the write cannot finish and reports
         // EFBIG. replaceWith then returns without a Commit.
         FileSizeLimit limit(4096);
         return replaceWith(path, sampleContent);
       },
       "write " + path + ": file too large"},
      // Dropped after a write, as a caller does on any failure of its own.
      {"never committed",
       [&] {
         auto [r, err] = Replacement::Begin(path, 0666);
         // r goes out of scope on return, so its destructor is what cleans up. The write itself
         // succeeds, which is why no error text is wanted.
         return err ? err : r->Write(asBytes(sampleContent)).err;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same earlier content, whatever the one before it did.
    Write(target(), "earlier");
    fs::permissions(target(), fs::perms(0640));
    EXPECT_EQ(c.replace().Text(), c.want);
    EXPECT_EQ(Read(target()), "earlier");
    EXPECT_EQ(ModeOf(target()), 0640u);
    EXPECT_EQ(Names(folder()), std::set<std::string>{"7.2"});
  }
}

TEST_F(ReplacementTest, FailedRenameRemovesTheNewFile) {
  auto [r, err] = Replacement::Begin(target().string(), 0666);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(r->Write(asBytes(sampleContent)).err);
  // Begin would refuse a folder at the path, so it is put there afterwards. The close then
  // succeeds and the rename is the step that fails.
  fs::create_directory(target());
  Write(target() / "inside", "x");
  EXPECT_EQ(r->Commit().Text(), "rename " + target().string() + ": is a directory");
  EXPECT_EQ(Names(folder()), std::set<std::string>{"7.2"});
  EXPECT_EQ(Names(target()), std::set<std::string>{"inside"});
  // The first Commit already closed the file, so a second one fails at the close. By then no new
  // file is left to remove.
  EXPECT_EQ(r->Commit().Text(), "close " + target().string() + ": bad file descriptor");
}

TEST_F(ReplacementTest, BeginFailsWithoutCreatingAnything) {
  const fs::path sub = folder() / "sub";
  fs::create_directory(sub);
  Write(sub / "inside", "x");
  // The cases fail at different steps. A folder is refused by its type, and a file in place of the
  // folder fails the first lstat with ENOTDIR. A missing folder passes that lstat, as ENOENT means
  // nothing stands there, and fails when the new file is opened; the error still names the path.
  struct Case {
    const char* name;
    fs::path path;
    std::string want;
  } cases[] = {
      {"a folder stands there", sub, "open " + sub.string() + ": is a directory"},
      {"no such folder", folder() / "no" / "7.2",
       "open " + (folder() / "no" / "7.2").string() + ": no such file or directory"},
      {"a file in place of the folder", sub / "inside" / "7.2",
       "open " + (sub / "inside" / "7.2").string() + ": not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [r, err] = Replacement::Begin(c.path.string(), 0666);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(Names(folder()), std::set<std::string>{"sub"});
    EXPECT_EQ(Names(sub), std::set<std::string>{"inside"});
  }
}

TEST_F(ReplacementTest, ConcurrentReplacementsLeaveOneWholeFile) {
  constexpr int threadCount = 10;
  std::vector<std::string> contents;
  // The number in front makes each content different, so the outcome can be matched to one thread.
  for (int i = 0; i < threadCount; ++i) contents.push_back(std::to_string(i) + sampleContent);
  // Sized before the threads start: each assigns only its own element and the vector never grows,
  // so no lock is needed.
  std::vector<Error> errs(threadCount);
  {
    // The jthreads join when the vector is destroyed at the end of this block, so errs and the
    // file are read after all have finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < threadCount; ++i) {
      threads.emplace_back([&, i] { errs[i] = replaceWith(target(), contents[i]); });
    }
  }
  for (const Error& err : errs) EXPECT_FALSE(err) << err.Text();
  const std::string got = Read(target());
  // Which thread renames last is left open, so any one of the contents will do, provided it is
  // complete.
  EXPECT_NE(std::find(contents.begin(), contents.end(), got), contents.end())
      << got.size() << " bytes, not one of the contents";
  EXPECT_EQ(Names(folder()), std::set<std::string>{"7.2"});
}

// Every file opened in a folder, as it is opened: fanotify holds each opener
// until the watch has looked at the file, so what it sees of a new file is
// what the file was created with, before any later change. Needs root.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& folder) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fd_ < 0) {
      ADD_FAILURE() << "fanotify_init: " << SystemErrorText(errno);
      return;
    }
    if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                        folder.c_str()) < 0 ||
        ::pipe2(stop_, O_CLOEXEC) < 0) {
      ADD_FAILURE() << "watching " << folder << ": " << SystemErrorText(errno);
      return;
    }
    thread_ = std::jthread([this] { run(); });
  }
  ~OpenWatch() {
    (void)Stop();
    for (int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Stops watching. The permission bits of each file opened, by name, as
  // its first open saw them.
  std::map<std::string, mode_t> Stop() {
    if (thread_.joinable()) {
      EXPECT_EQ(::write(stop_[1], "x", 1), 1);
      thread_.join();
    }
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void run() {
    alignas(fanotify_event_metadata) char buf[4096];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(m, n);
           m = FAN_EVENT_NEXT(m, n)) {
        if (m->fd < 0) continue;
        record(m->fd);
        const fanotify_response allow{m->fd, FAN_ALLOW};
        EXPECT_EQ(::write(fd_, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
        ::close(m->fd);
      }
    }
  }
  void record(int fd) {
    struct stat st {};
    std::error_code ec;
    const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec || ::fstat(fd, &st) < 0) return;
    std::lock_guard lock(mu_);
    seen_.emplace(path.filename().string(), st.st_mode & 07777);
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::mutex mu_;
  std::map<std::string, mode_t> seen_;
  std::jthread thread_;
};

// Another user who opens the new file at any moment while it is written
// finds no more permission than the file keeps.
TEST_F(ReplacementTest, NewFileNeverHasMoreThanItKeeps) {
  if (!platform::testkit::RunsAsRoot()) GTEST_SKIP() << "watching every open needs root";
  struct Case {
    const char* name;
    std::optional<mode_t> standing;  // the mode of the file that stands there
    mode_t keeps;
  } cases[] = {
      {"a private file", 0600, 0600},
      {"a file its group reads", 0640, 0640},
      {"a file only its group reads", 0040, 0040},
      {"a read-only file", 0444, 0444},
      {"nothing", std::nullopt, 0666 & ~testUmask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target());
    if (c.standing) {
      Write(target(), "earlier");
      fs::permissions(target(), fs::perms(*c.standing));
    }
    std::map<std::string, mode_t> seen;
    {
      OpenWatch watch(folder());
      auto [r, err] = Replacement::Begin(target().string(), 0666);
      ASSERT_FALSE(err) << err.Text();
      EXPECT_FALSE(r->Write(asBytes(sampleContent)).err);
      seen = watch.Stop();
      ASSERT_FALSE(r->Commit());
    }
    std::erase_if(seen, [](const auto& entry) { return !entry.first.starts_with("."); });
    ASSERT_EQ(seen.size(), 1u) << "one new file opened";
    EXPECT_EQ(seen.begin()->second & ~c.keeps, 0u)
        << std::oct << "created " << seen.begin()->second << ", keeps " << c.keeps;
    EXPECT_EQ(ModeOf(target()), c.keeps) << std::oct << ModeOf(target());
    EXPECT_EQ(Read(target()), sampleContent);
  }
}

// Root hands the new file to the owner and group of the one it replaces,
// with its bits (set-group-ID included, which a change of owner clears).
TEST_F(ReplacementTest, KeepsOwnerAndGroupOfTheFileItReplaces) {
  if (!platform::testkit::RunsAsRoot()) GTEST_SKIP() << "giving a file to another user needs root";
  constexpr unsigned other = platform::testkit::UnprivilegedId;
  for (mode_t mode : {0640, 02640}) {
    SCOPED_TRACE(mode);
    Write(target(), "earlier");
    ASSERT_EQ(::chown(target().c_str(), other, other), 0);
    ASSERT_EQ(::chmod(target().c_str(), mode), 0);
    ASSERT_FALSE(replaceWith(target(), sampleContent));
    struct stat st {};
    ASSERT_EQ(::stat(target().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other);
    EXPECT_EQ(st.st_gid, other);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(Read(target()), sampleContent);
  }
}

// Names a killed run left, or that another process holds, are passed over:
// the next free one is taken, and what stands at a taken name (a link out
// of the folder, a file) is never opened.
TEST_F(ReplacementTest, PassesOverTakenNames) {
  const fs::path outsideFile = outside() / "file";
  Write(outsideFile, "outside");
  auto [first, err] = Replacement::Begin(target().string(), 0666);
  ASSERT_FALSE(err) << err.Text();
  std::set<std::string> names = Names(folder());
  ASSERT_EQ(names.size(), 1u);
  const std::string firstName = *names.begin();
  ASSERT_TRUE(firstName.starts_with(".7.2.") && firstName.ends_with(".tmp")) << firstName;
  const std::uint64_t number = std::stoull(firstName.substr(5, 16), nullptr, 16);
  auto nameOf = [](std::uint64_t n) { return fmt::format(".7.2.{:016x}.tmp", n); };
  fs::create_symlink(outsideFile, folder() / nameOf(number + 1));
  Write(folder() / nameOf(number + 2), "left");

  EXPECT_FALSE(replaceWith(target(), "second"));
  EXPECT_EQ(Read(target()), "second");
  EXPECT_EQ(Read(outsideFile), "outside");
  EXPECT_EQ(Read(folder() / nameOf(number + 2)), "left");
  EXPECT_EQ(Names(folder()),
            (std::set<std::string>{"7.2", firstName, nameOf(number + 1), nameOf(number + 2)}));
  EXPECT_FALSE(first->Commit());
  EXPECT_EQ(Read(target()), "");
}

}  // namespace
}  // namespace platform::io
