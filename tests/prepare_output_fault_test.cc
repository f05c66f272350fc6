// End-to-end tests of prepare when its output fails it: series files on a
// full device or in folders it may not write, a run killed while it writes
// a long series, standard output whose reader goes away, and standard
// descriptors closed at the start.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "platform/error.h"
#include "platform/testkit/process.h"
#include "tests/testkit/prepare_fault_fixture.h"
#include "tests/testkit/prepare_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::testkit::Child;
using platform::testkit::OnTmpfs;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using platform::testkit::RunChild;
using platform::testkit::Unprivileged;
using platform::testkit::WithResourceLimit;
using platform::testkit::WriteFile;
using tests::testkit::AddEntry;
using tests::testkit::AddMetric;
using tests::testkit::BigMeasureCount;
using tests::testkit::BigMetric;
using tests::testkit::CounterValue;
using tests::testkit::CreateSchema;
using tests::testkit::ExpectStdout;
using tests::testkit::Exports;
using tests::testkit::Generated;
using tests::testkit::LogEntries;
using tests::testkit::MeasuresLock;
using tests::testkit::Metrics;
using tests::testkit::PrepareFaultTest;
using tests::testkit::Series;
using tests::testkit::SeriesBytes;
using tests::testkit::SmallOnes;
using tests::testkit::TestDatabase;
using tests::testkit::WavyWithinFifteen;
using namespace std::chrono_literals;

// What a run finds in cumulative/ on a tmpfs that an earlier file of metric
// 61 has filled but for two pages: too little for either new series, which
// fail part way, while the earlier file stays as it was.
TEST_F(PrepareFaultTest, SeriesFileOnFullDevice) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Series counter = Generated(3000, CounterValue), wavy = Generated(1000, WavyWithinFifteen);
  AddMetric(db, 61, {2, 1}, counter);
  AddMetric(db, 62, {2, 5}, counter);
  AddMetric(db, 63, {0, 8}, wavy);
  const fs::path seed = root() / "seed";
  fs::create_directory(seed);
  const std::string earlier = SeriesBytes(Generated(2000, CounterValue));
  WriteFile(seed / "61.2", earlier);
  fs::permissions(seed / "61.2", fs::perms(0640));
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t size = (earlier.size() + page - 1) / page * page + 2 * page;
  ASSERT_LT(size, counter.size() * 12) << "room for a whole series";
  Exports want;
  want.Add(63, 0, false, wavy);

  const Outcome o = RunChild(OnTmpfs(PrepareCommand(db.DSN()), "cumulative", size, seed));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(LogEntries(o.err),
            (std::multiset<std::string>{"write cumulative/61.2: no space left on device",
                                        "write cumulative/62.2: no space left on device"}));
  ExpectStdout(o.out, 3, want.Lines());
  auto cumulative = Files("cumulative");
  EXPECT_TRUE(cumulative["61.2"] == earlier)
      << "the earlier file changed: " << cumulative["61.2"].size() << " bytes";
  cumulative.erase("61.2");
  for (const auto& [name, bytes] : cumulative) ADD_FAILURE() << "cumulative/" << name << " left";
  EXPECT_EQ(fs::status(work() / "cumulative" / "61.2").permissions(), fs::perms(0640));
  fs::remove(work() / "cumulative" / "61.2");
  ExpectFiles(want);
}

// What a run left that is no series file: the files of each folder whose
// name begins with a dot, by path under work().
std::map<std::string, std::string> leftovers(const std::map<std::string, std::string>& cumulative,
                                             const std::map<std::string, std::string>& instant) {
  std::map<std::string, std::string> left;
  for (const auto& [folder, files] : {std::pair{"cumulative", &cumulative}, {"instant", &instant}}) {
    for (const auto& [name, bytes] : *files) {
      if (name.starts_with(".")) left[fmt::format("{}/{}", folder, name)] = bytes;
    }
  }
  return left;
}

// A run killed while it writes a long series leaves the earlier file of
// that series as it was; a later run replaces it and leaves alone what the
// killed one left, and the folder's other files. The kill comes from a
// limit on file size, past the first MiB of the long series, whatever the
// pace of the run; the small series are far below it.
TEST_F(PrepareFaultTest, TerminatedDuringALongSeries) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  Metrics m;
  m.AddBig(db, BigMetric, BigMeasureCount);  // instant/1.2, alone in instant/
  for (std::int64_t id : {2, 4, 6}) m.AddSmall(db, id);
  ASSERT_FALSE(HasFailure());
  const fs::path series = work() / "instant" / "1.2";
  const std::string earlier = SeriesBytes(Generated(2400, WavyWithinFifteen));
  WriteFile(series, earlier);
  fs::permissions(series, fs::perms(0640));
  WriteFile(work() / "instant" / "notes", "not a series");
  const std::string whole = SeriesBytes(Generated(BigMeasureCount, [](int i) { return i * 0.25; }));
  constexpr std::size_t limit = 1 << 20;
  ASSERT_LT(limit, whole.size());

  {
    Child child(WithResourceLimit(PrepareCommand(db.DSN()), "fsize", limit));
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(60s), -1);
    EXPECT_EQ(child.TermSignal(), SIGXFSZ) << ReadFile(root() / "stdout")
                                           << ReadFile(root() / "stderr");
  }
  EXPECT_TRUE(ReadFile(series) == earlier)
      << "instant/1.2 changed: " << ReadFile(series).size() << " bytes";
  EXPECT_EQ(fs::status(series).permissions(), fs::perms(0640));
  std::map<std::string, std::string> instant = Files("instant");
  EXPECT_EQ(instant["notes"], "not a series");
  for (const auto& [name, bytes] : instant) {
    EXPECT_TRUE(name == "1.2" || name == "notes" || name.starts_with("."))
        << name << " looks like a series file";
  }
  const std::map<std::string, std::string> left = leftovers(Files("cumulative"), instant);
  // The long series as far as the limit, in a file of its own.
  EXPECT_EQ(std::count_if(left.begin(), left.end(),
                          [&](const auto& file) {
                            return file.first.starts_with("instant/") &&
                                   file.second == whole.substr(0, limit);
                          }),
            1)
      << left.size() << " files left";

  const Outcome o = Prepare(db.DSN());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(ReadFile(series) == whole) << ReadFile(series).size() << " bytes of " << whole.size();
  EXPECT_EQ(fs::status(series).permissions(), fs::perms(0640));
  for (const auto& [path, bytes] : left) {
    EXPECT_TRUE(ReadFile(work() / path) == bytes) << path << " changed by the second run";
    fs::remove(work() / path);
  }
  fs::remove(work() / "instant" / "notes");
  ExpectStdout(o.out, m.Size(), m.Of(m.Ids()).Lines());
  ExpectFiles(m.Of(m.Ids()));
}

// Folders that prepare may not write into; root, whom permission bits do
// not stop, runs it as an unprivileged user.
class PrepareReadOnlyTest : public PrepareFaultTest,
                            public ::testing::WithParamInterface<std::set<std::string>> {};

TEST_P(PrepareReadOnlyTest, EachMetricOfTheFolderFailsToOpen) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = SmallOnes(db, 31, 36);
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(OpenToUnprivileged());
  for (const std::string& folder : GetParam()) fs::permissions(work() / folder, fs::perms(0555));

  const Outcome o = RunChild(Unprivileged(PrepareCommand(db.DSN())));
  const auto folderOf = [](std::int64_t id) { return id % 2 == 0 ? "cumulative" : "instant"; };
  const std::set<std::int64_t> failed = ExpectWrittenOrFailedWith(o, m, [&](std::int64_t id) {
    return fmt::format("open {}/{}.2: permission denied", folderOf(id), id);
  });
  std::set<std::int64_t> want;
  for (std::int64_t id : m.Ids()) {
    if (GetParam().count(folderOf(id))) want.insert(id);
  }
  EXPECT_EQ(failed, want);
}

INSTANTIATE_TEST_SUITE_P(Prepare, PrepareReadOnlyTest,
                         ::testing::Values(std::set<std::string>{"cumulative"},
                                           std::set<std::string>{"instant"},
                                           std::set<std::string>{"cumulative", "instant"}),
                         [](const auto& info) {
                           std::string name;
                           for (const std::string& f : info.param)
                             name += f == "cumulative" ? "Cumulative" : "Instant";
                           return name;
                         });

// Standard output a pipe whose reader goes away while every worker waits:
// each line after that fails to be written, which must neither end prepare
// (SIGPIPE) nor keep a series file from being written.
TEST_F(PrepareFaultTest, ReaderOfStandardOutputGone) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = SmallOnes(db, 1, 14);
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());
  const fs::path pipe = root() / "stdout.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << platform::SystemErrorText(errno);
  // Open first, so that the child's open for writing does not wait.
  int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << platform::SystemErrorText(errno);

  platform::testkit::Command command = PrepareCommand(db.DSN());
  command.out = pipe;
  Child child(command);
  const bool waiting = AllWaiting(child, db);
  ::close(reader);
  ASSERT_TRUE(waiting);
  lock.Release();
  const Outcome o = Finish(child);

  EXPECT_EQ(child.TermSignal(), 0);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectFiles(m.Of(m.Ids()));
}

// Standard descriptors closed at the start. Nothing that prepare opens may
// take their numbers, or its output lines and log entries would go into
// series files and out on its connections to the server. Seen while every
// worker holds a connection and a task, and in what the whole run leaves.
class PrepareClosedDescriptorsTest : public PrepareFaultTest,
                                     public ::testing::WithParamInterface<std::set<int>> {};

TEST_P(PrepareClosedDescriptorsTest, NothingLandsOnThem) {
  const std::set<int>& closed = GetParam();
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  CreateSchema(db);
  const Metrics m = SmallOnes(db, 1, 24);
  // Second entries skipped for their digits: log entries while workers write.
  const std::set<std::int64_t> skipped{12, 18};
  for (std::int64_t id : skipped) AddEntry(db, id, {300, 8});
  MeasuresLock lock(db);
  ASSERT_FALSE(HasFailure());

  platform::testkit::Command command = PrepareCommand(db.DSN());
  command.closed = closed;
  Child child(command);
  ASSERT_TRUE(AllWaiting(child, db));
  for (int fd : closed) {
    const fs::path link = fmt::format("/proc/{}/fd/{}", child.Pid(), fd);
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(link, ec), "/dev/null") << "fd " << fd << " " << ec.message();
  }
  lock.Release();
  const Outcome o = Finish(child);

  EXPECT_EQ(o.status, 0);
  const Exports want = m.Of(m.Ids());
  if (!closed.count(1)) ExpectStdout(o.out, m.Size() + skipped.size(), want.Lines());
  if (!closed.count(2)) {
    std::multiset<std::string> entries;
    for (std::int64_t id : skipped) {
      entries.insert(fmt::format("metric {}: fracDigits 300 outside 0 to 255; skipped", id));
    }
    EXPECT_EQ(LogEntries(o.err), entries);
  }
  ExpectFiles(want);
}

INSTANTIATE_TEST_SUITE_P(Prepare, PrepareClosedDescriptorsTest,
                         ::testing::Values(std::set<int>{0}, std::set<int>{1}, std::set<int>{2},
                                           std::set<int>{0, 1, 2}),
                         [](const auto& info) {
                           std::string name = "Closed";
                           for (int fd : info.param) name += std::to_string(fd);
                           return name;
                         });

}  // namespace
