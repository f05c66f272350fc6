#include "platform/io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/io/fd_write.h"

namespace platform::io {

Result<std::unique_ptr<File>> File::Open(const std::string& path, int flags, mode_t perm) {
  return Open(path, flags, perm, path);
}

Result<std::unique_ptr<File>> File::Open(const std::string& path, int flags, mode_t perm,
                                         std::string name) {
  int fd = -1;
  do {
    // O_CLOEXEC is added whatever the caller passes, so programs started by exec do not inherit
    // the descriptor.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {nullptr, Errorf("open {}: {}", name, SystemErrorText(errno))};
  // The constructor is private, out of reach of std::make_unique.
  return {std::unique_ptr<File>(new File(std::move(name), fd)), {}};
}

std::unique_ptr<File> File::Adopt(int fd, std::string name) {
  return std::unique_ptr<File>(new File(std::move(name), fd));
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Error File::fail(const char* op, int errnum) const {
  return Errorf("{} {}: {}", op, name_, SystemErrorText(errnum));
}

Result<std::int64_t> File::Read(std::span<std::uint8_t> dst) {
  if (fd_ < 0) return {0, fail("read", EBADF)};
  // read(2) with no room returns 0, which would be taken for the end of the file below.
  if (dst.empty()) return {0, {}};
  ssize_t n = -1;
  do {
    n = ::read(fd_, dst.data(), dst.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return {0, fail("read", errno)};
  if (n == 0) return {0, ErrEndOfStream};
  return {static_cast<std::int64_t>(n), {}};
}

Result<std::int64_t> File::Write(std::span<const std::uint8_t> src) {
  if (fd_ < 0) return {0, fail("write", EBADF)};
  const WriteOutcome o = WriteFully(fd_, src.data(), src.size());
  // The count is passed on even with an error, so the caller learns how much was written before
  // it.
  return {static_cast<std::int64_t>(o.written), o.errnum != 0 ? fail("write", o.errnum) : Error()};
}

Error File::Seek(off_t offset) {
  if (fd_ < 0) return fail("seek", EBADF);
  if (::lseek(fd_, offset, SEEK_SET) < 0) return fail("seek", errno);
  return {};
}

Error File::Chmod(mode_t mode) {
  if (fd_ < 0) return fail("chmod", EBADF);
  if (::fchmod(fd_, mode) < 0) return fail("chmod", errno);
  return {};
}

Error File::Chown(uid_t owner, gid_t group) {
  if (fd_ < 0) return fail("chown", EBADF);
  if (::fchown(fd_, owner, group) < 0) return fail("chown", errno);
  return {};
}

Error File::Truncate() {
  if (fd_ < 0) return fail("truncate", EBADF);
  int rc = -1;
  do {
    rc = ::ftruncate(fd_, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail("truncate", errno);
  return {};
}

Result<struct stat> File::Stat() const {
  struct stat st {};
  if (fd_ < 0) return {st, fail("stat", EBADF)};
  if (::fstat(fd_, &st) < 0) return {st, fail("stat", errno)};
  return {st, {}};
}

Error File::Close() {
  if (fd_ < 0) return fail("close", EBADF);
  // Giving up fd_ first keeps the destructor and a second Close away from the number, which may
  // soon belong to another file.
  int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close fails, EINTR included,
  // so it is never closed twice.
  if (::close(fd) < 0) return fail("close", errno);
  return {};
}

Result<std::int64_t> BufferedWriter::writeSlow(std::span<const std::uint8_t> src) {
  if (err_) return {0, err_};
  std::size_t done = 0;
  while (done < src.size()) {
    // A full buffer is flushed only when more bytes come. With size 8 and 2 bytes held, 11 more
    // are split: 6 fill the buffer, it is flushed, and 5 stay. On failure, done counts bytes taken
    // into the buffer, not bytes that reached w_.
    if (used_ == buf_.size()) {
      if (Error err = Flush()) return {static_cast<std::int64_t>(done), err};
    }
    std::size_t n = std::min(src.size() - done, buf_.size() - used_);
    std::memcpy(buf_.data() + used_, src.data() + done, n);
    used_ += n;
    done += n;
  }
  return {static_cast<std::int64_t>(done), {}};
}

Error BufferedWriter::Flush() {
  if (err_) return err_;
  if (used_ == 0) return {};
  auto [n, err] = w_.Write(std::span(buf_.data(), used_));
  // Without this, a short count with no error would lose the unwritten tail when used_ is reset.
  if (!err && static_cast<std::size_t>(n) < used_) err = ErrShortWrite;
  if (err) {
    err_ = err;
    return err;
  }
  used_ = 0;
  return {};
}

}  // namespace platform::io
