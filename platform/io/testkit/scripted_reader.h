#pragma once

// A readable stream for tests that answers each Read with the next scripted
// step, misbehaviour included: more bytes than asked for, negative counts,
// empty reads, errors with and without bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/stream.h"

namespace platform::io::testkit {

struct Step {
  std::string bytes;  // copied into the destination, as far as it reaches
  std::optional<std::int64_t> count = std::nullopt;  // the count reported; bytes.size() when absent
  Error err = {};                                    // the error reported with it
};

class ScriptedReader final : public Reader {
 public:
  explicit ScriptedReader(std::vector<Step> steps) : steps_(std::move(steps)) {}

  // After the script: (0, ErrEndOfStream) forever.
  Result<std::int64_t> Read(std::span<std::uint8_t> dst) override {
    requests_.push_back(dst.size());
    if (next_ >= steps_.size()) return {0, ErrEndOfStream};
    const Step& s = steps_[next_++];
    std::memcpy(dst.data(), s.bytes.data(), std::min(dst.size(), s.bytes.size()));
    return {s.count.value_or(static_cast<std::int64_t>(s.bytes.size())), s.err};
  }

  // Number of Read calls so far, and the destination size of each.
  std::size_t Calls() const { return requests_.size(); }
  const std::vector<std::size_t>& Requests() const { return requests_; }
  // Number of scripted steps not yet used.
  std::size_t Remaining() const { return steps_.size() - next_; }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  std::vector<std::size_t> requests_;
};

}  // namespace platform::io::testkit
