#include "platform/net/testkit/free_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <random>

#include "platform/net/address.h"
#include "platform/net/testkit/ports.h"
#include "platform/testkit/fail_at.h"
#include "platform/text/quote.h"

namespace platform::net::testkit {
namespace {

using platform::testkit::FailAt;

constexpr int defaultPortFrom = 20000;
constexpr int lowestPortFrom = 1024;
constexpr int highestPortFrom = 63000;
constexpr int firstOffset = 100;
constexpr int endOffset = 2000;

// Whether nothing has 127.0.0.1:port, bound or listening.
bool portFree(int port) {
  const int fd = internal::BindLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The first free port from a random one of [first, end), wrapping round,
// that no test has claimed: random, so that tests seldom meet even where
// claims cannot be shared, and thorough, so that a range almost full still
// gives its last free port.
int pickFree(int first, int end) {
  static std::mutex mu;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  const int count = end - first;
  const int start = std::uniform_int_distribution<int>(0, count - 1)(rng);
  for (int i = 0; i < count; ++i) {
    const int port = first + (start + i) % count;
    if (!internal::Claim(port)) continue;
    if (portFree(port)) return port;
    internal::Release(port);
  }
  return 0;
}

}  // namespace

Result<int> PortFrom(const char* value) {
  if (value == nullptr || *value == '\0') return {defaultPortFrom, {}};
  auto [port, err] = ParsePort(value, false);
  if (err || port < lowestPortFrom || port > highestPortFrom) {
    return {0, Errorf("HALVIK_PORT_FROM={}: must be decimal digits from {} to {}",
                      text::Quote(value), lowestPortFrom, highestPortFrom)};
  }
  return {port, {}};
}

int FreePort(std::source_location where) {
  auto [from, err] = PortFrom(std::getenv("HALVIK_PORT_FROM"));
  if (err) {
    FailAt(where, err.Text());
    return 0;
  }
  const int first = from + firstOffset, end = from + endOffset;
  const int port = pickFree(first, end);
  if (port == 0) FailAt(where, fmt::format("no free loopback port in [{}, {})", first, end));
  return port;
}

}  // namespace platform::net::testkit
