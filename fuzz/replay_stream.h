#pragma once

// A stream for fuzz targets that replays a byte string in pieces chosen by a
// schedule, and misbehaves where the schedule says so.
//
// Each Read takes the next schedule byte (cyclically; an empty schedule
// delivers everything asked for). Its top three bits choose what the read
// does, its low five bits a size:
//   0-3  deliver up to size+1 bytes of the replayed text (never more than asked)
//   4    deliver nothing, without an error
//   5    claim more bytes than asked for
//   6    claim a negative count
//   7    deliver up to size+1 bytes together with an error
// Reads that misbehave (4 to 6) write garbage into the destination but take
// nothing from the replayed text, so that whatever a reader hands on must be
// the replayed text, in order, without a gap. After the text, reads give the
// end of the stream; with eofWithLast the last piece already carries it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/io/stream.h"

namespace fuzz {

inline const platform::Error& ErrScripted() {
  static const platform::Error err = platform::NewError("scripted fault");
  return err;
}

class ReplayStream final : public platform::io::Stream {
 public:
  ReplayStream(std::span<const std::uint8_t> text, std::span<const std::uint8_t> schedule,
               bool eofWithLast)
      : text_(text), schedule_(schedule), eofWithLast_(eofWithLast) {}

  platform::Result<std::int64_t> Read(std::span<std::uint8_t> dst) override {
    const std::uint8_t step = schedule_.empty() ? 0 : schedule_[next_++ % schedule_.size()];
    const int kind = step >> 5;
    const std::size_t size = (step & 31u) + 1;
    if (kind == 4 || kind == 5 || kind == 6) {
      std::fill(dst.begin(), dst.end(), 0xa5);
      misbehaved_ = true;
      if (kind == 4) return {0, {}};
      if (kind == 5) return {static_cast<std::int64_t>(dst.size() + size), {}};
      return {-static_cast<std::int64_t>(size), {}};
    }
    const std::size_t left = text_.size() - pos_;
    if (left == 0) return {0, platform::io::ErrEndOfStream};
    std::size_t n = std::min({dst.size(), left, schedule_.empty() ? dst.size() : size});
    std::memcpy(dst.data(), text_.data() + pos_, n);
    pos_ += n;
    if (kind == 7) {
      misbehaved_ = true;
      return {static_cast<std::int64_t>(n), ErrScripted()};
    }
    if (pos_ == text_.size() && eofWithLast_) {
      return {static_cast<std::int64_t>(n), platform::io::ErrEndOfStream};
    }
    return {static_cast<std::int64_t>(n), {}};
  }

  platform::Result<std::int64_t> Write(std::span<const std::uint8_t> src) override {
    written_.insert(written_.end(), src.begin(), src.end());
    return {static_cast<std::int64_t>(src.size()), {}};
  }

  void Close() override {}
  std::string String() const override { return "replay"; }

  // Bytes of the replayed text handed out so far.
  std::size_t Position() const { return pos_; }
  // Whether any read so far misbehaved or came with a scripted error.
  bool Misbehaved() const { return misbehaved_; }
  const std::vector<std::uint8_t>& Written() const { return written_; }

 private:
  std::span<const std::uint8_t> text_;
  std::span<const std::uint8_t> schedule_;
  bool eofWithLast_;
  std::size_t pos_ = 0;
  std::size_t next_ = 0;
  bool misbehaved_ = false;
  std::vector<std::uint8_t> written_;
};

// A fuzz input cut into a flags byte, a schedule and the text to replay:
//   [flags] [schedule length L] [L schedule bytes] [text...]
// Missing parts are empty.
struct ReplayInput {
  std::uint8_t flags = 0;
  std::span<const std::uint8_t> schedule;
  std::span<const std::uint8_t> text;
};

inline ReplayInput SplitReplayInput(const std::uint8_t* data, std::size_t size) {
  ReplayInput in;
  std::span<const std::uint8_t> all(data, size);
  if (all.empty()) return in;
  in.flags = all[0];
  all = all.subspan(1);
  if (all.empty()) return in;
  const std::size_t len = std::min<std::size_t>(all[0], all.size() - 1);
  in.schedule = all.subspan(1, len);
  in.text = all.subspan(1 + len);
  return in;
}

}  // namespace fuzz
