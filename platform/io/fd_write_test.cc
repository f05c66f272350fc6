#include "platform/io/fd_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/stream.h"

namespace platform::io {
namespace {

// A pipe whose ends close with the test.
struct Pipe {
  int r = -1;
  int w = -1;
  // A failed pipe2 leaves both ends at -1, so tests check r before they use either.
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    CloseWrite();
    if (r >= 0) ::close(r);
  }
  void CloseWrite() {
    if (w >= 0) ::close(w);
    // Marks the end as closed, so that the destructor's own call does not close a number that
    // another open may have been given since.
    w = -1;
  }
};

// Everything readable from fd until its writers have all closed.
std::string readToEnd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    // EINTR goes round again. Any other error ends the loop like the end of the data, so a failed
    // read shows up as text that is too short.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// The i / 251 term shifts the sequence, which would otherwise repeat every 26 bytes and hide lost
// or swapped blocks. Index 250 gives 1750 % 26 = 8, 'i'; index 251 gives (1757 + 1) % 26 = 16,
// 'q', a step of 8 instead of 7.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

TEST(WriteAllTest, WritesTextToPipe) {
  Pipe p;
  ASSERT_GE(p.r, 0);
  Error err = WriteAll(p.w, "hello, pipe\n");
  EXPECT_FALSE(err) << err.Text();
  p.CloseWrite();
  EXPECT_EQ(readToEnd(p.r), "hello, pipe\n");
}

TEST(WriteAllTest, WritesBinaryBytes) {
  Pipe p;
  ASSERT_GE(p.r, 0);
  // The length is given because a string built from the pointer alone would end at the first null
  // byte, after "a".
  std::string bytes("a\0b\xff\n\0", 6);
  EXPECT_FALSE(WriteAll(p.w, bytes));
  p.CloseWrite();
  EXPECT_EQ(readToEnd(p.r), bytes);
}

TEST(WriteAllTest, EmptyTextWritesNothing) {
  Pipe p;
  ASSERT_GE(p.r, 0);
  EXPECT_FALSE(WriteAll(p.w, ""));
  // This view has a null data pointer as well as a length of zero.
  EXPECT_FALSE(WriteAll(p.w, std::string_view()));
  p.CloseWrite();
  EXPECT_EQ(readToEnd(p.r), "");
}

TEST(WriteAllTest, WritesToRegularFile) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // The descriptor still belongs to f, and fclose closes it. Nothing goes through the stdio
  // buffer, so the two cannot get out of step.
  int fd = ::fileno(f);
  EXPECT_FALSE(WriteAll(fd, "first line\n"));
  EXPECT_FALSE(WriteAll(fd, "second line\n"));
  // Reading shares the file offset with the writes, which left it at 11 + 12 = 23, the end of the
  // file.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(readToEnd(fd), "first line\nsecond line\n");
  std::fclose(f);
}

TEST(WriteAllTest, LargeTextArrivesWhole) {
  // Far more than a pipe holds: the write blocks until the reader drains it.
  Pipe p;
  ASSERT_GE(p.r, 0);
  const std::string data = pattern(3 << 20);
  std::string got;
  std::thread reader([&] { got = readToEnd(p.r); });
  Error err = WriteAll(p.w, data);
  // The reader returns only once the write end is closed, so joining it before this would hang.
  p.CloseWrite();
  reader.join();
  EXPECT_FALSE(err) << err.Text();
  ASSERT_EQ(got.size(), data.size());
  // A plain comparison keeps a failure from printing megabytes of text, as EXPECT_EQ would.
  EXPECT_TRUE(got == data);
}

// Atomic because the handler may run while other threads are active. Relaxed order is enough,
// since the count guards no other data.
std::atomic<int> g_signals{0};
void countSignal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

TEST(WriteAllTest, FinishesThroughSignalInterruptions) {
  // A handler without SA_RESTART makes a blocked write(2) return early: with
  // EINTR before any byte went, or with a short count after some did. Both
  // must be carried on from, so the whole text still arrives once.
  struct sigaction sa {};
  sa.sa_handler = countSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, nullptr), 0);
  g_signals = 0;

  Pipe p;
  ASSERT_GE(p.r, 0);
  const int capacity = ::fcntl(p.r, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string data = pattern(4 << 20);
  std::string got;
  std::thread reader([&] {
    // Nothing is read until the pipe is full, so that the writer is held in
    // its write, and a signal has come since: at least one lands there,
    // however the threads are scheduled.
    int queued = 0;
    while (::ioctl(p.r, FIONREAD, &queued) == 0 && queued < capacity) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    for (const int before = g_signals.load(); g_signals.load() == before;) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    char buf[16384];
    for (;;) {
      ssize_t n = ::read(p.r, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(30));
      } else if (n == 0 || errno != EINTR) {
        return;
      }
    }
  });
  std::atomic<bool> done{false};
  pthread_t writer = ::pthread_self();
  std::thread pinger([&] {
    while (!done.load()) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  Error err = WriteAll(p.w, data);
  done = true;
  pinger.join();
  p.CloseWrite();
  reader.join();
  // The handler stays installed: a late signal must not end the process.

  EXPECT_FALSE(err) << err.Text();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes lost, repeated or reordered";
}

TEST(WriteAllTest, LinesFromManyThreadsDoNotInterleave) {
  Pipe p;
  ASSERT_GE(p.r, 0);
  constexpr int threadCount = 8;
  constexpr int lineCount = 400;
  std::string got;
  std::thread reader([&] { got = readToEnd(p.r); });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < threadCount; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < lineCount; ++i) {
        // The filler letter differs by thread, 'a' for 0 up to 'h' for 7, so a splice of two lines
        // matches no wanted line. The longest line is 18 + 200 + 1 = 219 bytes, below PIPE_BUF, up
        // to which POSIX keeps a single write to a pipe whole.
        std::string line = fmt::format("thread {} line {} {}\n", t, i, std::string(200, 'a' + t));
        if (WriteAll(p.w, line)) failures++;
      }
    });
  }
  // The writers share p.w, so all must finish before it is closed.
  for (auto& w : writers) w.join();
  p.CloseWrite();
  reader.join();
  EXPECT_EQ(failures.load(), 0);

  std::set<std::string> want;
  for (int t = 0; t < threadCount; ++t) {
    for (int i = 0; i < lineCount; ++i) {
      want.insert(fmt::format("thread {} line {} {}", t, i, std::string(200, 'a' + t)));
    }
  }
  std::set<std::string> seen;
  std::size_t start = 0, lines = 0;
  while (start < got.size()) {
    std::size_t end = got.find('\n', start);
    // This has to stop the test: npos + 1 wraps to 0, and the loop would start over without end.
    ASSERT_NE(end, std::string::npos) << "output does not end in a line feed";
    std::string line = got.substr(start, end - start);
    EXPECT_TRUE(want.count(line)) << "mixed line: " << line.substr(0, 80);
    seen.insert(line);
    ++lines;
    start = end + 1;
  }
  // A set hides a line that arrived twice, so the count of 8 * 400 = 3200 is checked as well.
  EXPECT_EQ(lines, want.size());
  EXPECT_EQ(seen, want);
}

TEST(WriteAllTest, BadDescriptorIsAnErrorNamingTheCause) {
  Error err = WriteAll(-1, "lost");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "write fd -1: bad file descriptor");
}

TEST(WriteAllTest, ReadOnlyDescriptorIsAnError) {
  Pipe p;
  ASSERT_GE(p.r, 0);
  // Writing to the read end gives EBADF, the same reason as for a descriptor that is not open.
  Error err = WriteAll(p.r, "wrong end");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), fmt::format("write fd {}: bad file descriptor", p.r));
}

TEST(WriteAllTest, ErrorsAreDistinctValues) {
  Error a = WriteAll(-1, "x");
  Error b = WriteAll(-1, "x");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a.Text(), b.Text());
  // Errors compare by identity, not by text: two failures that read the same are still unequal.
  EXPECT_NE(a, b);
}

TEST(FdWriterTest, WritesEverythingAndNamesItsDescriptorInErrors) {
  Pipe p;
  ASSERT_GE(p.r, 0);
  FdWriter w(p.w, "the pipe");
  const std::string text = pattern(200000);  // more than a pipe holds at once
  std::string got;
  std::thread reader([&] { got = readToEnd(p.r); });
  auto [n, err] = w.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  p.CloseWrite();
  reader.join();
  EXPECT_EQ(n, static_cast<std::int64_t>(text.size()));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(got, text);

  // On Linux, /dev/full opens normally and fails writes with ENOSPC, a full disk without filling
  // one.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  FdWriter f(full, "standard output");
  const std::uint8_t byte = 'x';
  auto [fn, ferr] = f.Write({&byte, 1});
  ::close(full);
  EXPECT_EQ(fn, 0);
  EXPECT_EQ(ferr.Text(), "write standard output: no space left on device");
}

// Points standard output at a pipe for the life of the object.
class StdoutCapture {
 public:
  StdoutCapture() {
    // Text still in the stdio buffer would otherwise be flushed into the pipe later and mix with
    // the captured text.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(pipe_.w, STDOUT_FILENO);
  }
  ~StdoutCapture() { Restore(); }
  std::string Finish() {
    // Descriptor 1 is a second reference to the write end. Were it not put back first, closing
    // pipe_.w would leave a writer open and readToEnd would block.
    Restore();
    pipe_.CloseWrite();
    return readToEnd(pipe_.r);
  }

 private:
  void Restore() {
    // Makes a second call do nothing, as when the destructor runs after Finish.
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // Nobody reads this pipe until Finish, so a captured text has to fit into it or the write
  // blocks.
  Pipe pipe_;
  int saved_ = -1;
};

TEST(WriteStdoutTest, WritesToStandardOutputWithoutAddingLineFeed) {
  StdoutCapture cap;
  Error e1 = WriteStdout("one");
  Error e2 = WriteStdout(" two\n");
  // Ends the capture before the checks, so that their failure messages reach the real standard
  // output.
  std::string got = cap.Finish();
  EXPECT_FALSE(e1) << e1.Text();
  EXPECT_FALSE(e2) << e2.Text();
  EXPECT_EQ(got, "one two\n");
}

TEST(WriteStdoutTest, ClosedStandardOutputIsAnError) {
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ::close(STDOUT_FILENO);
  // Descriptor 1 is closed for this call alone and put back before any check can print.
  Error err = WriteStdout("nowhere\n");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "write fd 1: bad file descriptor");
}

// Copied during dynamic initialisation, as a test table in another
// translation unit would; the fixed errors must already be set then.
const Error eofAtStartup = ErrEndOfStream;
const Error noProgressAtStartup = ErrNoProgress;

TEST(StreamErrorsTest, FixedErrorsReadyInStaticInitialisers) {
  // The order of dynamic initialisation across translation units is not fixed, so an error set
  // that way could still be empty when copied.
  EXPECT_TRUE(eofAtStartup);
  EXPECT_EQ(eofAtStartup, ErrEndOfStream);
  EXPECT_TRUE(noProgressAtStartup);
  EXPECT_EQ(noProgressAtStartup, ErrNoProgress);
}

TEST(StreamErrorsTest, FixedErrorsHaveTheirTexts) {
  EXPECT_TRUE(ErrEndOfStream);
  EXPECT_EQ(ErrEndOfStream.Text(), "EOF");
  EXPECT_TRUE(ErrNoProgress);
  EXPECT_EQ(ErrNoProgress.Text(), "multiple Read calls return no data or error");
  EXPECT_NE(ErrEndOfStream, ErrNoProgress);
  // An error that merely has the text "EOF" is not the end of the stream; only the fixed value
  // compares equal.
  EXPECT_NE(ErrEndOfStream, NewError("EOF"));
}

}  // namespace
}  // namespace platform::io
