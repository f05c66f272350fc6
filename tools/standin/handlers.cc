#include "tools/standin/handlers.h"

#include <cmath>

#include "tools/standin/frames.h"

namespace standin {
namespace {

constexpr std::uint32_t firstTimestamp = 1700000000;

// splitmix64: a small, well-mixed deterministic sequence.
class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// Produces the measures of one metric in order, without holding them all.
class MeasureStream {
 public:
  // Mixes seed and identifier into one starting state, so metrics of one set get different series.
  // The unsigned product may wrap, which is harmless here.
  MeasureStream(std::uint64_t seed, const proto::Metric& m)
      : seq_(seed * 1000003 + m.MetricID),
        scale_(std::pow(10.0, static_cast<double>(m.FracDigits))) {
    start_ = static_cast<double>(seq_.Next() % 100000) / scale_;
  }
  proto::CumulativeMeasure Next() {
    double step = static_cast<double>(seq_.Next() % 1000) / scale_;
    // Built before the step is added: the first measure has Total 0 and Value start_, and the
    // second is stamped 1700000060. Value minus Total stays start_, up to rounding.
    proto::CumulativeMeasure m{firstTimestamp + 60 * n_, start_ + sum_, sum_};
    sum_ += step;
    ++n_;
    return m;
  }

 private:
  Sequence seq_;
  double scale_;
  double start_ = 0;
  double sum_ = 0;
  std::uint32_t n_ = 0;
};

}  // namespace

bool MetricSetHandler::Answer(const Request& req, platform::io::Writer& out) {
  auto m = Describe(req.metricID);
  switch (req.type) {
    case proto::TypeGetMetric:
      return SendFrame(out, m ? MetricFrame(*m) : ErrorFrame(proto::ErrNoMetric));
    case proto::TypeListAllCumulativeMeasures:
      if (!m) return SendFrame(out, ErrorFrame(proto::ErrNoMetric));
      if (m->MetricType != MetricTypeCumulative) {
        return SendFrame(out, ErrorFrame(proto::ErrWrongMetricType));
      }
      return sendMeasures(*m, out);
    default:
      return SendFrame(out, ErrorFrame(proto::ErrUnexpected));
  }
}

std::optional<proto::Metric> GeneratedHandler::Describe(std::uint32_t metricID) const {
  // Subtracting after the first test cannot wrap, whereas firstID + metrics could pass 32 bits.
  // From 10001, metric 10002 has position 1: instant, 3 digits.
  if (metricID < set_.firstID || metricID - set_.firstID >= set_.metrics) return std::nullopt;
  std::uint32_t pos = metricID - set_.firstID;
  MetricType type = pos % 2 == 0 ? MetricTypeCumulative : MetricTypeInstant;
  return proto::Metric{metricID, type, 2 + pos % 3};
}

std::vector<proto::CumulativeMeasure> GeneratedHandler::Measures(std::uint32_t metricID) const {
  std::vector<proto::CumulativeMeasure> list;
  auto m = Describe(metricID);
  if (!m || m->MetricType != MetricTypeCumulative) return list;
  MeasureStream gen(set_.seed, *m);
  for (std::uint64_t i = 0; i < set_.measures; ++i) list.push_back(gen.Next());
  return list;
}

bool GeneratedHandler::sendMeasures(const proto::Metric& m, platform::io::Writer& out) const {
  MeasureStream gen(set_.seed, m);
  return SendList(out, set_.measures, set_.chunk, [&gen] {
    return platform::Result<proto::CumulativeMeasure>{gen.Next(), {}};
  });
}

bool ScriptedHandler::Answer(const Request& req, platform::io::Writer& out) {
  Reply reply;
  {
    // Guards the script shared by all connections. The lock ends before the write, so a slow
    // client does not hold up others.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
    if (next_ >= replies_.size()) return false;
    reply = replies_[next_++];
  }
  return SendFrame(out, reply.bytes) && !reply.close;
}

std::vector<Request> ScriptedHandler::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace standin
