#pragma once

// Network addresses: "host:port" split into its parts, port numbers checked,
// names resolved, and the addresses of sockets written out.

#include <netdb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace platform::net {

// An address in its two parts, as SplitHostPort reads them.
struct HostPort {
  std::string host;  // without the brackets of an IPv6 address; empty when none is given
  std::string port;  // as written (ParsePort checks it); empty when none is given
};

// How SplitHostPort reads an address: what its callers differ in. Each
// caller decides for itself what an empty host or port stands for.
struct SplitRules {
  // Whether a host alone ("db.example", "[::1]") is taken, its port empty.
  // A colon always asks for a port after it.
  bool portOptional = false;
  // Whether a host with colons of its own (an IPv6 address) must stand in
  // brackets. When not, the port follows the last colon: "::1:80" is host
  // "::1", port "80".
  bool bracketsRequired = true;
};

// What is wrong with an address that SplitHostPort refuses.
enum class AddressFault {
  MissingPort,        // no colon where a port must be, or nothing after it
  UnclosedBracket,    // "[::1:80"
  TextAfterBracket,   // "[::1]80": anything but ":port" after the ']'
  UnbracketedColons,  // "::1:80" while brackets are required
};

// The error of SplitHostPort, "address <address>: <why>"; a caller that
// words its own message (one that must not quote the address) reads Fault.
class AddressError final : public ErrorBase {
 public:
  AddressError(std::string address, AddressFault fault)
      : Address(std::move(address)), Fault(fault) {}
  std::string Text() const override;

  const std::string Address;
  const AddressFault Fault;
};

// Splits "host:port", "[host]:port" (the brackets around an IPv6 address)
// or, as rules allow, a host alone. Error: an AddressError.
[[nodiscard]] Result<HostPort> SplitHostPort(std::string_view address, SplitRules rules = {});

// The addresses getaddrinfo gives for a stream socket, freed on destruction.
struct FreeAddrInfo {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, FreeAddrInfo>;

// A host and the number of a port on it.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// address as SplitHostPort reads it under rules, its port checked by
// ParsePort (1 to 65535), an empty host taken for defaultHost. Errors:
// SplitHostPort's, ParsePort's.
[[nodiscard]] Result<Endpoint> ParseEndpoint(std::string_view address, SplitRules rules,
                                             std::string_view defaultHost);

// The number of a port written in decimal digits alone (no sign, no blank, no
// service name), from 1 to 65535; 0 as well when anyPort, for a listener
// that lets the system choose. Error: invalid port "<p>": <why>, the port
// quoted so that blanks and control characters show.
[[nodiscard]] Result<std::uint16_t> ParsePort(std::string_view port, bool anyPort);

// Resolves hp for a stream socket. An empty host is the local machine
// (loopback) for a client, every local address for a listener (passive),
// which alone takes port 0. The port is checked by ParsePort and never looked
// up as a service. Errors: ParsePort's, "lookup <host>: <cause>".
[[nodiscard]] Result<AddressList> Resolve(const HostPort& hp, bool passive);

// "host:port", with the host in brackets when it holds a colon (an IPv6
// address): the form SplitHostPort takes back.
std::string JoinHostPort(std::string_view host, unsigned port);

// "host:port" ("[v6]:port") of a socket's own end, or of its peer's; "?" when unknown.
std::string SocketAddress(int fd, bool peer);

// The port of a socket's own end; 0 when unknown.
int SocketPort(int fd);

}  // namespace platform::net
