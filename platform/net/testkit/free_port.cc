#include "platform/net/testkit/free_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/net/testkit/ports.h"
#include "platform/testkit/fail_at.h"

namespace platform::net::testkit {
namespace {

using platform::testkit::FailAt;

// The scripts own the rule of HALVIK_PORT_FROM; the tests keep only their
// offsets from it.
constexpr const char* mariadbScript = HALVIK_SCRIPTS_DIR "/mariadb.sh";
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

// Text in single quotes for sh, which takes everything in them as it is.
std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What "mariadb.sh port-from" says with HALVIK_PORT_FROM set to value (unset
// when null): P, or its refusal.
Result<int> askScript(const char* value) {
  const std::string variable =
      value == nullptr ? "-u HALVIK_PORT_FROM" : "HALVIK_PORT_FROM=" + shellQuoted(value);
  const std::string command =
      fmt::format("env {} bash {} port-from 2>&1", variable, shellQuoted(mariadbScript));
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {0, Errorf("cannot run {}: {}", mariadbScript, SystemErrorText(errno))};
  }
  std::string said;
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) said.append(buf, n);
  const int status = ::pclose(pipe);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  int port = 0;
  const auto [end, ec] = std::from_chars(said.data(), said.data() + said.size(), port);
  if (status != 0 || ec != std::errc() || end != said.data() + said.size()) {
    // The script's own refusal, which names what it wants.
    if (said.empty()) said = fmt::format("{} port-from failed", mariadbScript);
    return {0, Errorf("{}", said)};
  }
  return {port, {}};
}

}  // namespace

Result<int> PortFrom(const char* value) {
  // One run of the script for each value a process sees: as a rule, once.
  static std::mutex mu;
  static std::map<std::optional<std::string>, Result<int>> known;
  std::lock_guard lock(mu);
  std::optional<std::string> key;
  if (value != nullptr) key = value;
  auto it = known.find(key);
  if (it == known.end()) it = known.emplace(key, askScript(value)).first;
  return it->second;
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
