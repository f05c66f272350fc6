#pragma once

// Answers vantor requests from the series files of an export, a folder
// that holds cumulative/<id>.<digits> and instant/<id>.<digits>: a metric's
// kind is its file's folder, its fractional digits the end of the name.
// The index of names does not change after Open, so connections may be
// answered at once on their threads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "proto/proto.h"
#include "tools/standin/handlers.h"

namespace standin {

class ExportHandler final : public MetricSetHandler {
 public:
  // Indexes the file names of dir's two folders; no record is read yet.
  // Names that are no series file's (the export's temporary files, say) are
  // logged and passed over. Fails when a folder cannot be listed, and when a
  // metric has two files (one in each folder, or under two digit counts),
  // naming both.
  [[nodiscard]] static platform::Result<std::unique_ptr<ExportHandler>> Open(const std::string& dir,
                                                                             std::uint64_t chunk);

  std::optional<proto::Metric> Describe(std::uint32_t metricID) const override;
  // The path of a metric's series file; empty for an unknown metric.
  std::string PathOf(std::uint32_t metricID) const;

 private:
  struct Entry {
    proto::Metric metric;
    std::string path;
  };

  ExportHandler(std::map<std::uint32_t, Entry> index, std::uint64_t chunk)
      : index_(std::move(index)), chunk_(chunk) {}
  // Adds the series files of folder, all of one kind, to index.
  [[nodiscard]] static platform::Error indexFolder(const std::filesystem::path& folder,
                                                   MetricType type,
                                                   std::map<std::uint32_t, Entry>& index);

  // The records of the metric's file, read anew for each request, so that
  // memory holds the series being sent and no more, and a file that a later
  // export replaced is sent as it is now. Each record gives a measure of
  // its time, and its value as both Value and Total. A file that cannot be
  // read, or that ends in a torn record, is logged and answered with
  // ErrUnexpected: no measure of it is sent.
  bool sendMeasures(const proto::Metric& m, platform::io::Writer& out) const override;

  const std::map<std::uint32_t, Entry> index_;  // by metric identifier
  const std::uint64_t chunk_;
};

}  // namespace standin
