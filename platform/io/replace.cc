#include "platform/io/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::io {

namespace {

Error openFailed(const std::string& path, int errnum) {
  return Errorf("open {}: {}", path, SystemErrorText(errnum));
}

// The permission bits of the regular file at path, nothing when there is
// none. A link or a FIFO is replaced as if nothing stood there; a folder
// cannot be.
Result<std::optional<mode_t>> keptMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) < 0) {
    if (errno == ENOENT) return {std::nullopt, {}};
    return {std::nullopt, openFailed(path, errno)};
  }
  if (S_ISDIR(st.st_mode)) return {std::nullopt, openFailed(path, EISDIR)};
  if (!S_ISREG(st.st_mode)) return {std::nullopt, {}};
  return {st.st_mode & 07777, {}};
}

// A name for the new file beside path. 64 random bits keep other threads
// and processes, and files left by killed ones, from having it.
Result<std::string> tempPathFor(const std::string& path) {
  std::uint64_t bits = 0;
  ssize_t n = 0;
  do {
    n = ::getrandom(&bits, sizeof bits, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof bits)) return {{}, openFailed(path, n < 0 ? errno : EIO)};
  const std::size_t base = path.rfind('/') + 1;  // 0 without a folder
  return {fmt::format("{}.{}.{:016x}.tmp", std::string_view(path).substr(0, base),
                      std::string_view(path).substr(base), bits),
          {}};
}

}  // namespace

Result<std::unique_ptr<Replacement>> Replacement::Begin(const std::string& path, mode_t perm) {
  auto [mode, err] = keptMode(path);
  if (err) return {nullptr, err};
  auto [temp, terr] = tempPathFor(path);
  if (terr) return {nullptr, terr};
  auto [file, ferr] = File::Open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, perm, path);
  if (ferr) return {nullptr, ferr};
  std::unique_ptr<Replacement> r(new Replacement(path, std::move(temp), std::move(file)));
  if (mode) {
    if (Error cerr = r->file_->Chmod(*mode)) return {nullptr, cerr};
  }
  return {std::move(r), {}};
}

Replacement::~Replacement() { discard(); }

void Replacement::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Error Replacement::Commit() {
  if (Error err = file_->Close()) {
    discard();
    return err;
  }
  if (::rename(temp_.c_str(), path_.c_str()) < 0) {
    const int errnum = errno;
    discard();
    return Errorf("rename {}: {}", path_, SystemErrorText(errnum));
  }
  temp_.clear();
  return {};
}

}  // namespace platform::io
