#pragma once

// Test equipment for flag sets: where a set writes its messages and usage.

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform::flag::testkit {

// An anonymous temporary file to hand to SetOutput; Text() is all written so far.
class Output {
 public:
  Output() : f_(std::tmpfile()) {}
  ~Output() {
    if (f_) std::fclose(f_);
  }
  int Fd() const { return f_ ? ::fileno(f_) : -1; }
  std::string Text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(Fd(), buf, sizeof buf, at);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  std::FILE* f_;
};

}  // namespace platform::flag::testkit
