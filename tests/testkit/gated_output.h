#pragma once

// Standard output of a child held at a known point of what it writes.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace tests::testkit {

// Standard output into a FIFO of one page that the test fills but for
// `room` bytes before the program starts: the program's writes go through
// until they have used that room, and the next one waits until the test
// drains the FIFO. The program is held at a known point of its output; its
// other threads go on only until they, too, have a line to print.
class GatedOutput {
 public:
  GatedOutput(const std::filesystem::path& path, std::size_t room);
  ~GatedOutput();
  GatedOutput(const GatedOutput&) = delete;
  GatedOutput& operator=(const GatedOutput&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // The bytes the program has written so far.
  std::size_t Written() const;

  // All the program writes, read until it closes its end (it ends), at most
  // limit; the filler left out.
  std::string Drain(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  std::filesystem::path path_;
  int reader_ = -1;
  int writer_ = -1;
  std::size_t filler_ = 0;
};

}  // namespace tests::testkit
