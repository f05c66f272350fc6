#include "platform/net/address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <system_error>

#include "platform/text/quote.h"

namespace platform::net {
namespace {

// The port of an IPv4 or IPv6 socket address; 0 for another family.
unsigned portOf(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return 0;
}

std::string sockaddrString(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, host, sizeof host);
  } else if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, host, sizeof host);
  } else {
    return "?";
  }
  return JoinHostPort(host, portOf(ss));
}

[[nodiscard]] bool socketName(int fd, bool peer, sockaddr_storage& ss) {
  socklen_t len = sizeof ss;
  return (peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
               : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len)) == 0;
}

std::string_view faultText(AddressFault fault) {
  switch (fault) {
    case AddressFault::MissingPort:
    case AddressFault::TextAfterBracket:
      return "missing port in address";
    case AddressFault::UnclosedBracket:
      return "missing ']' in address";
    case AddressFault::UnbracketedColons:
      return "too many colons in address";
  }
  return "malformed address";
}

}  // namespace

std::string AddressError::Text() const {
  return fmt::format("address {}: {}", Address, faultText(Fault));
}

// In "[::1]:80" the bracket closes at 4, so host is "::1", rest ":80" and port "80". Without
// brackets the last colon divides, so "::1:80" gives host "::1", which is refused when brackets
// are required.
Result<HostPort> SplitHostPort(std::string_view address, SplitRules rules) {
  auto fail = [&](AddressFault fault) {
    return Result<HostPort>{{}, Error(std::make_shared<AddressError>(std::string(address), fault))};
  };
  std::string_view host = address, port;
  bool hasPort = false;
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string_view::npos) return fail(AddressFault::UnclosedBracket);
    host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return fail(AddressFault::TextAfterBracket);
    hasPort = !rest.empty();
    port = rest.substr(hasPort ? 1 : 0);
  } else if (auto colon = address.rfind(':'); colon != std::string_view::npos) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    hasPort = true;
    // No host name holds a colon: this is an IPv6 address, whose own colons
    // cannot be told from the one before the port.
    if (rules.bracketsRequired && host.find(':') != std::string_view::npos) {
      return fail(AddressFault::UnbracketedColons);
    }
  }
  // A colon demands a port even when ports are optional: "db:" fails under either rule, while "db"
  // passes only with portOptional.
  if (hasPort ? port.empty() : !rules.portOptional) return fail(AddressFault::MissingPort);
  return {{std::string(host), std::string(port)}, {}};
}

Result<std::uint16_t> ParsePort(std::string_view port, bool anyPort) {
  auto invalid = [&](std::string_view why) {
    return Result<std::uint16_t>{0, Errorf("invalid port {}: {}", text::Quote(port), why)};
  };
  // from_chars into an unsigned type takes no sign and no blank, and reports
  // a value past its range instead of wrapping, as getaddrinfo would.
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Syntax is judged before range: from_chars runs past all digits even on overflow, so end shows
  // whether anything follows them. Empty text gives invalid_argument.
  if (ec == std::errc::invalid_argument || end != port.data() + port.size()) {
    return invalid("not a decimal number");
  }
  const unsigned lowest = anyPort ? 0 : 1;
  // On overflow value stays 0, which anyPort would accept, so ec is tested too. 70000 fits an
  // unsigned and is caught by the last comparison.
  if (ec == std::errc::result_out_of_range || value < lowest || value > 65535) {
    return invalid(anyPort ? "out of range 0 to 65535" : "out of range 1 to 65535");
  }
  return {static_cast<std::uint16_t>(value), {}};
}

// Port 0 is refused here. An address without a port, let through by portOptional, still fails in
// ParsePort, because empty text is no number.
Result<Endpoint> ParseEndpoint(std::string_view address, SplitRules rules,
                               std::string_view defaultHost) {
  auto [hp, err] = SplitHostPort(address, rules);
  if (err) return {{}, err};
  auto [port, portErr] = ParsePort(hp.port, false);
  if (portErr) return {{}, portErr};
  return {{hp.host.empty() ? std::string(defaultHost) : hp.host, port}, {}};
}

Result<AddressList> Resolve(const HostPort& hp, bool passive) {
  auto [port, portErr] = ParsePort(hp.port, passive);
  if (portErr) return {nullptr, portErr};
  // Written anew from the number, so "080" is passed on as "80".
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : AI_ADDRCONFIG);
  // With a null node, AI_PASSIVE yields the wildcard addresses to listen on; without it
  // getaddrinfo yields loopback.
  const char* node = hp.host.empty() ? nullptr : hp.host.c_str();
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(node, service.c_str(), &hints, &list);
  if (!passive && (rc == EAI_ADDRFAMILY || rc == EAI_NONAME)) {
    // AI_ADDRCONFIG hides loopback on a machine with no other address; ask again without it.
    hints.ai_flags = AI_NUMERICSERV;
    rc = ::getaddrinfo(node, service.c_str(), &hints, &list);
  }
  if (rc != 0) {
    // EAI_SYSTEM means the cause is in errno, which has to be read before another call can change
    // it. Other codes have texts of their own.
    std::string why =
        rc == EAI_SYSTEM ? SystemErrorText(errno) : SystemErrorText(::gai_strerror(rc));
    return {nullptr, Errorf("lookup {}: {}", hp.host, why)};
  }
  return {AddressList(list), {}};
}

std::string JoinHostPort(std::string_view host, unsigned port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string SocketAddress(int fd, bool peer) {
  sockaddr_storage ss{};
  return socketName(fd, peer, ss) ? sockaddrString(ss) : "?";
}

int SocketPort(int fd) {
  sockaddr_storage ss{};
  return socketName(fd, false, ss) ? static_cast<int>(portOf(ss)) : 0;
}

}  // namespace platform::net
