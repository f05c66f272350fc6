// End-to-end tests of play against a server that accepts the connection and
// then never answers. The client sets no time-outs, so play waits in a
// blocking read for as long as the peer stays silent: it must sleep there,
// not spin, and end when interrupted or when the peer goes away.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/log/log.h"
#include "platform/net/testkit/loopback_socket.h"
#include "platform/testkit/process.h"

namespace {

using platform::log::HasStamp;
using platform::log::StampSize;
using platform::net::testkit::LoopbackSocket;
using platform::testkit::Child;
using platform::testkit::ProcStatus;
using platform::testkit::ReadFile;
using platform::testkit::ReadProcStatus;
using platform::testkit::WriteFile;
using namespace std::chrono_literals;

// A file descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A TCP listener on 127.0.0.1 that accepts one connection, reads what it is
// sent, and answers nothing.
class SilentServer {
 public:
  SilentServer() { listener_.Listen(1); }

  std::string Address() const { return listener_.Address(); }

  // Accepts the client and reads its first request, n bytes; false (the test
  // failed) when either does not come within 30 s. On Linux the receive
  // time-out of the listener bounds accept as well, so a play that ends
  // before it connects fails the test here instead of hanging it.
  bool AcceptAndRead(std::size_t n) {
    timeval limit{30, 0};
    ::setsockopt(listener_.Fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int fd = ::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    const int acceptErrno = errno;
    peer_ = std::make_unique<Fd>(fd);
    if (fd < 0) {
      ADD_FAILURE() << "no connection"
                    << (acceptErrno == EAGAIN ? std::string(" within 30 s")
                                              : ": " + platform::SystemErrorText(acceptErrno));
      return false;
    }
    ::setsockopt(peer_->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got;
    char buf[64];
    while (got.size() < n) {
      ssize_t r = ::read(peer_->get(), buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<std::size_t>(r));
    }
    request_ = got;
    EXPECT_EQ(got.size(), n) << "request not received whole";
    return got.size() == n;
  }

  const std::string& Request() const { return request_; }
  void ClosePeer() { peer_->Close(); }

 private:
  LoopbackSocket listener_;
  std::unique_ptr<Fd> peer_;
  std::string request_;
};

class PlayFaultTest : public platform::testkit::ScratchTest {
 protected:
  PlayFaultTest() : ScratchTest("play_fault_test") {}

  std::unique_ptr<Child> StartPlay(const SilentServer& server) {
    WriteFile(work() / "requests.ini", "databaseAddr = " + server.Address() + "\n");
    auto child = std::make_unique<Child>(CommandFor(PLAY_BIN, {"play"}, {"TZ=UTC"}));
    EXPECT_TRUE(child->Started());
    return child;
  }

  // Waits until play sleeps (state S, its counts the same as at the read
  // before), then checks that over the next second it does not run at all:
  // a blocking read, not a loop that polls (a voluntary switch each time it
  // waits again) or spins (state R, and involuntary switches).
  void ExpectAsleep(Child& child) {
    std::optional<ProcStatus> before, last;
    // Bounded only so that a play that never sleeps fails instead of
    // hanging the run: however long it takes to get there, it must sleep.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      before = ReadProcStatus(child.Pid());
      if (!before || (before->state == 'S' && before == last)) break;
      last = before;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(before) << "play is gone";
    ASSERT_EQ(before->state, 'S');
    std::this_thread::sleep_for(1s);
    const std::optional<ProcStatus> after = ReadProcStatus(child.Pid());
    ASSERT_TRUE(after) << "play is gone";
    EXPECT_EQ(after->state, 'S');
    EXPECT_EQ(after->voluntarySwitches, before->voluntarySwitches) << "play wakes while it waits";
    EXPECT_EQ(after->involuntarySwitches, before->involuntarySwitches)
        << "play runs while it waits";
    EXPECT_FALSE(child.Ended()) << "play ended while the server was silent";
  }
};

// GetMetric of metric 10001: the request play sends first.
const std::string getMetric{"\x05\x11\x27\x00\x00", 5};

TEST_F(PlayFaultTest, SleepsUntilInterrupted) {
  SilentServer server;
  auto child = StartPlay(server);
  ASSERT_TRUE(server.AcceptAndRead(getMetric.size()));
  EXPECT_EQ(server.Request(), getMetric);
  ASSERT_NO_FATAL_FAILURE(ExpectAsleep(*child));

  child->Signal(SIGINT);  // what Ctrl-C sends
  for (int i = 0; i < 1000 && !child->Ended(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(child->Ended()) << "play does not end on SIGINT";
  EXPECT_EQ(child->TermSignal(), SIGINT);
  EXPECT_EQ(ReadFile(root() / "stdout"), "Connected to database\n");
  EXPECT_EQ(ReadFile(root() / "stderr"), "");
}

TEST_F(PlayFaultTest, EndsWhenTheSilentServerCloses) {
  SilentServer server;
  auto child = StartPlay(server);
  ASSERT_TRUE(server.AcceptAndRead(getMetric.size()));
  ASSERT_NO_FATAL_FAILURE(ExpectAsleep(*child));

  server.ClosePeer();
  EXPECT_EQ(child->Wait(30s), 1);
  EXPECT_EQ(ReadFile(root() / "stdout"), "Connected to database\n");
  const std::string err = ReadFile(root() / "stderr");
  EXPECT_TRUE(HasStamp(err)) << err;
  EXPECT_EQ(err.substr(std::min(err.size(), StampSize)), "conn.GetMetric: EOF\n");
}

}  // namespace
