#pragma once

// Replacing a file whole or not at all: the new content goes into a new file
// beside it, which is renamed over the file once written and closed. A
// reader of the folder sees the earlier file or the new one, never a part.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/error.h"
#include "platform/io/file.h"
#include "platform/io/stream.h"

namespace platform::io {

// One replacement of a file, written by one thread at a time. Replacements
// of one path may run at once, in threads or processes: each writes a new
// file of its own, and the last to commit stands.
//
// The new file's name, in the folder of the path, begins with a dot and
// ends in ".tmp" (".7.2.<16 hex digits>.tmp" for "cumulative/7.2"), so it is
// never the name of a file that a folder is meant to hold. A process that
// is killed before it commits leaves that file behind; nothing reads it, and
// it may be removed whenever no replacement is running.
//
// What stood at path as a regular file hands on what an operator set on it,
// as a write into it would have kept: its permission bits, and its owner
// and group as far as the process may set them (root both; another user
// the group, when it is one of theirs). The new file never has more
// permission than that while it is written. A regular file the process may
// not open for writing is refused, as a write into it would be.
//
// Where no new file can take its place (a folder that refuses new files, or
// a sticky folder and a file of another user, which the rename could not
// replace) a writable file is rewritten in place: truncated at Begin and
// written through, so a reader may see it short or part written.
//
// Errors name the path being replaced, not the new file: "open
// cumulative/7.2: permission denied", "write cumulative/7.2: no space left
// on device", "rename cumulative/7.2: is a directory".
class Replacement final : public Writer {
 public:
  // Creates the new file, never following a link nor truncating anything
  // but a file rewritten in place. A new file at a path where no regular
  // file stands gets perm less the process's file-creation mask. Whatever
  // else stands at path (a symbolic link, a FIFO) stays untouched until
  // Commit, and is never written through; a folder there fails at once, as
  // "open PATH: is a directory".
  [[nodiscard]] static Result<std::unique_ptr<Replacement>> Begin(const std::string& path,
                                                                  mode_t perm);
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Without a successful Commit, removes the new file; path stays as it was
  // (unless rewritten in place).
  ~Replacement() override;

  // Writes all of src into the new file.
  [[nodiscard]] Result<std::int64_t> Write(std::span<const std::uint8_t> src) override {
    return file_->Write(src);
  }
  // Closes the new file and renames it over path, which then holds exactly
  // what was written. On a failure the new file is removed and path stays
  // as it was. The file is not forced to disk first.
  [[nodiscard]] Error Commit();

 private:
  Replacement(std::string path, std::string temp, std::unique_ptr<File> file, bool inPlace)
      : path_(std::move(path)), temp_(std::move(temp)), file_(std::move(file)), inPlace_(inPlace) {}
  void discard();

  std::string path_;
  std::string temp_;  // the new file; empty once renamed or removed, or in place
  std::unique_ptr<File> file_;
  bool inPlace_ = false;
};

}  // namespace platform::io
