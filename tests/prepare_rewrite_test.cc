// End-to-end tests of what prepare keeps of series files that an operator
// set up before a run: their owner and group when root runs it, a refusal
// for a file it may not write, and a rewrite in place where no new file can
// stand beside the old one. The part that must not be root runs as another
// user (nobody) through setpriv.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/error.h"
#include "tests/testkit/prepare_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using platform::testkit::RunChild;
using platform::testkit::RunsAsRoot;
using platform::testkit::Unprivileged;
using platform::testkit::UnprivilegedId;
using platform::testkit::WriteFile;
using tests::testkit::AddMetric;
using tests::testkit::CreateSchema;
using tests::testkit::ExpectStdout;
using tests::testkit::Exports;
using tests::testkit::Generated;
using tests::testkit::LogEntries;
using tests::testkit::PrepareTest;
using tests::testkit::Series;
using tests::testkit::SeriesBytes;
using tests::testkit::TestDatabase;

constexpr uid_t rootId = 0;
constexpr uid_t nobody = UnprivilegedId;

double rising(int i) { return 0.5 + 0.1 * i; }

// What a file is and holds.
struct FileState {
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
  std::string bytes;
};

FileState stateOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path << ": " << platform::SystemErrorText(errno);
  return {st.st_ino, st.st_uid, st.st_gid, st.st_mode & 07777, ReadFile(path)};
}

// The file at path is still the one before describes, with its owner,
// group and bits, and holds bytes.
void expectSameFile(const fs::path& path, const FileState& before, const std::string& bytes) {
  SCOPED_TRACE(path);
  const FileState after = stateOf(path);
  EXPECT_EQ(after.inode, before.inode) << "not the same file";
  EXPECT_TRUE(after.bytes == bytes) << after.bytes.size() << " bytes, want " << bytes.size();
  EXPECT_EQ(after.owner, before.owner);
  EXPECT_EQ(after.group, before.group);
  EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode;
}

// Root makes the two folders, whose owner and mode the test then sets, and
// lets every user reach them.
class PrepareRewriteTest : public PrepareTest {
 protected:
  void SetUp() override {
    PrepareTest::SetUp();
    if (!RunsAsRoot()) GTEST_SKIP() << "files of other users can only be set up by root";
    fs::permissions(root(), fs::perms(0755));
    fs::permissions(work(), fs::perms(0755));
    ASSERT_TRUE(db_.Ok());
    CreateSchema(db_);
  }

  // A series file that stands before the run, of owner (user and group of
  // that number) with mode.
  FileState Stand(const std::string& path, uid_t owner, mode_t mode) const {
    const fs::path p = work() / path;
    WriteFile(p, SeriesBytes(earlier_));
    EXPECT_EQ(::chown(p.c_str(), owner, owner), 0) << platform::SystemErrorText(errno);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0) << platform::SystemErrorText(errno);
    return stateOf(p);
  }
  void Folder(const std::string& folder, uid_t owner, mode_t mode) const {
    const fs::path p = work() / folder;
    ASSERT_EQ(::chown(p.c_str(), owner, owner), 0) << platform::SystemErrorText(errno);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0) << platform::SystemErrorText(errno);
  }
  // The folder's entries after the run: no new file left behind.
  std::set<std::string> Names(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& [name, bytes] : Files(folder)) names.insert(name);
    return names;
  }

  TestDatabase db_;
  const Series earlier_ = Generated(1500, rising, 1600000000);
  const Series fresh_ = Generated(1000, rising);
  const std::string freshBytes_ = SeriesBytes(fresh_);
};

// A root run over files that a service user owns: each new file is the
// service's again, with the bits it had, so the service can still read it.
TEST_F(PrepareRewriteTest, RootKeepsOwnerAndGroupOfEachFile) {
  AddMetric(db_, 91, {2, 1}, fresh_);
  AddMetric(db_, 92, {2, 8}, fresh_);
  AddMetric(db_, 93, {2, 8}, fresh_);
  const FileState before91 = Stand("cumulative/91.2", nobody, 0640);
  const FileState before92 = Stand("instant/92.2", nobody, 0600);
  Exports want;
  for (std::int64_t id : {93, 92}) want.Add(id, 2, false, fresh_);
  want.Add(91, 2, true, fresh_);

  const Outcome o = Prepare(db_.DSN(), 022);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectStdout(o.out, 3, want.Lines());
  ExpectFiles(want);
  for (const auto& [path, before] : {std::pair{"cumulative/91.2", before91},
                                     std::pair{"instant/92.2", before92}}) {
    SCOPED_TRACE(path);
    const FileState after = stateOf(work() / path);
    EXPECT_NE(after.inode, before.inode) << "not replaced";
    EXPECT_EQ(after.owner, nobody);
    EXPECT_EQ(after.group, nobody);
    EXPECT_EQ(after.mode, before.mode) << std::oct << after.mode;
  }
  const FileState made = stateOf(work() / "instant/93.2");
  EXPECT_EQ(made.owner, rootId);
  EXPECT_EQ(made.mode, 0644u) << std::oct << made.mode;
}

// A run as nobody over files it may not write, in folders it may write: as
// a write into each would be, the run is refused and the file untouched,
// while its own writable file is replaced.
TEST_F(PrepareRewriteTest, FileTheUserMayNotWriteIsRefusedAndUntouched) {
  Folder("cumulative", nobody, 0755);
  Folder("instant", nobody, 0755);
  AddMetric(db_, 94, {2, 1}, fresh_);
  AddMetric(db_, 95, {2, 8}, fresh_);
  AddMetric(db_, 96, {2, 8}, fresh_);
  const FileState readOnly = Stand("cumulative/94.2", nobody, 0444);
  const FileState othersFile = Stand("instant/95.2", rootId, 0644);
  const FileState ownFile = Stand("instant/96.2", nobody, 0600);

  const Outcome o = RunChild(Unprivileged(PrepareCommand(db_.DSN())));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(LogEntries(o.err), (std::multiset<std::string>{
                                   "open cumulative/94.2: permission denied",
                                   "open instant/95.2: permission denied",
                               }));
  ExpectStdout(o.out, 3, {"96: 1000 measures written"});
  expectSameFile(work() / "cumulative/94.2", readOnly, readOnly.bytes);
  expectSameFile(work() / "instant/95.2", othersFile, othersFile.bytes);
  const FileState replaced = stateOf(work() / "instant/96.2");
  EXPECT_NE(replaced.inode, ownFile.inode);
  EXPECT_TRUE(replaced.bytes == freshBytes_);
  EXPECT_EQ(replaced.mode, 0600u) << std::oct << replaced.mode;
  EXPECT_EQ(Names("cumulative"), (std::set<std::string>{"94.2"}));
  EXPECT_EQ(Names("instant"), (std::set<std::string>{"95.2", "96.2"}));
}

// A run as nobody, a member of the group of a file it may write through that
// group: the new file is nobody's, in the file's group, with its bits.
TEST_F(PrepareRewriteTest, UserKeepsTheGroupItBelongsTo) {
  constexpr gid_t users = 100;
  Folder("instant", nobody, 0755);
  AddMetric(db_, 101, {2, 8}, fresh_);
  const fs::path path = work() / "instant/101.2";
  const FileState before = Stand("instant/101.2", rootId, 0664);
  ASSERT_EQ(::chown(path.c_str(), rootId, users), 0) << platform::SystemErrorText(errno);

  const Outcome o = RunChild(Unprivileged(PrepareCommand(db_.DSN()), {users}));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  ExpectStdout(o.out, 1, {"101: 1000 measures written"});
  const FileState after = stateOf(path);
  EXPECT_NE(after.inode, before.inode) << "not replaced";
  EXPECT_TRUE(after.bytes == freshBytes_);
  EXPECT_EQ(after.owner, nobody);
  EXPECT_EQ(after.group, users);
  EXPECT_EQ(after.mode, 0664u) << std::oct << after.mode;
}

// A run as nobody where no new file can take an old one's place: a folder
// it may not write into, and a sticky folder that anyone may write into,
// holding a file of root that nobody may write but not rename over. Each
// writable file is rewritten in place (the same file, with its owner); a
// metric without a file in the closed folder cannot be written.
TEST_F(PrepareRewriteTest, WritableFileWhereNoNewFileCanStandIsRewrittenInPlace) {
  Folder("cumulative", nobody, 0555);
  Folder("instant", rootId, 01777);
  AddMetric(db_, 97, {2, 1}, fresh_);
  AddMetric(db_, 98, {2, 1}, fresh_);
  AddMetric(db_, 99, {2, 8}, fresh_);
  AddMetric(db_, 100, {2, 8}, fresh_);
  const FileState closedFolder = Stand("cumulative/97.2", nobody, 0640);
  const FileState others = Stand("instant/99.2", rootId, 0666);
  const FileState own = Stand("instant/100.2", nobody, 0644);

  const Outcome o = RunChild(Unprivileged(PrepareCommand(db_.DSN())));
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(LogEntries(o.err),
            (std::multiset<std::string>{"open cumulative/98.2: permission denied"}));
  Exports want;
  want.Add(97, 2, true, fresh_);
  want.Add(99, 2, false, fresh_);
  want.Add(100, 2, false, fresh_);
  ExpectStdout(o.out, 4, want.Lines());
  expectSameFile(work() / "cumulative/97.2", closedFolder, freshBytes_);
  expectSameFile(work() / "instant/99.2", others, freshBytes_);
  // Its own file in the sticky folder is replaced by a rename as anywhere.
  const FileState replaced = stateOf(work() / "instant/100.2");
  EXPECT_NE(replaced.inode, own.inode);
  EXPECT_TRUE(replaced.bytes == freshBytes_);
  EXPECT_EQ(replaced.owner, nobody);
  fs::permissions(work() / "cumulative", fs::perms(0755));
  ExpectFiles(want);
}

}  // namespace
