#include "tools/standin/export_handler.h"

#include <filesystem>
#include <system_error>

#include "platform/error.h"
#include "platform/log/log.h"
#include "platform/text/quote.h"
#include "tools/series/series_file.h"
#include "tools/standin/frames.h"

namespace standin {

namespace fs = std::filesystem;
namespace text = platform::text;

platform::Result<std::unique_ptr<ExportHandler>> ExportHandler::Open(const std::string& dir,
                                                                     std::uint64_t chunk) {
  // One index for both folders, so an ID found in cumulative and again in instant is refused as a
  // duplicate.
  std::map<std::uint32_t, Entry> index;
  for (auto [folder, type] :
       {std::pair{"cumulative", MetricTypeCumulative}, std::pair{"instant", MetricTypeInstant}}) {
    if (auto err = indexFolder(fs::path(dir) / folder, type, index)) return {nullptr, err};
  }
  return {std::unique_ptr<ExportHandler>(new ExportHandler(std::move(index), chunk)), {}};
}

platform::Error ExportHandler::indexFolder(const fs::path& folder, MetricType type,
                                           std::map<std::uint32_t, Entry>& index) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    const std::string shown = text::QuoteUnprintable(path);
    const std::optional<series::Name> name = series::ParseName(it->path().filename().string());
    if (!name) {
      platform::log::Printf("vantor-standin: {}: not a series file name, passed over", shown);
      continue;
    }
    const proto::Metric metric{name->MetricID, type, name->FracDigits};
    auto [at, added] = index.try_emplace(name->MetricID, Entry{metric, path});
    if (!added) {
      return platform::Errorf("metric {} has two series files: {} and {}", name->MetricID,
                              text::QuoteUnprintable(at->second.path), shown);
    }
  }
  if (ec) {
    return platform::Errorf("list {}: {}", text::QuoteUnprintable(folder.string()),
                            platform::SystemErrorText(ec.value()));
  }
  return {};
}

std::optional<proto::Metric> ExportHandler::Describe(std::uint32_t metricID) const {
  auto it = index_.find(metricID);
  if (it == index_.end()) return std::nullopt;
  return it->second.metric;
}

std::string ExportHandler::PathOf(std::uint32_t metricID) const {
  auto it = index_.find(metricID);
  return it == index_.end() ? std::string() : it->second.path;
}

bool ExportHandler::sendMeasures(const proto::Metric& m, platform::io::Writer& out) const {
  const std::string path = PathOf(m.MetricID);
  auto [file, err] = series::SeriesFile::Open(path);
  if (!err && file->Size() % series::RecordSize != 0) {
    err = platform::Errorf("{} ends in a torn record of {} bytes", text::QuoteUnprintable(path),
                           file->Size() % series::RecordSize);
  }
  if (err) {
    platform::log::Printf("vantor-standin: metric {}: {}", m.MetricID, err);
    return SendFrame(out, ErrorFrame(proto::ErrUnexpected));
  }
  const std::uint64_t count = file->Size() / series::RecordSize;
  std::span<const series::Record> block;
  return SendList(out, count, chunk_, [&]() -> platform::Result<proto::CumulativeMeasure> {
    if (block.empty()) {
      auto [next, rerr] = file->Next();
      if (!rerr && next.empty()) {
        rerr = platform::Errorf("read {}: it ended after {} of its {} records",
                                text::QuoteUnprintable(path), file->Records(), count);
      }
      if (rerr) {
        platform::log::Printf("vantor-standin: metric {}: {}; list cut off", m.MetricID, rerr);
        return {{}, rerr};
      }
      block = next;
    }
    const series::Record r = block.front();
    block = block.subspan(1);
    return {proto::CumulativeMeasure{r.Time, r.Value, r.Value}, {}};
  });
}

}  // namespace standin
