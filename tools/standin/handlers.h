#pragma once

// Ways to answer vantor requests: a set of metrics (the deterministic
// generated one here for tests and timing runs, the series files of an export in
// export_handler.h), and a script of raw replies (tests of the client's
// failure paths).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proto/proto.h"
#include "tools/standin/server.h"

namespace standin {

// The answers of a server that holds a set of metrics. Description requests
// get the metric or ErrNoMetric. Measure requests get ErrNoMetric for an
// unknown metric, ErrWrongMetricType for an instant one, and the list of a
// cumulative one. Other requests get ErrUnexpected.
class MetricSetHandler : public Handler {
 public:
  bool Answer(const Request& req, platform::io::Writer& out) final;

  // The metric's description; none for a metric the set does not hold.
  virtual std::optional<proto::Metric> Describe(std::uint32_t metricID) const = 0;

 private:
  // Writes the list of cumulative metric m, or an error frame in its place;
  // false to close the connection.
  virtual bool sendMeasures(const proto::Metric& m, platform::io::Writer& out) const = 0;
};

// Metrics firstID, firstID + 1, ...: even positions cumulative, odd ones
// instant, with 2 + position % 3 fractional digits. Each cumulative metric
// has `measures` measures, one a minute from 2023-11-14 22:13:20 UTC, a
// counter that only grows, sent in chunks of `chunk` measures. The values
// depend only on the seed and the metric identifier.
struct GeneratedSet {
  std::uint32_t firstID = 10001;
  std::uint32_t metrics = 1;
  std::uint64_t measures = 1000;
  std::uint64_t chunk = 100;
  std::uint64_t seed = 1;
};

class GeneratedHandler final : public MetricSetHandler {
 public:
  explicit GeneratedHandler(GeneratedSet set) : set_(set) {}

  std::optional<proto::Metric> Describe(std::uint32_t metricID) const override;
  // The measures of a cumulative metric as they are sent.
  std::vector<proto::CumulativeMeasure> Measures(std::uint32_t metricID) const;

 private:
  bool sendMeasures(const proto::Metric& m, platform::io::Writer& out) const override;

  GeneratedSet set_;
};

// One reply of a script: raw bytes, then possibly the end of the connection.
struct Reply {
  std::string bytes;
  bool close = false;
};

// Answers the n-th request on any connection with the n-th reply, whatever
// was asked; when the script is used up it closes the connection.
class ScriptedHandler final : public Handler {
 public:
  explicit ScriptedHandler(std::vector<Reply> replies) : replies_(std::move(replies)) {}

  bool Answer(const Request& req, platform::io::Writer& out) override;

  // The requests received so far, in order.
  std::vector<Request> Requests() const;

 private:
  mutable std::mutex mu_;
  std::vector<Reply> replies_;
  std::size_t next_ = 0;
  std::vector<Request> requests_;
};

}  // namespace standin
