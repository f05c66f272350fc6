#include "platform/net/address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/tcp.h"

namespace platform::net {
namespace {

std::string sockaddrString(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  unsigned port = 0;
  if (ss.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
    ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
    return fmt::format("{}:{}", host, port);
  }
  if (ss.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
    return fmt::format("[{}]:{}", host, port);
  }
  return "?";
}

// A port written in digits whose value lies beyond 65535.
bool isNumberAbove65535(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  long value = 0;
  for (char c : s) {
    value = value * 10 + (c - '0');
    if (value > 65535) return true;
  }
  return false;
}

}  // namespace

Result<AddressList> Resolve(const HostPort& hp, bool passive) {
  // getaddrinfo would silently wrap a numeric port above 65535.
  if (isNumberAbove65535(hp.port)) {
    return {nullptr, Errorf("invalid port {}", hp.port)};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : AI_ADDRCONFIG;
  const char* node = hp.host.empty() ? nullptr : hp.host.c_str();
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(node, hp.port.c_str(), &hints, &list);
  if (!passive && (rc == EAI_ADDRFAMILY || rc == EAI_NONAME)) {
    // AI_ADDRCONFIG hides loopback on a machine with no other address; ask again without it.
    hints.ai_flags = 0;
    rc = ::getaddrinfo(node, hp.port.c_str(), &hints, &list);
  }
  if (rc == EAI_SERVICE) return {nullptr, Errorf("unknown port {}", hp.port)};
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? SystemErrorText(errno) : ::gai_strerror(rc);
    if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z')
      why[0] = static_cast<char>(why[0] - 'A' + 'a');
    return {nullptr, Errorf("lookup {}: {}", hp.host, why)};
  }
  return {AddressList(list), {}};
}

std::string SocketAddress(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return rc == 0 ? sockaddrString(ss) : "?";
}

}  // namespace platform::net
