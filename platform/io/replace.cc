#include "platform/io/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

namespace platform::io {

namespace {

Error openFailed(const std::string& path, int errnum) {
  return Errorf("open {}: {}", path, SystemErrorText(errnum));
}

// The regular file that stands at path, open for writing, and what fstat
// says of it. Only the open looks: it fails for a folder, and for a file
// the process may not write, as a write into it would; a link (not
// followed), a FIFO without a reader or nothing at all give no file. A
// FIFO or device that opens is closed at once, never written.
struct Standing {
  std::unique_ptr<File> file;  // none when no regular file stands there
  struct stat st {};
};

Result<Standing> openStanding(const std::string& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return {{}, {}};
    return {{}, openFailed(path, errno)};
  }
  Standing s{File::Adopt(fd, path), {}};
  auto [st, err] = s.file->Stat();
  if (err) return {{}, err};
  if (!S_ISREG(st.st_mode)) return {{}, {}};
  s.st = st;
  return {std::move(s), {}};
}

std::string_view folderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a rename may take the place of the file st describes: in a
// sticky folder only the owner of the file or of the folder (or root) may.
bool renameMayReplace(const std::string& path, const struct stat& st) {
  const uid_t self = ::geteuid();
  if (self == 0 || st.st_uid == self) return true;
  struct stat folder {};
  if (::stat(std::string(folderOf(path)).c_str(), &folder) < 0) return true;
  return (folder.st_mode & S_ISVTX) == 0 || folder.st_uid == self;
}

// Numbers for the names of new files: random bits drawn once per process,
// then counted on. A name that is taken (by another process, or by a file a
// killed one left) is passed over, so the bits only make that rare.
std::uint64_t nextTempNumber() {
  static const std::uint64_t base = [] {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
      bits = static_cast<std::uint64_t>(::getpid()) << 32 ^
             static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return bits;
  }();
  static std::atomic<std::uint64_t> counter{0};
  return base + counter.fetch_add(1, std::memory_order_relaxed);
}

std::string tempPathFor(std::string_view path, std::uint64_t number) {
  const std::size_t base = path.rfind('/') + 1;  // 0 without a folder
  return fmt::format("{}.{}.{:016x}.tmp", path.substr(0, base), path.substr(base), number);
}

constexpr int maxNameAttempts = 100;

struct Created {
  std::string temp;
  std::unique_ptr<File> file;
  int errnum = 0;  // why it could not be created
};

// A new file beside path, created with perm less the file-creation mask.
Created createBeside(const std::string& path, mode_t perm) {
  int errnum = EEXIST;
  for (int attempt = 0; attempt < maxNameAttempts && errnum == EEXIST; ++attempt) {
    std::string temp = tempPathFor(path, nextTempNumber());
    int fd = -1;
    do {
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return {std::move(temp), File::Adopt(fd, path), 0};
    errnum = errno;
  }
  return {{}, nullptr, errnum};
}

// Gives the new file what the operator set on the one it replaces: owner
// and group where the process may set them, else the group alone, and then
// the permission bits (a change of owner clears set-user-ID bits).
Error keepFrom(File& file, const struct stat& st) {
  if (file.Chown(st.st_uid, st.st_gid)) (void)file.Chown(static_cast<uid_t>(-1), st.st_gid);
  return file.Chmod(st.st_mode & 07777);
}

}  // namespace

Result<std::unique_ptr<Replacement>> Replacement::Begin(const std::string& path, mode_t perm) {
  auto [standing, err] = openStanding(path);
  if (err) return {nullptr, err};
  // Older compilers capture no structured binding in a lambda.
  auto inPlace = [&path, &standing = standing]() -> Result<std::unique_ptr<Replacement>> {
    if (Error terr = standing.file->Truncate()) return {nullptr, terr};
    return {std::unique_ptr<Replacement>(
                new Replacement(path, {}, std::move(standing.file), true)),
            {}};
  };
  if (standing.file && !renameMayReplace(path, standing.st)) return inPlace();
  // Until it has the bits it keeps, no more than the owner's of them.
  auto [temp, file, errnum] =
      createBeside(path, standing.file ? standing.st.st_mode & 0600 : perm);
  if (!file) {
    if (standing.file && errnum == EACCES) return inPlace();
    return {nullptr, openFailed(path, errnum)};
  }
  std::unique_ptr<Replacement> r(new Replacement(path, std::move(temp), std::move(file), false));
  if (standing.file) {
    if (Error kerr = keepFrom(*r->file_, standing.st)) return {nullptr, kerr};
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
  if (inPlace_) return {};
  if (::rename(temp_.c_str(), path_.c_str()) < 0) {
    const int errnum = errno;
    discard();
    return Errorf("rename {}: {}", path_, SystemErrorText(errnum));
  }
  temp_.clear();
  return {};
}

}  // namespace platform::io
