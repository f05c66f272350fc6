/*
 * Checks File against real files in a scratch folder, and BufferedWriter on top of a
 * RecordingWriter whose recorded writes and scripted results stand for the stream below. Error
 * texts are compared in full, so the wording of operation, name and reason is fixed here.
 */
#include "platform/io/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/io/testkit/recording_writer.h"
#include "platform/testkit/scratch_dir.h"

namespace platform::io {
namespace {

namespace fs = std::filesystem;
using testkit::RecordingWriter;
using testkit::WriteStep;

// The span points into s and copies nothing, so the text must outlive its use.
std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class FileTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, which would otherwise build its paths on an empty
  // folder name and touch the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Declared before dir_, whose initialiser calls path() on it; members are initialised in this
  // order.
  platform::testkit::ScratchDir scratch_{"file_test"};
  fs::path dir_ = scratch_.path();
};

TEST_F(FileTest, WritesTruncatesAndKeepsPermissions) {
  const std::string path = (dir_ / "f").string();
  // The temporary stream closes at the end of the statement, so the content is in the file before
  // it is opened again.
  std::ofstream(path) << "a much longer earlier content";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The 0666 applies only to a file that open creates, so the existing 0640 must survive. Without
  // O_TRUNC, "new" would overwrite three bytes and leave the rest of the longer text.
  auto [f, err] = File::Open(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
  ASSERT_FALSE(err) << err.Text();
  auto [n, werr] = f->Write(asBytes("new"));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(werr);
  EXPECT_FALSE(f->Close());
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(f->Close().Text(), "close " + path + ": bad file descriptor");
  EXPECT_EQ(f->Write(asBytes("x")).err.Text(), "write " + path + ": bad file descriptor");
}

TEST_F(FileTest, ErrorsNameOperationPathAndReason) {
  const std::string missing = (dir_ / "no" / "f").string();
  // O_CREAT creates the file but not the folder "no" above it, hence ENOENT.
  auto [f, err] = File::Open(missing, O_RDWR | O_CREAT | O_TRUNC, 0666);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(err.Text(), "open " + missing + ": no such file or directory");

  auto [full, ferr] = File::Open("/dev/full", O_RDWR | O_TRUNC, 0666);
  ASSERT_FALSE(ferr) << ferr.Text();
  EXPECT_EQ(full->Write(asBytes("x")).err.Text(), "write /dev/full: no space left on device");
}

TEST_F(FileTest, ReadsToTheEndAndStatsTheOpenFile) {
  const std::string path = (dir_ / "r").string();
  std::ofstream(path) << "hello";
  // The permission bits are unused, as the flags create no file.
  auto [f, err] = File::Open(path, O_RDONLY, 0);
  ASSERT_FALSE(err) << err.Text();
  auto [st, serr] = f->Stat();
  ASSERT_FALSE(serr) << serr.Text();
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 5);

  std::uint8_t buf[3];
  auto [n1, err1] = f->Read(buf);
  EXPECT_EQ(n1, 3);
  EXPECT_FALSE(err1);
  EXPECT_EQ(std::string(buf, buf + 3), "hel");
  // Five bytes through a buffer of three come as 3, then 2, then 0. The short second read carries
  // no error; the end is reported only by the read after it.
  auto [n2, err2] = f->Read(buf);
  EXPECT_EQ(n2, 2);
  EXPECT_FALSE(err2);
  EXPECT_EQ(std::string(buf, buf + 2), "lo");
  auto [n3, err3] = f->Read(buf);
  EXPECT_EQ(n3, 0);
  EXPECT_EQ(err3, ErrEndOfStream);
  EXPECT_FALSE(f->Close());
  EXPECT_EQ(f->Read(buf).err.Text(), "read " + path + ": bad file descriptor");
  EXPECT_EQ(f->Stat().err.Text(), "stat " + path + ": bad file descriptor");
}

TEST_F(FileTest, ReadOfAFolderNamesPathAndReason) {
  // Opening a folder read-only succeeds on Linux; the refusal comes with the read.
  auto [f, err] = File::Open(dir_.string(), O_RDONLY, 0);
  ASSERT_FALSE(err) << err.Text();
  std::uint8_t buf[4];
  auto [n, rerr] = f->Read(buf);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(rerr.Text(), "read " + dir_.string() + ": is a directory");
  EXPECT_TRUE(S_ISDIR(f->Stat().value.st_mode));
}

TEST(BufferedWriterTest, GathersWritesIntoBufferSizedPieces) {
  RecordingWriter under;
  BufferedWriter w(under, 8);
  // "abc" and "defgh" fill the 8 bytes exactly and stay put until "ij" needs room. The last piece
  // then adds "klmnop" to "ij", which goes out as the second write, and leaves "qrstu" for Flush.
  for (std::string_view piece : {"abc", "defgh", "ij", "klmnopqrstu"}) {
    auto [n, err] = w.Write(asBytes(piece));
    EXPECT_EQ(n, static_cast<std::int64_t>(piece.size()));
    EXPECT_FALSE(err);
  }
  EXPECT_EQ(under.Writes(), (std::vector<std::string>{"abcdefgh", "ijklmnop"}));
  EXPECT_FALSE(w.Flush());
  EXPECT_FALSE(w.Flush());  // nothing left: no empty write
  EXPECT_EQ(under.Writes(), (std::vector<std::string>{"abcdefgh", "ijklmnop", "qrstu"}));
}

TEST(BufferedWriterTest, FailureSticks) {
  const Error broken = NewError("broken");
  struct Case {
    const char* name;
    WriteStep step;
    Error want;
  } cases[] = {
      {"error", {.count = 0, .err = broken}, broken},
      {"short count without error", {.count = 3, .err = {}}, ErrShortWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter under({c.step});
    BufferedWriter w(under, 4);
    // Four bytes fit exactly, so this succeeds without calling the writer below, whose failure is
    // still to come.
    EXPECT_FALSE(w.Write(asBytes("abcd")).err);
    auto [n, err] = w.Write(asBytes("ef"));  // needs room: hands over "abcd", which fails
    EXPECT_EQ(n, 0);
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(w.Write(asBytes("g")).err, c.want);
    EXPECT_EQ(w.Flush(), c.want);
    // Once failed, the later Write and Flush return the kept error without trying the writer
    // again, which could send bytes twice.
    EXPECT_EQ(under.Calls(), 1u);
  }
}

}  // namespace
}  // namespace platform::io
