// The client's decoding of the server's answers to GetMetric and
// ListAllCumulativeMeasures, over a stream that replays the input in pieces
// and misbehaves where the input says so.
//
// Whatever the stream does, a decoded answer must be the one the replayed
// bytes spell out (worked out here by a plain decoder of its own), and a
// failed list is empty. When the stream behaves, the outcome must match the
// plain decoder's exactly: the same answer, or an error of the same kind.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "fuzz/broken.h"
#include "fuzz/replay_stream.h"

namespace {

using fuzz::Broken;

// Reads little-endian numbers off the front of text: the bytes 0x11 0x27 give 0x2711, which is
// 10001. Call Has(n) before each Take(n), since Take does no bounds check. That order also keeps
// pos at or below the size, so the subtraction in Has cannot wrap. Take fits at most 8 bytes into
// its result.
struct Reader {
  std::span<const std::uint8_t> text;
  std::size_t pos = 0;
  bool Has(std::size_t n) const { return text.size() - pos >= n; }
  std::uint64_t Take(std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{text[pos + i]} << (8 * i);
    pos += n;
    return v;
  }
};

// What the replayed bytes spell out.
template <class T>
struct Expected {
  // Starting as Truncated lets the decoders return early wherever bytes run out. The answer counts
  // only when kind is Answer; a cut list may leave measures in it.
  enum Kind { Answer, ServerError, UnknownCode, Truncated } kind = Truncated;
  T answer{};
  std::uint64_t code = 0;  // of a server error or an unknown response code
};

Expected<std::optional<proto::Metric>> decodeMetric(std::span<const std::uint8_t> text) {
  Reader r{text};
  Expected<std::optional<proto::Metric>> e;
  if (!r.Has(1)) return e;
  const auto code = r.Take(1);
  if (code == proto::RespError) {
    if (!r.Has(2)) return e;
    e.code = r.Take(2);
    e.kind = e.code == proto::ErrNoMetric ? e.Answer : e.ServerError;
  } else if (code == proto::RespValue) {
    if (!r.Has(proto::MetricFrameSize - 1)) return e;
    proto::Metric m;
    m.MetricID = static_cast<std::uint32_t>(r.Take(4));
    m.MetricType = static_cast<::MetricType>(r.Take(1));
    m.FracDigits = static_cast<std::int64_t>(r.Take(1));
    e.answer = m;
    e.kind = e.Answer;
  } else {
    e.code = code;
    e.kind = e.UnknownCode;
  }
  return e;
}

Expected<std::vector<proto::CumulativeMeasure>> decodeList(std::span<const std::uint8_t> text) {
  Reader r{text};
  Expected<std::vector<proto::CumulativeMeasure>> e;
  for (;;) {
    if (!r.Has(1)) return e;
    const auto code = r.Take(1);
    if (code == proto::RespEndOfValue) {
      e.kind = e.Answer;
      return e;
    }
    if (code == proto::RespError) {
      if (!r.Has(2)) return e;
      e.code = r.Take(2);
      e.kind = e.ServerError;
      e.answer.clear();
      return e;
    }
    if (code != proto::RespPartOfValue) {
      e.code = code;
      e.kind = e.UnknownCode;
      e.answer.clear();
      return e;
    }
    if (!r.Has(4)) return e;
    for (auto n = r.Take(4); n > 0; --n) {
      if (!r.Has(proto::MeasureSize)) return e;
      proto::CumulativeMeasure m;
      m.Timestamp = static_cast<std::uint32_t>(r.Take(4));
      m.Value = std::bit_cast<double>(r.Take(8));
      m.Total = std::bit_cast<double>(r.Take(8));
      e.answer.push_back(m);
    }
  }
}

bool sameAnswer(const std::optional<proto::Metric>& a, const std::optional<proto::Metric>& b) {
  if (!a || !b) return !a && !b;
  return a->MetricID == b->MetricID && a->MetricType == b->MetricType &&
         a->FracDigits == b->FracDigits;
}

bool sameAnswer(const std::vector<proto::CumulativeMeasure>& a,
          const std::vector<proto::CumulativeMeasure>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Comparing the bits lets a NaN equal itself and tells 0.0 from -0.0, which == on doubles
    // would not.
    if (a[i].Timestamp != b[i].Timestamp ||
        std::bit_cast<std::uint64_t>(a[i].Value) != std::bit_cast<std::uint64_t>(b[i].Value) ||
        std::bit_cast<std::uint64_t>(a[i].Total) != std::bit_cast<std::uint64_t>(b[i].Total)) {
      return false;
    }
  }
  return true;
}

// An error of the kind the plain decoder expects, for a stream that behaved.
template <class T>
void checkError(const Expected<T>& want, const platform::Error& err) {
  const std::string text = err.Text();
  switch (want.kind) {
    case Expected<T>::Answer:
      // Broken does not return, so control cannot fall into the next case.
      Broken("a well-formed answer failed: " + text);
    case Expected<T>::ServerError: {
      const auto* e = err.As<client::Error>();
      if (!e || e->Code != want.code)
        Broken("server error " + std::to_string(want.code) + " read as " + text);
      return;
    }
    case Expected<T>::UnknownCode:
      // The whole text is compared, so a change to this wording in the client needs the same
      // change here.
      if (text != "unknown reponse code " + std::to_string(want.code)) {
        Broken("unknown code " + std::to_string(want.code) + " read as " + text);
      }
      return;
    case Expected<T>::Truncated:
      if (text.find("EOF") == std::string::npos) Broken("a cut answer read as " + text);
      return;
  }
}

// A success is checked even when the stream misbehaved, since a fault may cause an error but never
// a wrong answer. An error is compared with the expected kind only if the stream behaved;
// otherwise it is accepted as it is.
template <class T>
void check(const Expected<T>& want, const platform::Result<T>& got, const fuzz::ReplayStream& s) {
  if (!got.err) {
    if (want.kind != Expected<T>::Answer || !sameAnswer(want.answer, got.value)) {
      Broken("an answer that the bytes do not spell out");
    }
    return;
  }
  if (!s.Misbehaved()) checkError(want, got.err);
}

void checkRequest(const fuzz::ReplayStream& s, std::uint8_t type, std::uint32_t id) {
  // The identifier goes out lowest byte first: 10001 becomes 0x11 0x27 0x00 0x00 after the type.
  const std::vector<std::uint8_t> want{
      type, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
      static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
  if (s.Written() != want) Broken("the request is not the 5 bytes of its type and identifier");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ReplayInput in = fuzz::SplitReplayInput(data, size);
  const bool list = in.flags & 1;
  const bool eofWithLast = in.flags & 2;
  const std::uint32_t id = 10001u + (in.flags >> 2);
  auto owned = std::make_unique<fuzz::ReplayStream>(in.text, in.schedule, eofWithLast);
  const fuzz::ReplayStream& stream = *owned;
  client::Connection conn(std::move(owned));
  if (list) {
    auto got = conn.ListAllCumulativeMeasures(id);
    checkRequest(stream, proto::TypeListAllCumulativeMeasures, id);
    if (got.err && !got.value.empty()) Broken("a failed list holds measures");
    if (got.value.size() * proto::MeasureSize > in.text.size()) {
      Broken("more measures than the bytes can carry");
    }
    check(decodeList(in.text), got, stream);
  } else {
    auto got = conn.GetMetric(id);
    checkRequest(stream, proto::TypeGetMetric, id);
    check(decodeMetric(in.text), got, stream);
  }
  return 0;
}
