#pragma once

// Files as readable and writable streams, and a buffer that gathers small
// writes into large ones.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/io/stream.h"

namespace platform::io {

// An open file. Errors name the operation, the path and the system's
// reason: "open cumulative/7.2: no such file or directory".
class File final : public Reader, public Writer {
 public:
  // open(2) of path with flags and, for a file it creates, permission bits perm.
  [[nodiscard]] static Result<std::unique_ptr<File>> Open(const std::string& path, int flags,
                                                          mode_t perm);
  // As above, for a file written on behalf of another: its errors name
  // `name` in place of path.
  [[nodiscard]] static Result<std::unique_ptr<File>> Open(const std::string& path, int flags,
                                                          mode_t perm, std::string name);
  // Takes over an open descriptor, which the File then closes; errors name
  // `name`.
  [[nodiscard]] static std::unique_ptr<File> Adopt(int fd, std::string name);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Releases a file that was not closed, without reporting the outcome.
  ~File() override;

  // One read(2) into dst, retrying EINTR; a count of 0 at the end of the
  // file comes with ErrEndOfStream.
  [[nodiscard]] Result<std::int64_t> Read(std::span<std::uint8_t> dst) override;
  // Writes all of src, retrying short writes and EINTR.
  [[nodiscard]] Result<std::int64_t> Write(std::span<const std::uint8_t> src) override;
  // lseek(2) to offset bytes from the start: where the next read begins.
  [[nodiscard]] Error Seek(off_t offset);
  // fchmod(2): sets the permission bits of the open file.
  [[nodiscard]] Error Chmod(mode_t mode);
  // fchown(2): sets the owner and group of the open file; -1 keeps either.
  [[nodiscard]] Error Chown(uid_t owner, gid_t group);
  // ftruncate(2) to no bytes; later writes go on from where the last ended.
  [[nodiscard]] Error Truncate();
  // fstat(2): what kind of file is open, its size and so on.
  [[nodiscard]] Result<struct stat> Stat() const;
  // Closes the file; later reads, writes and closes fail.
  [[nodiscard]] Error Close();

  // The name that errors give: the path opened unless told otherwise.
  const std::string& Name() const { return name_; }

 private:
  File(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  Error fail(const char* op, int errnum) const;

  std::string name_;
  int fd_;
};

// Gathers writes into a buffer of a fixed size and hands it to the
// underlying writer when full and on Flush. After the underlying writer
// failed, every later Write and Flush returns that error.
class BufferedWriter final : public Writer {
 public:
  BufferedWriter(Writer& w, std::size_t size) : w_(w), buf_(size) {}

  [[nodiscard]] Result<std::int64_t> Write(std::span<const std::uint8_t> src) override {
    // Inline for the common case, a small write that fits: callers write a
    // few bytes at a time.
    if (!err_ && src.size() <= buf_.size() - used_) [[likely]] {
      std::memcpy(buf_.data() + used_, src.data(), src.size());
      used_ += src.size();
      return {static_cast<std::int64_t>(src.size()), {}};
    }
    return writeSlow(src);
  }
  // Writes out what the buffer holds.
  [[nodiscard]] Error Flush();

 private:
  Result<std::int64_t> writeSlow(std::span<const std::uint8_t> src);

  Writer& w_;
  std::vector<std::uint8_t> buf_;
  std::size_t used_ = 0;
  Error err_;
};

}  // namespace platform::io
