/*
 * Keeps port numbers apart at two levels: a set for claims within this process, and one-byte locks
 * on a shared file against other processes. Claim enters the set first and then takes the lock;
 * Release undoes both. BindLoopback looks at no claims.
 */
#include "platform/net/testkit/ports.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>

namespace platform::net::testkit::internal {
namespace {

// Opened once and kept: an open file description owns its locks, which go
// with it when the process ends.
int claimFd() {
  static const int fd = ::open(ClaimFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  return fd;
}

// Locks taken through one open file description do not conflict, so only this set catches a second
// claim by the same process.
std::set<int>& claimedHere() {
  static std::set<int> ports;
  return ports;
}

bool lockByte(int port, short type) {
  struct flock byte {};
  byte.l_type = type;
  byte.l_whence = SEEK_SET;
  // Port 20100 locks byte 20100; a lock may lie past the end of the file, so nothing need be
  // written.
  byte.l_start = port;
  byte.l_len = 1;
  return ::fcntl(claimFd(), F_OFD_SETLK, &byte) == 0;
}

}  // namespace

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

int BindLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in sa = LoopbackAddress(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return fd;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

std::filesystem::path ClaimFile() {
  return std::filesystem::temp_directory_path() / "halvik-test-ports.lock";
}

bool Claim(int port) {
  if (!claimedHere().insert(port).second) return false;
  if (claimFd() < 0 || lockByte(port, F_WRLCK)) return true;
  // Left in the set, the port would be refused here even after its byte came free.
  claimedHere().erase(port);
  return false;
}

void Release(int port) {
  if (claimedHere().erase(port) > 0 && claimFd() >= 0) lockByte(port, F_UNLCK);
}

}  // namespace platform::net::testkit::internal
