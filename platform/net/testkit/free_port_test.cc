#include "platform/net/testkit/free_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/testkit/bind.h"
#include "platform/net/testkit/loopback_socket.h"

namespace platform::net::testkit {
namespace {

TEST(PortFromTest, Table) {
  struct Case {
    const char* value;  // null: unset
    int from;           // 0: refused
  };
  const Case cases[] = {
      {nullptr, 20000}, {"", 20000},     {"1024", 1024}, {"63000", 63000}, {"40000", 40000},
      {"01024", 1024},  {"1023", 0},     {"63001", 0},   {"0", 0},         {"-1", 0},
      {"+2000", 0},     {" 20000", 0},   {"20000 ", 0},  {"2e4", 0},       {"twenty", 0},
      {"65536", 0},     {"99999999", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    auto [from, err] = PortFrom(c.value);
    if (c.from != 0) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(from, c.from);
    } else {
      EXPECT_EQ(err.Text(), "HALVIK_PORT_FROM=\"" + std::string(c.value) +
                                "\": must be decimal digits from 1024 to 63000");
    }
  }
}

// Sets HALVIK_PORT_FROM while it lives; what was there comes back after.
class PortFromVariable {
 public:
  explicit PortFromVariable(const char* value) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~PortFromVariable() {
    if (old_)
      ::setenv(name, old_->c_str(), 1);
    else
      ::unsetenv(name);
  }

 private:
  static constexpr const char* name = "HALVIK_PORT_FROM";
  std::optional<std::string> old_;
};

// Whether a client connection to 127.0.0.1:port is refused, as it is where
// nothing listens.
bool Refused(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in sa = internal::LoopbackAddress(port);
  const bool refused =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 && errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

TEST(FreePortTest, PicksFromTheRangeOfTheVariable) {
  for (const char* from : {"20000", "1024", "40000", "63000"}) {
    PortFromVariable variable(from);
    const int first = std::stoi(from) + 100, end = std::stoi(from) + 2000;
    for (int i = 0; i < 50; ++i) {
      const int port = FreePort();
      ASSERT_GE(port, first) << from;
      ASSERT_LT(port, end) << from;
    }
  }
}

TEST(FreePortTest, NothingListensOnThePortPicked) {
  const int port = FreePort();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(Refused(port));
}

// With every port of the range held but one, that one is what comes back,
// wherever the pick starts; with all held, none does, and the test fails.
TEST(FreePortTest, FindsTheLastFreePortOfTheRange) {
  PortFromVariable variable("28000");
  std::vector<std::pair<int, int>> held;  // port, descriptor
  for (int port = 28100; port < 30000; ++port) {
    if (int fd = internal::BindLoopback(port); fd >= 0) held.emplace_back(port, fd);
  }
  ASSERT_GE(held.size(), 2u);
  const auto [left, leftFd] = held[held.size() / 2];
  ::close(leftFd);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(FreePort(), left);

  const int fd = internal::BindLoopback(left);
  ASSERT_GE(fd, 0);
  testing::TestPartResultArray failures;
  {
    testing::ScopedFakeTestPartResultReporter intercept(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    EXPECT_EQ(FreePort(), 0);
  }
  ::close(fd);
  for (const auto& [port, heldFd] : held) {
    if (port != left) ::close(heldFd);
  }
  ASSERT_EQ(failures.size(), 1);
  EXPECT_THAT(failures.GetTestPartResult(0).message(),
              testing::EndsWith("\nno free loopback port in [28100, 30000)"));
}

TEST(FreePortTest, AMalformedVariableFailsTheTest) {
  PortFromVariable variable("1000");
  testing::TestPartResultArray failures;
  int port = -1;
  {
    testing::ScopedFakeTestPartResultReporter intercept(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    port = FreePort();
  }
  EXPECT_EQ(port, 0);
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
  EXPECT_THAT(
      failures.GetTestPartResult(0).message(),
      testing::EndsWith("\nHALVIK_PORT_FROM=\"1000\": must be decimal digits from 1024 to 63000"));
}

TEST(LoopbackSocketTest, RefusesUntilItListensThenCompletesConnections) {
  LoopbackSocket socket;
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(socket.Port(), 0);
  EXPECT_EQ(socket.Address(), "127.0.0.1:" + std::to_string(socket.Port()));
  EXPECT_TRUE(Refused(socket.Port()));
  socket.Listen();
  EXPECT_FALSE(Refused(socket.Port()));
}

}  // namespace
}  // namespace platform::net::testkit
