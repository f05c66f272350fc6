#include "tools/standin/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/log/log.h"
#include "tools/standin/frames.h"
#include "tools/standin/handlers.h"

namespace standin {
namespace {

using namespace std::chrono_literals;

// The tests run in a child process of their own (a death test), under this
// limit on open descriptors; checks there end the child with a message.
constexpr rlim_t descriptorLimit = 64;
constexpr std::uint32_t metricID = 10001;

int reportFd = STDERR_FILENO;  // where the child's failures are told

[[noreturn]] void fail(const std::string& what) {
  const std::string line =
      what + (errno != 0 ? fmt::format(" ({})", platform::SystemErrorText(errno)) : "") + "\n";
  (void)!::write(reportFd, line.data(), line.size());
  std::_Exit(1);
}

void limitDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) fail("getrlimit");
  limit.rlim_cur = descriptorLimit;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("setrlimit");
}

// A client socket whose reads give up after 30 s, so that a server that
// never answers fails the test instead of hanging it.
int clientSocket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("client socket");
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

void connectTo(int fd, const Server& server) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(server.Port()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("connect");
}

// Asks for the description of metricID on fd; the child fails unless the
// whole answer comes.
void expectServed(int fd, const std::string& what) {
  const std::uint8_t request[5] = {proto::TypeGetMetric, metricID & 0xFF, (metricID >> 8) & 0xFF,
                                   (metricID >> 16) & 0xFF, metricID >> 24};
  if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request) fail(what + ": send");
  const std::string want = MetricFrame({metricID, MetricTypeCumulative, 2});
  std::string got(want.size(), '\0');
  for (std::size_t n = 0; n < got.size();) {
    const ssize_t r = ::recv(fd, got.data() + n, got.size() - n, 0);
    if (r <= 0) fail(what + ": no answer");
    n += static_cast<std::size_t>(r);
  }
  if (got != want) fail(what + ": wrong answer");
}

// The first line written to fd, waiting at most 30 s for it.
std::string firstLine(int fd) {
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 30'000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

[[noreturn]] void serveMoreConnectionsThanTheLimit() {
  limitDescriptors();
  GeneratedHandler handler({});
  auto [server, err] = Start("127.0.0.1:0", handler);
  if (err) fail(err.Text());
  for (std::size_t i = 1; i <= 3 * descriptorLimit; ++i) {
    const int fd = clientSocket();
    connectTo(fd, *server);
    expectServed(fd, fmt::format("connection {}", i));
    ::close(fd);
    if (!server->WaitServed(i, 30s)) fail(fmt::format("connection {} not served to its end", i));
  }
  server->Stop();
  std::_Exit(0);
}

// The sanitizer build checks the dynamic type of an object the first time a
// call meets it, and it needs a pipe to do so, which a full descriptor table
// refuses. A connection served, and an error made and logged, while
// descriptors are left spare what the server does later those checks.
void warmUp(Server& server, int log) {
  const int fd = clientSocket();
  connectTo(fd, server);
  expectServed(fd, "connection before");
  ::close(fd);
  if (!server.WaitServed(1, 30s)) fail("connection before not served to its end");
  platform::log::Printf("before: {}", platform::Errorf("accept: {}", "nothing yet"));
  if (firstLine(log).empty()) fail("no log entry before");
}

[[noreturn]] void acceptAgainAfterRunningOutOfDescriptors() {
  limitDescriptors();
  // The server's log entries come on a pipe; failures are told on the
  // standard error of the test.
  int log[2];
  if (::pipe2(log, O_CLOEXEC) != 0) fail("pipe");
  reportFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (reportFd < 0 || ::dup2(log[1], STDERR_FILENO) != STDERR_FILENO) fail("dup2");
  GeneratedHandler handler({});
  auto [server, err] = Start("127.0.0.1:0", handler);
  if (err) fail(err.Text());
  warmUp(*server, log[0]);
  const int first = clientSocket(), second = clientSocket();

  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  if (errno != EMFILE) fail("filling the descriptor table");
  errno = 0;
  // An accept that was waiting already holds its descriptor: that one may
  // take the first client. The next accept finds none.
  connectTo(first, *server);
  connectTo(second, *server);
  const std::string entry = firstLine(log[0]);
  if (entry.find("vantor-standin: accept: too many open files; trying again in ") ==
      std::string::npos) {
    fail("no failed accept logged, got \"" + entry + "\"");
  }

  ::close(fillers.back());
  expectServed(first, "first connection");
  ::close(first);
  if (!server->WaitServed(2, 30s)) fail("first connection not served to its end");
  expectServed(second, "second connection");
  server->Stop();
  std::_Exit(0);
}

void sendRequest(int fd, std::uint8_t type, const std::string& what) {
  const std::uint8_t request[5] = {type, metricID & 0xFF, (metricID >> 8) & 0xFF,
                                   (metricID >> 16) & 0xFF, metricID >> 24};
  if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request) fail(what + ": send");
}

// The server closes fd without an answer (a reset, when it left a request unread).
void expectClosed(int fd, const std::string& what) {
  char c = 0;
  const ssize_t r = ::recv(fd, &c, 1, 0);
  if (r > 0) fail(what + ": answered");
  if (r < 0 && errno != ECONNRESET) fail(what + ": not closed");
  errno = 0;
}

constexpr std::size_t cap = 3;

// cap connections held open, each served; the next ones are closed at
// once until one of the cap ends.
[[noreturn]] void refuseConnectionsBeyondTheCap() {
  GeneratedHandler handler({});
  auto [server, err] = Start("127.0.0.1:0", handler, {.maxConnections = cap});
  if (err) fail(err.Text());
  std::vector<int> held;
  for (std::size_t i = 0; i < cap; ++i) {
    held.push_back(clientSocket());
    connectTo(held.back(), *server);
    expectServed(held.back(), fmt::format("connection {}", i + 1));
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const int extra = clientSocket();
    connectTo(extra, *server);
    sendRequest(extra, proto::TypeGetMetric, "extra connection");
    expectClosed(extra, "extra connection");
    ::close(extra);
  }
  ::close(held[0]);
  if (!server->WaitServed(1, 30s)) fail("first connection not served to its end");
  const int later = clientSocket();
  connectTo(later, *server);
  expectServed(later, "connection after one ended");
  for (std::size_t i = 1; i < cap; ++i) expectServed(held[i], "held connection");
  server->Stop();
  std::_Exit(0);
}

// Connections that send no request, half of one, or take no part of a long
// answer are closed after the idle time-out, and their threads end.
[[noreturn]] void closeIdleConnections() {
  GeneratedHandler handler({.measures = 10'000'000, .chunk = 1000});
  auto [server, err] = Start("127.0.0.1:0", handler, {.idle = 20ms});
  if (err) fail(err.Text());
  const int silent = clientSocket(), half = clientSocket(), reader = clientSocket();
  connectTo(silent, *server);
  connectTo(half, *server);
  if (::send(half, "\x01\x02", 2, MSG_NOSIGNAL) != 2) fail("half request");
  connectTo(reader, *server);
  // 200 MB of measures, more than the socket buffers hold; the client reads none.
  sendRequest(reader, proto::TypeListAllCumulativeMeasures, "list request");
  expectClosed(silent, "silent connection");
  expectClosed(half, "connection with half a request");
  if (!server->WaitServed(3, 30s)) fail("idle connections not ended");
  server->Stop();
  std::_Exit(0);
}

TEST(ServerLimitsDeathTest, RefusesConnectionsBeyondTheCap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(refuseConnectionsBeyondTheCap(), ::testing::ExitedWithCode(0),
              "connection from 127\\.0\\.0\\.1:[0-9]+ refused: 3 connections open\n"
              ".*connection from 127\\.0\\.0\\.1:[0-9]+ refused: 3 connections open\n");
}

TEST(ServerLimitsDeathTest, ClosesIdleConnections) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(closeIdleConnections(), ::testing::ExitedWithCode(0),
              "closed: no request for 20 ms\n.*closed: no request for 20 ms\n");
}

TEST(ServerUnderDescriptorLimitDeathTest, ServesMoreSequentialConnectionsThanTheLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(serveMoreConnectionsThanTheLimit(), ::testing::ExitedWithCode(0), "");
}

TEST(ServerUnderDescriptorLimitDeathTest, KeepsAcceptingAfterAFailedAccept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(acceptAgainAfterRunningOutOfDescriptors(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace standin
