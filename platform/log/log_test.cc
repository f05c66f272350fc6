#include "platform/log/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::log {
namespace {

using namespace std::string_literals;

// Sets TZ for one test and puts the previous value back afterwards.
class LogTzTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  // A TZ that was not set is removed again, because an empty value would mean UTC rather than the
  // system's zone. The tzset call makes the C library take up the restored value.
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // localtime_r need not look at TZ again by itself, so without tzset a second zone in the same
  // process could go unnoticed.
  static void SetZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// POSIX zones need no tzdata: "XYZ-3" is three hours ahead of UTC, "ABC+5"
// five behind, "HHM-5:30" five and a half ahead.
TEST_F(LogTzTest, FormatsLocalDateAndTime) {
  struct Case {
    const char* zone;
    std::time_t t;
    const char* message;
    const char* entry;
  };
  // Several times are chosen so that the zone moves the date. 1709251199 is 23:59:59 UTC on 29
  // February 2024: three hours ahead it is already 1 March, five hours behind still 29 February.
  const Case cases[] = {
      {"UTC", 0, "hello", "1970/01/01 00:00:00 hello\n"},
      {"UTC", 981173106, "padded", "2001/02/03 04:05:06 padded\n"},
      {"UTC", 1700000000, "x", "2023/11/14 22:13:20 x\n"},
      {"XYZ-3", 0, "east", "1970/01/01 03:00:00 east\n"},
      {"XYZ-3", 1700000000, "next day", "2023/11/15 01:13:20 next day\n"},
      {"XYZ-3", 1704061800, "new year", "2024/01/01 01:30:00 new year\n"},
      {"XYZ-3", 1709251199, "leap", "2024/03/01 02:59:59 leap\n"},
      {"ABC+5", 0, "west", "1969/12/31 19:00:00 west\n"},
      {"ABC+5", 1709251199, "leap", "2024/02/29 18:59:59 leap\n"},
      {"HHM-5:30", 0, "half", "1970/01/01 05:30:00 half\n"},
      {"UTC", 1700000000, "back", "2023/11/14 22:13:20 back\n"},  // follows zone changes
  };
  for (const Case& c : cases) {
    SetZone(c.zone);
    EXPECT_EQ(FormatEntry(c.t, c.message), c.entry) << c.zone;
  }
}

// A line feed is added unless the message already ends in one.
TEST_F(LogTzTest, EndsInExactlyOneAddedLineFeed) {
  SetZone("UTC");
  // The empty message and a lone line feed give the same entry, a stamp and one line feed. A line
  // feed inside the message does not count as its end.
  const std::pair<const char*, const char*> cases[] = {
      {"done\n", "1970/01/01 00:00:00 done\n"}, {"two\n\n", "1970/01/01 00:00:00 two\n\n"},
      {"", "1970/01/01 00:00:00 \n"},           {"a\nb", "1970/01/01 00:00:00 a\nb\n"},
      {"\n", "1970/01/01 00:00:00 \n"},
  };
  for (const auto& [message, entry] : cases) EXPECT_EQ(FormatEntry(0, message), entry);
}

TEST_F(LogTzTest, KeepsMessageBytesAsTheyAre) {
  SetZone("UTC");
  // The s suffix keeps the zero byte and what follows it; taken as a plain C string the message
  // would stop after 19 of its 23 bytes.
  const std::string msg = "tab\there \"q\" \xc3\xa9 nul\0end"s;
  ASSERT_EQ(msg.size(), 23u);
  EXPECT_EQ(FormatEntry(0, msg), "1970/01/01 00:00:00 " + msg + "\n");
}

// Points standard error at a pipe while it lives; Finish returns what was written.
class StderrCapture {
 public:
  StderrCapture() {
    int fds[2];
    // On failure r_ stays -1, so Ok reports false, and Finish finds nothing to restore, join or
    // close.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    r_ = fds[0];
    w_ = fds[1];
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(w_, STDERR_FILENO);
    ::close(w_);
    // The pipe must be drained while the test writes. It holds a limited amount, 64 KiB by default
    // on Linux, and the thread test writes about 330 KB, so its writers would block for good if
    // reading waited until Finish.
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(r_, buf, sizeof buf);
        if (n > 0) {
          got_.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          return;
        }
      }
    });
  }
  ~StderrCapture() { Finish(); }
  bool Ok() const { return r_ >= 0; }
  // The order matters: putting the old descriptor back closes the last write end, which lets the
  // thread's read return 0, and only then can join return. Joining first would hang. got_ is read
  // after the join, so it needs no lock. Each step checks its own state, so the destructor may
  // call this again after a test has.
  std::string Finish() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end
      ::close(saved_);
      saved_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (r_ >= 0) ::close(r_);
    r_ = -1;
    return got_;
  }

 private:
  int r_ = -1, w_ = -1, saved_ = -1;
  std::thread reader_;
  std::string got_;
};

// The entries of text, each with its line feed.
std::vector<std::string> entriesOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A tail without a line feed is kept as a last entry: in "a\nbc" the second round starts at 2,
    // end becomes 3, and "bc" is taken. start then equals the size and the loop ends.
    if (end == std::string::npos) end = text.size() - 1;
    out.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return out;
}

TEST(LogPrintTest, WritesOneEntryStampedNow) {
  StderrCapture cap;
  ASSERT_TRUE(cap.Ok());
  std::time_t before = std::time(nullptr);
  Print("hello log");
  std::time_t after = std::time(nullptr);
  std::string got = cap.Finish();

  bool matched = false;
  for (std::time_t t = before; t <= after; ++t) matched |= got == FormatEntry(t, "hello log");
  EXPECT_TRUE(matched) << "got: " << got;
  EXPECT_TRUE(HasStamp(got)) << got;
  EXPECT_EQ(got.substr(StampSize), "hello log\n");
}

TEST(LogPrintTest, MessageEndingInLineFeedGetsNoOther) {
  StderrCapture cap;
  ASSERT_TRUE(cap.Ok());
  Print("line\n");
  std::string got = cap.Finish();
  EXPECT_TRUE(HasStamp(got)) << got;
  EXPECT_EQ(got.substr(StampSize), "line\n");
}

TEST(LogPrintTest, PrintfFormats) {
  StderrCapture cap;
  ASSERT_TRUE(cap.Ok());
  Printf("read {} bytes from {}: {}", 12, "sock", "ok");
  std::string got = cap.Finish();
  EXPECT_TRUE(HasStamp(got)) << got;
  EXPECT_EQ(got.substr(StampSize), "read 12 bytes from sock: ok\n");
}

TEST(LogPrintTest, EntriesOneAfterAnother) {
  StderrCapture cap;
  ASSERT_TRUE(cap.Ok());
  Print("first");
  Print("second\n");
  Printf("{}", "third");
  std::vector<std::string> entries = entriesOf(cap.Finish());
  ASSERT_EQ(entries.size(), 3u);
  const char* want[] = {"first\n", "second\n", "third\n"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(HasStamp(entries[i])) << entries[i];
    EXPECT_EQ(entries[i].substr(StampSize), want[i]);
  }
}

TEST(LogPrintTest, EntriesOfManyThreadsDoNotMix) {
  constexpr int threadCount = 8;
  constexpr int entryCount = 300;
  auto message = [](int t, int i) {
    return "thread " + std::to_string(t) + " entry " + std::to_string(i) + " " +
           std::string(100, static_cast<char>('a' + t));
  };
  std::string got;
  {
    StderrCapture cap;
    ASSERT_TRUE(cap.Ok());
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([t, &message] {
        for (int i = 0; i < entryCount; ++i) Print(message(t, i));
      });
    }
    for (auto& th : threads) th.join();
    got = cap.Finish();
  }
  std::set<std::string> seen;
  std::vector<std::string> entries = entriesOf(got);
  for (const std::string& e : entries) {
    ASSERT_TRUE(HasStamp(e)) << "mixed entry: " << e;
    ASSERT_EQ(e.back(), '\n');
    seen.insert(e.substr(StampSize, e.size() - StampSize - 1));
  }
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(threadCount * entryCount));
  for (int t = 0; t < threadCount; ++t) {
    for (int i = 0; i < entryCount; ++i) {
      EXPECT_TRUE(seen.count(message(t, i))) << "missing or mixed: thread " << t << " entry " << i;
    }
  }
}

using LogFatalDeathTest = testing::Test;

// The leading anchor, with the $ each test appends, makes the entry the whole of the child's
// standard error, so extra output before or after it fails the match.
const char stampPattern[] = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

TEST_F(LogFatalDeathTest, FatalWritesEntryAndExitsWithStatusOne) {
  // In this style the child runs the test binary afresh up to this statement, instead of going on
  // from a bare fork, which is unreliable once a process has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Fatal("cannot go on"), testing::ExitedWithCode(1),
              std::string(stampPattern) + "cannot go on\n$");
}

TEST_F(LogFatalDeathTest, FatalKeepsSingleLineFeed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Fatal("ends in one\n"), testing::ExitedWithCode(1),
              std::string(stampPattern) + "ends in one\n$");
}

TEST_F(LogFatalDeathTest, FatalfFormatsAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(Fatalf("config {}: {} errors", "a.ini", 3), testing::ExitedWithCode(1),
              std::string(stampPattern) + "config a\\.ini: 3 errors\n$");
}

}  // namespace
}  // namespace platform::log
