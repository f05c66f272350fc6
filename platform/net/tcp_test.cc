#include "platform/net/tcp.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/stream.h"
#include "platform/net/address.h"
#include "platform/net/listener.h"
#include "platform/net/testkit/free_port.h"

namespace platform::net {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testkit::FreePort;

// Views the characters in place without copying, so the text must outlive the span. A temporary
// passed within a single call expression lasts long enough.
std::span<const std::uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads from conn until n bytes have come, the stream ends or an error.
std::string readN(io::Reader& conn, std::size_t n, Error* errOut = nullptr) {
  std::string out;
  std::vector<std::uint8_t> buf(65536);
  while (out.size() < n) {
    // Never asks for more than is still missing, so later bytes stay in the socket for the next
    // reader. With n at 100000 and 65536 bytes already in, the next read asks for 34464.
    std::size_t want = std::min(buf.size(), n - out.size());
    auto [count, err] = conn.Read(std::span(buf.data(), want));
    if (count > 0)
      out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(count));
    // What arrived before the error is still returned, so a caller can check both the data and the
    // reason it ended.
    if (err) {
      if (errOut) *errOut = err;
      break;
    }
  }
  return out;
}

// A listener on the IPv4 loopback with a system-chosen port.
std::unique_ptr<Listener> loopbackListener() {
  auto [l, err] = Listen("127.0.0.1:0");
  // ASSERT_FALSE would not compile here, as it returns no value; callers test the pointer instead.
  EXPECT_FALSE(err) << err.Text();
  // l names a part of the returned Result and not a local variable, so without the move this would
  // try to copy the unique_ptr.
  return std::move(l);
}

// A connected client/server pair over the loopback.
struct Pair {
  std::unique_ptr<Listener> listener;
  std::unique_ptr<TcpConn> client;
  std::unique_ptr<TcpConn> server;
};

Pair connectedPair(const std::string& dialAddress = "") {
  Pair p;
  p.listener = loopbackListener();
  // Without a listener the client and server stay null too, which is why tests assert on them
  // before use.
  if (!p.listener) return p;
  std::string addr = dialAddress.empty() ? p.listener->Address() : dialAddress;
  // Dialing before accepting works in one thread because the system completes the handshake for a
  // listening socket and queues the connection until Accept takes it.
  auto [client, derr] = Dial(addr);
  EXPECT_FALSE(derr) << derr.Text();
  auto [server, aerr] = p.listener->Accept();
  EXPECT_FALSE(aerr) << aerr.Text();
  p.client = std::move(client);
  p.server = std::move(server);
  return p;
}

bool haveIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Creating an IPv6 socket can succeed where no ::1 address is configured, so the bind is the
  // real probe. The zeroed port lets the system pick one, so a busy port cannot spoil the answer.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// --- Dial errors -----------------------------------------------------------

// Addresses refused before any connection is tried, with the whole error text.
TEST(DialTest, BadAddressesAreRefusedNamingTheAddress) {
  struct Case {
    std::string address;
    std::string text;
  };
  const Case cases[] = {
      {"", "dial tcp: missing address"},
      {"localhost", "dial tcp localhost: address localhost: missing port in address"},
      {"127.0.0.1:", "dial tcp 127.0.0.1:: address 127.0.0.1:: missing port in address"},
      {"::1:80", "dial tcp ::1:80: address ::1:80: too many colons in address"},
      {"127.0.0.1:65536",
       "dial tcp 127.0.0.1:65536: invalid port \"65536\": out of range 1 to 65535"},
      {":99999", "dial tcp :99999: invalid port \"99999\": out of range 1 to 65535"},
      {":99999999999999999999",
       "dial tcp :99999999999999999999: invalid port \"99999999999999999999\": out of range 1 to "
       "65535"},
      {"127.0.0.1:no-such-service",
       "dial tcp 127.0.0.1:no-such-service: invalid port \"no-such-service\": not a decimal "
       "number"},
  };
  for (const Case& c : cases) {
    auto [conn, err] = Dial(c.address);
    EXPECT_EQ(conn, nullptr) << c.address;
    EXPECT_EQ(err.Text(), c.text);
  }
}

// A port is decimal digits alone, 1 to 65535: a sign, a blank or a name is
// refused, and so is a number past the range, which getaddrinfo would wrap
// modulo 65536 (99610 is 34074 there).
TEST(DialTest, PortTable) {
  struct Case {
    std::string port;
    std::string error;  // after "dial tcp 127.0.0.1:<port>: "; empty when the port is taken
  };
  const std::string range = ": out of range 1 to 65535";
  const std::string notNumber = ": not a decimal number";
  // Two kinds of refusal are kept apart: "0" and "00" are digits and fail by range, while "-1" and
  // "+1" fail by their sign, even though 1 would be in range. The leading zero of "065535" does
  // not change its value, so it is taken.
  const Case cases[] = {
      {"+99610", R"(invalid port "+99610")" + notNumber},
      {" 99610", R"(invalid port " 99610")" + notNumber},
      {"99610 ", R"(invalid port "99610 ")" + notNumber},
      {"\t1", R"(invalid port "\t1")" + notNumber},
      {"99610", R"(invalid port "99610")" + range},
      {"0", R"(invalid port "0")" + range},
      {"00", R"(invalid port "00")" + range},
      {"65536", R"(invalid port "65536")" + range},
      {"-1", R"(invalid port "-1")" + notNumber},
      {"+1", R"(invalid port "+1")" + notNumber},
      {"0x50", R"(invalid port "0x50")" + notNumber},
      {"1e3", R"(invalid port "1e3")" + notNumber},
      {"http", R"(invalid port "http")" + notNumber},
      {"", "address 127.0.0.1:: missing port in address"},
      {"1", ""},
      {"65535", ""},
      {"065535", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("port \"" + c.port + "\"");
    const std::string address = "127.0.0.1:" + c.port;
    auto [conn, err] = Dial(address);
    if (c.error.empty()) {
      // Nothing listens there, most likely; whatever happens, it is the
      // connection's doing, not the port's.
      if (err) {
        // Dial adds "connect: " only after splitting and resolving have succeeded, so this prefix
        // shows that the port was accepted.
        EXPECT_THAT(err.Text(), StartsWith("dial tcp " + address + ": connect: "));
      }
    } else {
      EXPECT_EQ(conn, nullptr);
      EXPECT_EQ(err.Text(), "dial tcp " + address + ": " + c.error);
    }
  }
}

TEST(DialTest, TakesTheNumberOfTheDigits) {
  auto l = loopbackListener();
  ASSERT_TRUE(l);
  auto [client, err] = Dial(fmt::format("127.0.0.1:000{}", l->Port()));
  ASSERT_FALSE(err) << err.Text();
  // No Accept is needed: the client's remote address is known as soon as the connection stands.
  EXPECT_EQ(client->RemoteAddress(), l->Address());
}

TEST(DialTest, ConnectionRefusedNamesAddress) {
  // The exact text below holds only while nothing listens on this port.
  int port = FreePort();
  ASSERT_GT(port, 0);
  std::string addr = fmt::format("127.0.0.1:{}", port);
  auto [conn, err] = Dial(addr);
  ASSERT_TRUE(err);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(err.Text(), "dial tcp " + addr + ": connect: connection refused");
}

TEST(DialTest, ConnectionRefusedOnLocalMachine) {
  int port = FreePort();
  ASSERT_GT(port, 0);
  std::string addr = fmt::format(":{}", port);
  auto [conn, err] = Dial(addr);
  ASSERT_TRUE(err);
  // The error keeps the address as it was given, starting with the colon, and does not put a
  // resolved host in its place.
  EXPECT_THAT(err.Text(), StartsWith("dial tcp " + addr + ": "));
  EXPECT_THAT(err.Text(), HasSubstr("connection refused"));
}

TEST(DialTest, UnknownHostNamesAddress) {
  // The .invalid domain is reserved and never resolves in the public DNS. What follows the lookup
  // prefix is the resolver's own wording, which differs between systems, so only the prefix is
  // compared.
  auto [conn, err] = Dial("no-such-host.invalid:80");
  ASSERT_TRUE(err);
  EXPECT_EQ(conn, nullptr);
  EXPECT_THAT(err.Text(),
              StartsWith("dial tcp no-such-host.invalid:80: lookup no-such-host.invalid: "));
}

TEST(DialTest, ErrorsAreDistinctValues) {
  Error a = Dial("").err;
  Error b = Dial("").err;
  EXPECT_EQ(a.Text(), b.Text());
  // Errors compare by identity and not by text. That is what lets a comparison with a shared value
  // such as io::ErrEndOfStream pick out that value alone.
  EXPECT_NE(a, b);
}

// --- Dial success ----------------------------------------------------------

TEST(DialTest, ConnectsToHostAndPort) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client);
  ASSERT_TRUE(p.server);
  EXPECT_FALSE(p.client->Closed());
  EXPECT_EQ(p.client->RemoteAddress(), p.listener->Address());
  // Each end sees the other's view mirrored: if the client has port 50000 and the listener 40000,
  // the client reports 50000 as local and 40000 as remote, and the server the reverse.
  EXPECT_EQ(p.client->LocalAddress(), p.server->RemoteAddress());
  EXPECT_EQ(p.client->RemoteAddress(), p.server->LocalAddress());
  EXPECT_THAT(p.client->LocalAddress(), StartsWith("127.0.0.1:"));
}

TEST(DialTest, EmptyHostMeansLocalMachine) {
  auto l = loopbackListener();
  ASSERT_TRUE(l);
  auto [client, err] = Dial(fmt::format(":{}", l->Port()));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(client);
  auto [server, aerr] = l->Accept();
  ASSERT_FALSE(aerr) << aerr.Text();
  EXPECT_EQ(client->RemoteAddress(), l->Address());
  ASSERT_FALSE(client->Write(asBytes("ping")).err);
  EXPECT_EQ(readN(*server, 4), "ping");
}

TEST(DialTest, ResolvesLocalhost) {
  auto l = loopbackListener();
  ASSERT_TRUE(l);
  // localhost may resolve to ::1 before 127.0.0.1. This listener is on IPv4 only, so Dial then has
  // to move on to the next address in the list.
  auto [client, err] = Dial(fmt::format("localhost:{}", l->Port()));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(client);
  auto [server, aerr] = l->Accept();
  ASSERT_FALSE(aerr);
  EXPECT_EQ(client->RemoteAddress(), l->Address());
}

TEST(DialTest, ConnectsOverIpv6Loopback) {
  if (!haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  auto [l, lerr] = Listen("[::1]:0");
  ASSERT_FALSE(lerr) << lerr.Text();
  std::string addr = fmt::format("[::1]:{}", l->Port());
  // The brackets are part of the reported address, so it can be passed back to Dial as it stands.
  EXPECT_EQ(l->Address(), addr);
  auto [client, err] = Dial(addr);
  ASSERT_FALSE(err) << err.Text();
  auto [server, aerr] = l->Accept();
  ASSERT_FALSE(aerr) << aerr.Text();
  EXPECT_EQ(client->RemoteAddress(), addr);
  EXPECT_THAT(client->LocalAddress(), StartsWith("[::1]:"));
  EXPECT_EQ(server->RemoteAddress(), client->LocalAddress());
}

// --- Streams ---------------------------------------------------------------

TEST(TcpConnTest, WriteThenReadBothWays) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  auto w = p.client->Write(asBytes("hello"));
  EXPECT_FALSE(w.err) << w.err.Text();
  EXPECT_EQ(w.value, 5);
  EXPECT_EQ(readN(*p.server, 5), "hello");
  auto back = p.server->Write(asBytes("world!"));
  EXPECT_FALSE(back.err);
  EXPECT_EQ(back.value, 6);
  EXPECT_EQ(readN(*p.client, 6), "world!");
}

TEST(TcpConnTest, ReadReturnsAtLeastOneAndAtMostAsked) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  ASSERT_FALSE(p.client->Write(asBytes("abcdef")).err);
  // Six bytes are sent and the buffer holds four, so one Read cannot take them all. TCP keeps no
  // message bounds, so any count from 1 to 4 is right; after a count of 4, readN fetches the other
  // 2.
  std::uint8_t buf[4];
  auto r = p.server->Read(buf);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_GE(r.value, 1);
  EXPECT_LE(r.value, 4);
  std::string got(reinterpret_cast<char*>(buf), static_cast<std::size_t>(r.value));
  got += readN(*p.server, 6 - got.size());
  EXPECT_EQ(got, "abcdef");
}

// A peer that sends nothing, or reads nothing, fails the wait at the
// time-out; the connection stays usable.
TEST(TcpConnTest, TimeOutEndsAWaitForAPeerThatDoesNothing) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  ASSERT_FALSE(p.server->SetTimeout(std::chrono::milliseconds(20)));
  std::uint8_t buf[8];
  auto r = p.server->Read(buf);
  EXPECT_EQ(r.err, ErrTimeout) << r.err.Text();
  EXPECT_EQ(r.value, 0);
  // More than the socket buffers of both ends hold while the client reads nothing.
  const std::vector<std::uint8_t> big(64 << 20, 'x');
  auto w = p.server->Write(big);
  EXPECT_EQ(w.err, ErrTimeout) << w.err.Text();
  EXPECT_LT(static_cast<std::size_t>(w.value), big.size());
  EXPECT_EQ(ErrTimeout.Text(), "i/o timeout");
  ASSERT_FALSE(p.client->Write(asBytes("late")).err);
  EXPECT_EQ(readN(*p.server, 4), "late");
}

TEST(TcpConnTest, EmptyReadAndWrite) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  // No data is waiting and the peer is still open, so a Read that reached recv with room to fill
  // would block here. An empty span has to come back at once, with no error and no end of stream.
  auto r = p.client->Read(std::span<std::uint8_t>());
  EXPECT_EQ(r.value, 0);
  EXPECT_FALSE(r.err);
  auto w = p.client->Write(std::span<const std::uint8_t>());
  EXPECT_EQ(w.value, 0);
  EXPECT_FALSE(w.err);
}

TEST(TcpConnTest, LargeTransferArrivesWhole) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  // 8 MiB is more than the socket buffers usually take, so Write would block unless another thread
  // reads at the same time.
  std::string data(8 << 20, '\0');
  // Adding i / 997 keeps the pattern from repeating every 256 bytes, so a lost or swapped block
  // shows up. At i = 997 the sum is 130607 + 1, whose low byte is 48 where the product alone gives
  // 47.
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 131 + i / 997) & 0xff);
  std::string got;
  Error readErr;
  // Asking for one byte more than is sent makes readN go on until the stream ends, so surplus
  // bytes would be noticed and readErr gets set.
  std::thread reader([&] { got = readN(*p.server, data.size() + 1, &readErr); });
  auto w = p.client->Write(asBytes(data));
  EXPECT_FALSE(w.err) << w.err.Text();
  EXPECT_EQ(w.value, static_cast<std::int64_t>(data.size()));
  // The reader is still waiting for that extra byte; without this Close the join would never
  // return.
  p.client->Close();
  reader.join();
  EXPECT_EQ(readErr, io::ErrEndOfStream) << readErr.Text();
  ASSERT_EQ(got.size(), data.size());
  // A plain comparison keeps a mismatch from printing both 8 MiB strings, as EXPECT_EQ would.
  EXPECT_TRUE(got == data);
}

TEST(TcpConnTest, ReadAfterPeerClosedIsEndOfStream) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  // The server has no unread data, so its close ends the stream in order instead of resetting the
  // connection.
  p.server->Close();
  std::uint8_t buf[16];
  auto r = p.client->Read(buf);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.err, io::ErrEndOfStream) << r.err.Text();
  EXPECT_EQ(io::ErrEndOfStream.Text(), "EOF");
  // It stays ended.
  auto again = p.client->Read(buf);
  EXPECT_EQ(again.value, 0);
  EXPECT_EQ(again.err, io::ErrEndOfStream);
}

TEST(TcpConnTest, DataBeforeCloseIsReadThenEndOfStream) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  ASSERT_FALSE(p.server->Write(asBytes("last words")).err);
  p.server->Close();
  Error err;
  // Ten bytes were sent and 1000 are asked for, so readN takes the data first and stops only at
  // the end of the stream.
  std::string got = readN(*p.client, 1000, &err);
  EXPECT_EQ(got, "last words");
  EXPECT_EQ(err, io::ErrEndOfStream) << err.Text();
}

TEST(TcpConnTest, PeerShutdownIsEndOfStream) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  p.server->Shutdown();
  // Shutdown ends the stream for the peer but leaves the descriptor open, so Closed, which looks
  // only at fd_, stays false.
  EXPECT_FALSE(p.server->Closed());
  std::uint8_t buf[8];
  auto r = p.client->Read(buf);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.err, io::ErrEndOfStream) << r.err.Text();
}

TEST(TcpConnTest, ShutdownWakesBlockedReadInAnotherThread) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  Result<std::int64_t> r;
  std::thread reader([&] {
    std::uint8_t buf[8];
    r = p.client->Read(buf);
  });
  // Gives the reader time to block in recv. Should it start later than this, its Read meets a
  // socket already shut down and ends the same way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p.client->Shutdown();
  // The reader thread writes r, so it may be looked at only after the join.
  reader.join();
  EXPECT_EQ(r.value, 0);
  EXPECT_TRUE(r.err);
}

// Puts SIGPIPE at its default action while it lives, so that a raised
// signal would end the test process; the previous action comes back after.
struct DefaultSigpipe {
  // A test process can inherit an ignored SIGPIPE, which would hide a send made without
  // MSG_NOSIGNAL.
  DefaultSigpipe() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // old is filled in only when the call succeeds, so the destructor restores it only if ok is
    // set.
    ok = ::sigaction(SIGPIPE, &dfl, &old) == 0;
  }
  ~DefaultSigpipe() {
    if (ok) ::sigaction(SIGPIPE, &old, nullptr);
  }
  struct sigaction old {};
  bool ok = false;
};

TEST(TcpConnTest, WriteToClosedPeerIsErrorNotSigpipe) {
  // Declared before the pair and so destroyed after it: the default action holds until the
  // connections are gone.
  DefaultSigpipe sigpipe;
  ASSERT_TRUE(sigpipe.ok);

  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  p.server->Close();
  p.listener.reset();

  const std::string chunk(64 * 1024, 'x');
  std::vector<std::string> errors;
  bool brokenPipe = false;
  // The first writes may succeed, since the system buffers them before it learns that the peer is
  // gone. The first error may then be a connection reset, with a broken pipe only on a later
  // write, so the loop goes on until that text appears. It gives up after 200 chunks of 64 KiB,
  // 12.5 MiB in all.
  for (int i = 0; i < 200 && !brokenPipe; ++i) {
    auto w = p.client->Write(asBytes(chunk));
    EXPECT_GE(w.value, 0);
    EXPECT_LE(w.value, static_cast<std::int64_t>(chunk.size()));
    if (w.err) {
      // Write returns an error only while bytes are left to send, so the count that comes with it
      // stays below the chunk size.
      EXPECT_LT(w.value, static_cast<std::int64_t>(chunk.size())) << "a full count with an error";
      errors.push_back(w.err.Text());
      brokenPipe = w.err.Text().find("broken pipe") != std::string::npos;
    }
    if (!errors.empty() && !brokenPipe) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(errors.empty()) << "writes to a closed peer kept succeeding";
  EXPECT_TRUE(brokenPipe) << "last error: " << errors.back();
  for (const auto& e : errors) {
    EXPECT_THAT(e, StartsWith("write tcp " + p.client->LocalAddress() + "->" +
                              p.client->RemoteAddress() + ": "));
  }
  // Still alive, and writing on is still an error.
  auto w = p.client->Write(asBytes("more"));
  EXPECT_TRUE(w.err);
}

TEST(TcpConnTest, WriteAfterOwnShutdownIsBrokenPipeNotSigpipe) {
  DefaultSigpipe sigpipe;
  ASSERT_TRUE(sigpipe.ok);
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  p.client->Shutdown();  // our own sending side is shut: every write is a broken pipe
  auto w = p.client->Write(asBytes("x"));
  ASSERT_TRUE(w.err);
  // The very first send fails here, so nothing is counted; with a closed peer some data may be
  // buffered first.
  EXPECT_EQ(w.value, 0);
  EXPECT_THAT(w.err.Text(), HasSubstr("broken pipe"));
}

TEST(TcpConnTest, CloseIsSafeTwiceAndLaterOpsFail) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  std::string open = p.client->String();
  EXPECT_EQ(open, "tcp " + p.client->LocalAddress() + " -> " + p.client->RemoteAddress());
  p.client->Close();
  EXPECT_TRUE(p.client->Closed());
  p.client->Close();
  EXPECT_TRUE(p.client->Closed());
  // Both addresses were stored when the connection was made, so the text still names them although
  // the descriptor is gone.
  EXPECT_EQ(p.client->String(), open + " (closed)");

  std::uint8_t buf[4];
  auto r = p.client->Read(buf);
  EXPECT_EQ(r.value, 0);
  ASSERT_TRUE(r.err);
  // Closing our own end must not look like the peer finishing: a reader that treats the end of the
  // stream as success would otherwise miss it.
  EXPECT_NE(r.err, io::ErrEndOfStream);
  EXPECT_THAT(r.err.Text(), StartsWith("read tcp "));
  auto w = p.client->Write(asBytes("x"));
  EXPECT_EQ(w.value, 0);
  ASSERT_TRUE(w.err);
  EXPECT_THAT(w.err.Text(), StartsWith("write tcp "));
  p.client->Shutdown();  // harmless after Close
}

TEST(TcpConnTest, UsableAsStream) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  // s refers to the same object as p.client, so closing through the base class has to show in the
  // client's own state.
  io::Stream& s = *p.client;
  EXPECT_FALSE(s.Write(asBytes("via base")).err);
  EXPECT_EQ(readN(*p.server, 8), "via base");
  EXPECT_EQ(s.String(), p.client->String());
  s.Close();
  EXPECT_TRUE(p.client->Closed());
}

// --- Listener --------------------------------------------------------------

TEST(ListenerTest, ChoosesPortForZero) {
  auto l = loopbackListener();
  ASSERT_TRUE(l);
  // Port also returns 0 when the socket cannot be queried, so a positive value rules out both that
  // and an unresolved port 0.
  EXPECT_GT(l->Port(), 0);
  EXPECT_EQ(l->Address(), fmt::format("127.0.0.1:{}", l->Port()));
}

// A listener takes port 0, and refuses every port a client refuses but that.
TEST(ListenerTest, PortTable) {
  struct Case {
    std::string port;
    std::string error;  // after "listen tcp 127.0.0.1:<port>: "
  };
  // "+0" is refused for its sign although the value 0 is allowed here. The range in the text
  // starts at 0, where Dial's starts at 1.
  const Case cases[] = {
      {"+0", R"(invalid port "+0": not a decimal number)"},
      {" 0", R"(invalid port " 0": not a decimal number)"},
      {"-1", R"(invalid port "-1": not a decimal number)"},
      {"http", R"(invalid port "http": not a decimal number)"},
      {"65536", R"(invalid port "65536": out of range 0 to 65535)"},
      {"99610", R"(invalid port "99610": out of range 0 to 65535)"},
  };
  for (const Case& c : cases) {
    const std::string address = "127.0.0.1:" + c.port;
    auto [l, err] = Listen(address);
    EXPECT_EQ(l, nullptr) << address;
    EXPECT_EQ(err.Text(), "listen tcp " + address + ": " + c.error);
  }
  auto [any, err] = Listen("127.0.0.1:0");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_GT(any->Port(), 0);
}

TEST(ListenerTest, BadAddressNamesIt) {
  auto [l, err] = Listen("127.0.0.1");
  ASSERT_TRUE(err);
  EXPECT_EQ(l, nullptr);
  EXPECT_THAT(err.Text(), StartsWith("listen tcp 127.0.0.1: "));
  EXPECT_THAT(err.Text(), HasSubstr("missing port"));
}

TEST(ListenerTest, PortInUseIsAnError) {
  auto first = loopbackListener();
  ASSERT_TRUE(first);
  // first has to stay alive while the second Listen runs. Listen sets SO_REUSEADDR, but on Linux
  // that does not let a second socket bind a port that another is still listening on.
  std::string addr = first->Address();
  auto [second, err] = Listen(addr);
  ASSERT_TRUE(err);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(err.Text(), "listen tcp " + addr + ": " + platform::SystemErrorText(EADDRINUSE));
}

TEST(ListenerTest, AcceptsSeveralConnections) {
  auto l = loopbackListener();
  ASSERT_TRUE(l);
  std::vector<std::unique_ptr<TcpConn>> clients;
  // All three connect before any is accepted; the listen queue of 64 holds them. They were dialed
  // one after another and come out in that order, so clients[i] is the other end of the i-th
  // accepted connection.
  for (int i = 0; i < 3; ++i) {
    auto [c, err] = Dial(l->Address());
    ASSERT_FALSE(err) << err.Text();
    clients.push_back(std::move(c));
  }
  for (int i = 0; i < 3; ++i) {
    auto [s, err] = l->Accept();
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(clients[i]->Write(asBytes(fmt::format("c{}", i))).err);
    EXPECT_EQ(readN(*s, 2), fmt::format("c{}", i));
  }
}

TEST(ListenerTest, ShutdownWakesPendingAccept) {
  auto l = loopbackListener();
  ASSERT_TRUE(l);
  Result<std::unique_ptr<TcpConn>> r;
  std::thread acceptor([&] { r = l->Accept(); });
  // Gives the acceptor time to block. If Shutdown comes first, Accept fails at once, so the checks
  // hold either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  l->Shutdown();
  acceptor.join();
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.value, nullptr);
  // Further accepts fail at once.
  auto again = l->Accept();
  EXPECT_TRUE(again.err);
  EXPECT_EQ(again.value, nullptr);
}

// --- SocketAddress ---------------------------------------------------------

TEST(SocketAddressTest, UnknownIsQuestionMark) {
  EXPECT_EQ(SocketAddress(-1, false), "?");
  EXPECT_EQ(SocketAddress(-1, true), "?");
  // This descriptor is valid, unlike -1, but has no peer, and its remote end must read as unknown
  // all the same.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SocketAddress(fd, true), "?");  // not connected
  ::close(fd);
}

TEST(SocketAddressTest, BothEndsOfAConnection) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  EXPECT_EQ(p.client->RemoteAddress(), fmt::format("127.0.0.1:{}", p.listener->Port()));
  // The system picks the client's port, so only its form can be checked. MatchesRegex has to match
  // the whole text, so anything after the digits would fail.
  EXPECT_THAT(p.client->LocalAddress(), testing::MatchesRegex(R"(127\.0\.0\.1:[0-9]+)"));
}

}  // namespace
}  // namespace platform::net
