#include "platform/ini/ini.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ini.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error.h"
#include "platform/testkit/scratch_dir.h"

namespace platform::ini {
namespace {

using namespace std::string_literals;

// A fresh directory per test, removed afterwards.
class IniFileTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running; with an empty dir_, paths built as dir_
  // + "/" + name would point into the root directory.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Binary mode keeps line ends as given. The temporary stream is destroyed at the end of its
  // statement, so the file is flushed and closed before the caller gets the path. Writing the same
  // name again replaces the earlier content.
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Must stay above dir_, whose initialiser reads it: members are built in declaration order.
  platform::testkit::ScratchDir scratch_{"ini_test"};
  std::string dir_ = scratch_.path().string();
};

TEST_F(IniFileTest, LoadsDefaultSectionValue) {
  std::string path = Write("requests.ini", "databaseAddr    = :12345\n");
  auto [file, err] = Load(path);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(file.Has("", "databaseAddr"));
  EXPECT_EQ(file.Get("", "databaseAddr"), ":12345");
}

TEST_F(IniFileTest, LoadsFileWithoutFinalLineFeed) {
  std::string path = Write("a.ini", "databaseAddr = :12345");
  auto [file, err] = Load(path);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "databaseAddr"), ":12345");
}

TEST_F(IniFileTest, LoadsEmptyFile) {
  std::string path = Write("empty.ini", "");
  auto [file, err] = Load(path);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(file.Has("", "anything"));
}

TEST_F(IniFileTest, LoadsLargeFile) {
  // More than one read(2) buffer's worth.
  std::string text;
  // A line takes 12 bytes plus twice the digits of i, 37780 bytes in all, so readFile needs at
  // least ten reads of 4096 bytes and some lines straddle two of them.
  for (int i = 0; i < 2000; ++i)
    text += "key" + std::to_string(i) + " = value" + std::to_string(i) + "\n";
  ASSERT_GT(text.size(), 20000u);
  std::string path = Write("big.ini", text);
  auto [file, err] = Load(path);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "key0"), "value0");
  EXPECT_EQ(file.Get("", "key1234"), "value1234");
  EXPECT_EQ(file.Get("", "key1999"), "value1999");
}

TEST_F(IniFileTest, MissingFileIsAnErrorNamingIt) {
  std::string path = dir_ + "/missing.ini";
  auto [file, err] = Load(path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ini: open " + path + ": no such file or directory");
  EXPECT_FALSE(file.Has("", "x"));
}

TEST_F(IniFileTest, MissingDirectoryIsAnErrorNamingIt) {
  std::string path = dir_ + "/nodir/a.ini";
  auto [file, err] = Load(path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ini: open " + path + ": no such file or directory");
}

// open(2) accepts a directory for reading and the first read(2) fails, which is why the text says
// "read" and not "open".
TEST_F(IniFileTest, DirectoryIsUnreadable) {
  auto [file, err] = Load(dir_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ini: read " + dir_ + ": is a directory");
}

TEST_F(IniFileTest, FileWithoutReadPermissionIsAnError) {
  // Root reads any file, so the load runs in a child that gives root up first.
  // "fast" forks here, so the child uses this test's directory, which the
  // parent removes afterwards (no other thread runs in this binary).
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string path = Write("secret.ini", "a = 1\n");
  // The child must still be able to search the directory once it is no longer root, so that the
  // refusal comes from the file's own mode of 0.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // The group is changed before the user, because a process that has given up root may no longer
  // change its group. Exit code 3 marks a failed switch, so it cannot pass for the expected 0. The
  // brackets around the message let the pattern match it from end to end.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        Error err = Load(path).err;
        std::fprintf(stderr, "[%s]", err.Text().c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^\\[ini: open .*/secret\\.ini: permission denied\\]$");
}

TEST_F(IniFileTest, SyntaxErrorNamesFileAndLine) {
  std::string path = Write("bad.ini", "a = 1\n[broken\nb = 2\n");
  auto [file, err] = Load(path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ini: " + path + ": syntax error on line 2");
}

// Comment and blank lines count, so the line without a delimiter is number 4; the second bad line,
// number 6, must not replace it in the report.
TEST_F(IniFileTest, SyntaxErrorReportsFirstBadLine) {
  std::string path = Write("bad.ini", "; header\n\na = 1\nno delimiter here\nb = 2\nalso bad\n");
  auto [file, err] = Load(path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ini: " + path + ": syntax error on line 4");
}

TEST_F(IniFileTest, SyntaxErrorOnFirstLine) {
  std::string path = Write("bad.ini", "garbage\n");
  auto [file, err] = Load(path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ini: " + path + ": syntax error on line 1");
}

// Two failures with equal text still compare unequal, so comparing Error values does not compare
// their messages.
TEST_F(IniFileTest, ErrorsAreDistinctValues) {
  std::string path = dir_ + "/missing.ini";
  Error a = Load(path).err;
  Error b = Load(path).err;
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a.Text(), b.Text());
  EXPECT_NE(a, b);
}

TEST(IniParseTest, SyntaxErrorUsesGivenName) {
  auto [file, err] = Parse("inline text", "ok = 1\n[unclosed\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ini: inline text: syntax error on line 2");
}

// The s suffix keeps the whole literal; converted from a plain char pointer, the string would end
// before the NUL and Parse would see just "a = 1".
TEST(IniParseTest, NulByteIsAnError) {
  auto [file, err] = Parse("nul.ini", "a = 1\0b = 2\n"s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "ini: nul.ini: contains a NUL byte");
}

TEST(IniParseTest, EmptyText) {
  auto [file, err] = Parse("e", "");
  EXPECT_FALSE(err);
  EXPECT_FALSE(file.Has("", ""));
}

TEST(IniParseTest, OnlyCommentsAndBlankLines) {
  auto [file, err] = Parse("c", "; one\n# two\n\n   \n;three\n");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(file.Has("", "one"));
}

TEST(IniParseTest, DefaultSectionIsNamedEmpty) {
  auto [file, err] = Parse("t", "databaseAddr    = :12345\n[server]\nport = 80\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "databaseAddr"), ":12345");
  EXPECT_FALSE(file.Has("server", "databaseAddr"));
  EXPECT_FALSE(file.Has("", "port"));
  EXPECT_EQ(file.Get("server", "port"), "80");
}

TEST(IniParseTest, Sections) {
  auto [file, err] = Parse("t",
                           "top = 0\n"
                           "[server]\n"
                           "port = 80\n"
                           "host = example\n"
                           "[client]\n"
                           "port = 81\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "top"), "0");
  EXPECT_EQ(file.Get("server", "port"), "80");
  EXPECT_EQ(file.Get("server", "host"), "example");
  EXPECT_EQ(file.Get("client", "port"), "81");
  EXPECT_FALSE(file.Has("client", "host"));
  EXPECT_EQ(file.Get("client", "host"), "");
}

TEST(IniParseTest, MissingSectionOrKeyGivesEmpty) {
  auto [file, err] = Parse("t", "[s]\nk = v\n");
  ASSERT_FALSE(err);
  EXPECT_EQ(file.Get("s", "other"), "");
  EXPECT_EQ(file.Get("nosuch", "k"), "");
  EXPECT_EQ(file.Get("", "k"), "");
  EXPECT_FALSE(file.Has("s", "other"));
  EXPECT_FALSE(file.Has("nosuch", "k"));
  EXPECT_TRUE(file.Has("s", "k"));
}

// A key with nothing after its '=' is stored with an empty value, so Has is true although Get
// gives the same "" as for an absent key.
TEST(IniParseTest, EmptyValueIsPresent) {
  auto [file, err] = Parse("t", "empty =\nalso=   \n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(file.Has("", "empty"));
  EXPECT_EQ(file.Get("", "empty"), "");
  EXPECT_TRUE(file.Has("", "also"));
  EXPECT_EQ(file.Get("", "also"), "");
}

TEST(IniParseTest, TrimsKeysAndValues) {
  auto [file, err] = Parse("t", "key   =   some value   \nx=y\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "key"), "some value");
  EXPECT_EQ(file.Get("", "x"), "y");
}

// The line is split at its first '='; the later ones belong to the value.
TEST(IniParseTest, ValueKeepsLaterEqualsSigns) {
  auto [file, err] = Parse("t", "dsn = user=a password=b\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "dsn"), "user=a password=b");
}

TEST(IniParseTest, KeysAreCaseSensitive) {
  auto [file, err] = Parse("t", "databaseAddr = a\n");
  ASSERT_FALSE(err);
  EXPECT_EQ(file.Get("", "databaseAddr"), "a");
}

TEST(IniParseTest, CommentLines) {
  auto [file, err] = Parse("t",
                           "; semicolon comment\n"
                           "# hash comment\n"
                           "a = 1\n"
                           "[s]\n"
                           "; b = 2\n"
                           "# c = 3\n"
                           "d = 4\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "a"), "1");
  EXPECT_FALSE(file.Has("s", "b"));
  EXPECT_FALSE(file.Has("s", "; b"));
  EXPECT_FALSE(file.Has("s", "c"));
  EXPECT_EQ(file.Get("s", "d"), "4");
}

TEST(IniParseTest, InlineCommentAfterBlank) {
  auto [file, err] = Parse("t", "addr = :12345 ; the port\ntab = x\t; after tab\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "addr"), ":12345");
  EXPECT_EQ(file.Get("", "tab"), "x");
}

TEST(IniParseTest, SemicolonWithoutBlankIsPartOfValue) {
  auto [file, err] = Parse("t", "list = a;b;c\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "list"), "a;b;c");
}

TEST(IniParseTest, InlineCommentAfterSectionHeader) {
  auto [file, err] = Parse("t", "[s] ; the s section\nk = v\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("s", "k"), "v");
}

TEST(IniParseTest, LastDuplicateWins) {
  auto [file, err] = Parse("t", "k = first\nk = second\nk = third\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "k"), "third");
}

// File keys its sections by name, so the second [a] adds to the first instead of starting afresh:
// k is replaced while other survives.
TEST(IniParseTest, LastDuplicateWinsAcrossRepeatedSections) {
  auto [file, err] = Parse("t",
                           "[a]\n"
                           "k = 1\n"
                           "other = keep\n"
                           "[b]\n"
                           "k = b\n"
                           "[a]\n"
                           "k = 2\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("a", "k"), "2");
  EXPECT_EQ(file.Get("a", "other"), "keep");
  EXPECT_EQ(file.Get("b", "k"), "b");
}

TEST(IniParseTest, SameKeyInDifferentSectionsIsSeparate) {
  auto [file, err] = Parse("t", "k = top\n[s]\nk = inner\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "k"), "top");
  EXPECT_EQ(file.Get("s", "k"), "inner");
}

TEST(IniParseTest, IndentedContinuationLineReplacesTheValue) {
  // inih reports a continuation line as one more value of the same key.
  auto [file, err] = Parse("t", "k = first\n  second\nnext = 1\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "k"), "second");
  EXPECT_FALSE(file.Has("", "second"));
  EXPECT_EQ(file.Get("", "next"), "1");
}

// The '\r' is trimmed as trailing white space, so it ends up in neither the value nor the section
// name.
TEST(IniParseTest, CrLfLineEnds) {
  auto [file, err] = Parse("t", "a = 1\r\n[s]\r\nb = 2\r\n");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "a"), "1");
  EXPECT_EQ(file.Get("s", "b"), "2");
}

// ------------------------------------------------------------ limits

// `text` padded with leading 'x's (after its first byte) to n bytes.
std::string paddedTo(std::string_view text, std::size_t n) {
  std::string s(text.substr(0, 1));
  // n must be at least text.size(), as the unsigned difference would wrap otherwise. For ";
  // comment" (9 bytes) and n = 12, three x's go in after the semicolon: ";xxx comment".
  s.append(n - text.size(), 'x');
  s.append(text.substr(1));
  return s;
}

// Placed at the end of a padded comment, so that a reader cutting the line could take the tail for
// a real setting and change databaseAddr.
const std::string hidden = "databaseAddr = 127.0.0.1:4242";

// The value of a databaseAddr line of n bytes: a port with leading zeros.
std::string addrOf(std::size_t n) {
  // The 19 is the 15 bytes of "databaseAddr = " plus the 4 of "4242", so n must be at least 20.
  // For n = 24, five zeros become ":0000" and the value is ":00004242", 9 bytes, which with the 15
  // makes 24.
  std::string addr(n - 19, '0');
  addr.front() = ':';
  return addr + "4242";
}
std::string settingOf(std::size_t n) { return "databaseAddr = " + addrOf(n); }

// inih's own limit, seen from inih: a line of MaxLineLength() bytes is read
// as one line, while one byte more makes inih count its line feed as a line
// of its own, so that the next line's number is off by one.
TEST(IniLimitTest, MaxLineLengthIsWhereInihStopsReadingLinesWhole) {
  // Calls inih directly, since Parse would refuse the longer line before inih saw it. The result
  // is the line number inih gives to "[broken", which shows how many lines it counted before it.
  auto errorLine = [](std::size_t length) {
    std::string text = paddedTo("; comment", length) + "\n[broken\n";
    return ::ini_parse_string(
        text.c_str(), [](void*, const char*, const char*, const char*) { return 1; }, nullptr);
  };
  EXPECT_EQ(errorLine(MaxLineLength()), 2);
  EXPECT_EQ(errorLine(MaxLineLength() + 1), 3);
}

// Lines inih would cut are refused, naming the first; lines at the limit
// are read whole. The hidden setting sits at the end of a comment, where a
// cut would have made a line of it.
struct LineCase {
  // Also becomes the last part of the test's name, so it must be unique and hold just letters,
  // digits or underscores.
  const char* name;
  std::string text;
  std::string error;  // empty: accepted, and databaseAddr is addr
  std::string addr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in LineCase's namespace.
// Failures then show the case name instead of a dump of the long texts.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class IniLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(IniLineTest, LongLinesAreRefusedNotCut) {
  const LineCase& c = GetParam();
  auto [file, err] = Parse("requests.ini", c.text);
  if (c.error.empty()) {
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(file.Get("", "databaseAddr"), c.addr);
  } else {
    EXPECT_EQ(err.Text(), c.error);
    // A refused text yields an empty File, so even the valid first line "databaseAddr = :1" must
    // not be there.
    EXPECT_FALSE(file.Has("", "databaseAddr"));
  }
}

// Has to be defined before tooLong, which is built from it during the same start-up
// initialisation.
const std::size_t maxLine = MaxLineLength();
const std::string tooLong =
    "ini: requests.ini: line 2 is longer than " + std::to_string(maxLine) + " bytes";

INSTANTIATE_TEST_SUITE_P(
    Ini, IniLineTest,
    testing::Values(
        LineCase{"CommentOf200HidingASetting",
                 "databaseAddr = :1\n" + paddedTo("; " + hidden, 200) + "\n", tooLong, ""},
        LineCase{"CommentOneOverTheLimit",
                 "databaseAddr = :1\n" + paddedTo(";" + hidden, maxLine + 1) + "\n", tooLong, ""},
        LineCase{"CommentAtTheLimit", "databaseAddr = :1\n" + paddedTo(";" + hidden, maxLine) + "\n",
                 "", ":1"},
        LineCase{"SettingAtTheLimit", "a = 1\n" + settingOf(maxLine) + "\n", "", addrOf(maxLine)},
        LineCase{"SettingAtTheLimitWithCrLf", "a = 1\r\n" + settingOf(maxLine - 1) + "\r\n", "",
                 addrOf(maxLine - 1)},
        LineCase{"CarriageReturnCounts", "a = 1\r\n" + settingOf(maxLine) + "\r\n", tooLong, ""},
        LineCase{"LastLineWithoutLineFeed", "a = 1\n" + settingOf(maxLine), "", addrOf(maxLine)},
        LineCase{"LastLineOneOver", "a = 1\n" + settingOf(maxLine + 1), tooLong, ""},
        LineCase{"FirstOfTwoLongLinesIsNamed",
                 "databaseAddr = :1\n" + paddedTo(";", 5000) + "\n" + paddedTo(";", 300) + "\n",
                 tooLong, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings of n bytes in all: short lines, the last one padded.
std::string settingsOf(std::size_t n) {
  // Each key carries the offset at which its line starts (key0, then key13), so keys do not
  // repeat. At the sizes used here a line has at most 19 bytes, so the loop leaves between 22 and
  // 40 for the padded comment and its line feed: enough for "; last", and well below the line
  // limit.
  std::string text;
  while (text.size() + 40 < n) text += "key" + std::to_string(text.size()) + " = value\n";
  return text + paddedTo("; last", n - text.size() - 1) + "\n";
}

TEST(IniSizeTest, UpToOneMiBIsTaken) {
  const std::string text = settingsOf(MaxFileSize);
  ASSERT_EQ(text.size(), MaxFileSize);
  auto [file, err] = Parse("big.ini", text);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(file.Get("", "key0"), "value");
}

TEST_F(IniFileTest, LargerThanOneMiBIsRefused) {
  for (std::size_t size : {MaxFileSize + 1, 3 * MaxFileSize}) {
    const std::string path = Write("big.ini", settingsOf(size));
    auto [file, err] = Load(path);
    EXPECT_EQ(err.Text(), "ini: " + path + ": larger than 1 MiB") << size;
    EXPECT_FALSE(file.Has("", "key0"));
    EXPECT_EQ(Parse("big.ini", settingsOf(size)).err.Text(), "ini: big.ini: larger than 1 MiB");
  }
}

// A FIFO written to without end: Load stops one byte past the limit. The
// writer stops by itself after 16 MiB, so a loader that reads on to the end
// ends too, and is caught by what was written.
TEST_F(IniFileTest, EndlessFifoIsRefusedAfterTheLimit) {
  const std::string path = dir_ + "/endless.ini";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << platform::SystemErrorText(errno);
  std::size_t written = 0;
  std::thread writer([&] {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);  // a closed reader is EPIPE, not a signal
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string chunk(4096, ';');
    while (fd >= 0 && written < 16 * MaxFileSize) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
  });
  auto [file, err] = Load(path);
  writer.join();
  EXPECT_EQ(err.Text(), "ini: " + path + ": larger than 1 MiB");
  // What the reader took, plus at most what the pipe held when it closed.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto pipeSize = static_cast<std::size_t>(::fcntl(fd, F_GETPIPE_SZ));
  ::close(fd);
  EXPECT_LE(written, MaxFileSize + 1 + pipeSize + 4096);
}

// Set creates a missing section, replaces an existing value and leaves the same key in other
// sections alone.
TEST(IniFileSetTest, SetGetHas) {
  File f;
  EXPECT_FALSE(f.Has("", "k"));
  f.Set("", "k", "v");
  f.Set("s", "k", "w");
  EXPECT_TRUE(f.Has("", "k"));
  EXPECT_EQ(f.Get("", "k"), "v");
  EXPECT_EQ(f.Get("s", "k"), "w");
  f.Set("s", "k", "replaced");
  EXPECT_EQ(f.Get("s", "k"), "replaced");
  f.Set("s", "empty", "");
  EXPECT_TRUE(f.Has("s", "empty"));
  EXPECT_EQ(f.Get("s", "empty"), "");
}

}  // namespace
}  // namespace platform::ini
