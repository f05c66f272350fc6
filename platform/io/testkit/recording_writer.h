#pragma once

// A writable stream for tests that records every Write call separately and
// answers each with the next scripted result, misbehaviour included: short
// counts without an error, errors with any count.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/stream.h"

namespace platform::io::testkit {

struct WriteStep {
  std::optional<std::int64_t> count = std::nullopt;  // the count reported; src.size() when absent
  Error err = {};                                     // the error reported with it
};

class RecordingWriter final : public Writer {
 public:
  RecordingWriter() = default;
  explicit RecordingWriter(std::vector<WriteStep> steps) : steps_(std::move(steps)) {}

  // Records src; after the script: (src.size(), success) forever.
  Result<std::int64_t> Write(std::span<const std::uint8_t> src) override {
    writes_.emplace_back(reinterpret_cast<const char*>(src.data()), src.size());
    const auto all = static_cast<std::int64_t>(src.size());
    if (next_ >= steps_.size()) return {all, {}};
    const WriteStep& s = steps_[next_++];
    return {s.count.value_or(all), s.err};
  }

  // The bytes of each Write call, in order.
  const std::vector<std::string>& Writes() const { return writes_; }
  std::size_t Calls() const { return writes_.size(); }
  // Everything written, concatenated.
  std::string Bytes() const {
    std::string all;
    for (const std::string& w : writes_) all += w;
    return all;
  }

 private:
  std::vector<WriteStep> steps_;
  std::size_t next_ = 0;
  std::vector<std::string> writes_;
};

}  // namespace platform::io::testkit
