#include "platform/net/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/address.h"

namespace platform::net {

Result<std::unique_ptr<Listener>> Listen(std::string_view address) {
  auto fail = [&](const std::string& why) {
    return Result<std::unique_ptr<Listener>>{nullptr, Errorf("listen tcp {}: {}", address, why)};
  };
  auto [hp, err] = SplitHostPort(address);
  if (err) return fail(err.Text());
  auto [list, resolveErr] = Resolve(hp, true);
  if (resolveErr) return fail(resolveErr.Text());
  // Only the first resolved address is used, where Dial goes through the list.
  const addrinfo& ai = *list;
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC, ai.ai_protocol);
  int one = 1;
  // The chain stops at the first failing call, so errno still belongs to that call when it is
  // saved below, before close can change it.
  bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, ai.ai_addr, ai.ai_addrlen) == 0 && ::listen(fd, 64) == 0;
  int saved = errno;
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return fail(SystemErrorText(saved));
  }
  return {std::make_unique<Listener>(fd), {}};
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<TcpConn>> Listener::Accept() {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return {std::make_unique<TcpConn>(fd), {}};
    if (errno != EINTR) return {nullptr, Errorf("accept: {}", SystemErrorText(errno))};
  }
}

void Listener::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

int Listener::Port() const { return SocketPort(fd_); }

std::string Listener::Address() const { return SocketAddress(fd_, false); }

}  // namespace platform::net
