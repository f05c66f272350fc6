#include "platform/net/testkit/free_port.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/net/testkit/loopback_socket.h"
#include "platform/net/testkit/ports.h"

namespace platform::net::testkit {
namespace {

// The rule is the script's; the table holds the C++ side to it, its edges
// and the malformed values that a careless reading would take.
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
      EXPECT_EQ(err.Text(),
                "mariadb.sh: HALVIK_PORT_FROM must be a whole number from 1024 to 63000, not '" +
                    std::string(c.value) + "'");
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
bool isRefused(int port) {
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
  EXPECT_TRUE(isRefused(port));
}

// The ports of [first, end) that this test could bind, each held by a
// socket until the object goes.
class HeldPorts {
 public:
  HeldPorts(int first, int end) {
    for (int port = first; port < end; ++port) {
      if (int fd = internal::BindLoopback(port); fd >= 0) held_.emplace(port, fd);
    }
  }
  ~HeldPorts() {
    for (const auto& [port, fd] : held_) ::close(fd);
  }
  // Frees n of them, from the middle of the range on, and gives their numbers.
  std::vector<int> Free(std::size_t n) {
    std::vector<int> freed;
    auto it = std::next(held_.begin(), static_cast<std::ptrdiff_t>(held_.size() / 2));
    while (freed.size() < n && it != held_.end()) {
      ::close(it->second);
      freed.push_back(it->first);
      it = held_.erase(it);
    }
    return freed;
  }

 private:
  std::map<int, int> held_;  // port, descriptor
};

// The message of FreePort's failure, intercepted; it must fail fatally, once,
// and give 0.
std::string freePortFailure() {
  testing::TestPartResultArray failures;
  int port = -1;
  {
    testing::ScopedFakeTestPartResultReporter intercept(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    port = FreePort();
  }
  EXPECT_EQ(port, 0);
  EXPECT_EQ(failures.size(), 1);
  if (failures.size() != 1) return "";
  EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
  return failures.GetTestPartResult(0).message();
}

// With every port of the range held but one, that one is what comes back,
// wherever the pick starts; once given, it is not given again.
TEST(FreePortTest, FindsTheLastFreePortOfTheRangeAndGivesItOnce) {
  PortFromVariable variable("28000");
  HeldPorts held(28100, 30000);
  const std::vector<int> left = held.Free(1);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(FreePort(), left[0]);
  EXPECT_THAT(freePortFailure(), testing::EndsWith("\nno free loopback port in [28100, 30000)"));
}

// A claim made through another open file description of the claim file is
// another process's claim: the port is passed over although nothing has
// bound it.
TEST(FreePortTest, PassesOverAPortThatAnotherProcessClaimed) {
  PortFromVariable variable("26000");
  HeldPorts held(26100, 28000);
  const std::vector<int> left = held.Free(2);
  ASSERT_EQ(left.size(), 2u);
  const int other = ::open(internal::ClaimFile().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0) << platform::SystemErrorText(errno);
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = left[0];
  byte.l_len = 1;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &byte), 0) << platform::SystemErrorText(errno);
  EXPECT_EQ(FreePort(), left[1]);
  EXPECT_THAT(freePortFailure(), testing::EndsWith("\nno free loopback port in [26100, 28000)"));
  ::close(other);
}

TEST(FreePortTest, AMalformedVariableFailsTheTest) {
  PortFromVariable variable("1000");
  EXPECT_THAT(freePortFailure(),
              testing::EndsWith("\nmariadb.sh: HALVIK_PORT_FROM must be a whole number from 1024 "
                                "to 63000, not '1000'"));
}

TEST(LoopbackSocketTest, RefusesUntilItListensThenCompletesConnections) {
  LoopbackSocket socket;
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(socket.Port(), 0);
  EXPECT_EQ(socket.Address(), "127.0.0.1:" + std::to_string(socket.Port()));
  EXPECT_TRUE(isRefused(socket.Port()));
  socket.Listen();
  EXPECT_FALSE(isRefused(socket.Port()));
}

}  // namespace
}  // namespace platform::net::testkit
