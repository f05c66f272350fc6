#include "platform/sql/mariadb/probe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace platform::sql::mariadb {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for a connect in progress on fd until deadline (none when zero):
// its errno, 0 once connected.
int finishConnect(int fd, Clock::time_point deadline) {
  for (;;) {
    int wait = -1;
    if (deadline != Clock::time_point()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLOUT, 0};
    int rc = ::poll(&p, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    if (rc == 0) continue;  // the deadline is checked above
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

// The errno of connecting a fresh socket of family to addr; 0 once connected.
int connectOnce(int family, const sockaddr* addr, socklen_t len, Clock::time_point deadline) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int err = 0;
  if (::connect(fd, addr, len) != 0) {
    err = errno == EINPROGRESS || errno == EINTR ? finishConnect(fd, deadline) : errno;
  }
  ::close(fd);
  return err;
}

std::string unixReason(const std::string& path, Clock::time_point deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return SystemErrorText(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());
  int err = connectOnce(AF_UNIX, reinterpret_cast<const sockaddr*>(&addr), sizeof addr, deadline);
  return err == 0 ? std::string() : SystemErrorText(err);
}

// The reason the last of the host's addresses gave, as Connector/C tries
// them in turn too.
std::string tcpReason(const Config& c, Clock::time_point deadline) {
  auto [list, err] = net::Resolve(net::HostPort{c.host, std::to_string(c.port)}, false);
  if (err) return err.Text();
  int last = 0;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    last = connectOnce(ai->ai_family, ai->ai_addr, ai->ai_addrlen, deadline);
    if (last == 0) return std::string();
  }
  return last == 0 ? std::string() : SystemErrorText(last);
}

}  // namespace

std::string WhyUnreachable(const Config& c, std::chrono::milliseconds limit) {
  const Clock::time_point deadline =
      limit.count() > 0 ? Clock::now() + limit : Clock::time_point();
  return c.unixSocket ? unixReason(c.socketPath, deadline) : tcpReason(c, deadline);
}

}  // namespace platform::sql::mariadb
