#include "platform/net/tcp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/address.h"

namespace platform::net {

namespace {

constinit const FixedError timeoutText("i/o timeout");

}  // namespace

constinit const Error ErrTimeout(timeoutText);

namespace {

// Connects one resolved address; returns the socket or -1 with errno set.
int connectOne(const addrinfo& ai) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return fd;
  // close may overwrite errno, which Dial reads afterwards to say why the connect failed.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

}  // namespace

Result<std::unique_ptr<TcpConn>> Dial(std::string_view address) {
  auto fail = [&](const std::string& why) {
    return Result<std::unique_ptr<TcpConn>>{nullptr, Errorf("dial tcp {}: {}", address, why)};
  };
  if (address.empty()) return {nullptr, NewError("dial tcp: missing address")};
  auto [hp, err] = SplitHostPort(address);
  if (err) return fail(err.Text());

  auto [list, resolveErr] = Resolve(hp, false);
  if (resolveErr) return fail(resolveErr.Text());
  int fd = -1, lastErrno = 0;
  // Ends at the first socket that connects; if none does, the error reported is that of the last
  // address tried.
  for (addrinfo* ai = list.get(); ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = connectOne(*ai);
    if (fd < 0) lastErrno = errno;
  }
  if (fd < 0) return fail(fmt::format("connect: {}", SystemErrorText(lastErrno)));
  return {std::make_unique<TcpConn>(fd), {}};
}

TcpConn::TcpConn(int fd)
    : fd_(fd), local_(SocketAddress(fd, false)), remote_(SocketAddress(fd, true)) {}

TcpConn::~TcpConn() { Close(); }

void TcpConn::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TcpConn::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

std::string TcpConn::String() const {
  return fmt::format("tcp {} -> {}{}", local_, remote_, Closed() ? " (closed)" : "");
}

Error TcpConn::opError(std::string_view op, int errnum) const {
  return Errorf("{} tcp {}->{}: {}", op, local_, remote_, SystemErrorText(errnum));
}

Error TcpConn::SetTimeout(std::chrono::milliseconds limit) {
  if (fd_ < 0) return opError("set time-out on", EBADF);
  const auto ms = std::max<std::int64_t>(limit.count(), 0);
  const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    if (::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) < 0) {
      return opError("set time-out on", errno);
    }
  }
  return {};
}

Result<std::int64_t> TcpConn::Read(std::span<std::uint8_t> dst) {
  if (fd_ < 0) return {0, opError("read", EBADF)};
  if (dst.empty()) return {0, {}};
  for (;;) {
    ssize_t n = ::recv(fd_, dst.data(), dst.size(), 0);
    if (n > 0) return {n, {}};
    if (n == 0) return {0, io::ErrEndOfStream};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, ErrTimeout};
    if (errno != EINTR) return {0, opError("read", errno)};
  }
}

Result<std::int64_t> TcpConn::Write(std::span<const std::uint8_t> src) {
  if (fd_ < 0) return {0, opError("write", EBADF)};
  std::size_t done = 0;
  while (done < src.size()) {
    ssize_t n = ::send(fd_, src.data() + done, src.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      const Error err = errno == EAGAIN || errno == EWOULDBLOCK ? ErrTimeout : opError("write", errno);
      return {static_cast<std::int64_t>(done), err};
    }
    done += static_cast<std::size_t>(n);
  }
  return {static_cast<std::int64_t>(done), {}};
}

}  // namespace platform::net
