#include "tools/series/rules.h"

#include <cmath>

namespace series::internal {

void SeriesCheck::Add(std::span<const Record> records) {
  for (const Record& r : records) {
    ++count_;
    if (lastTime_ && r.Time < *lastTime_) {
      records_.Add("record {}: time {} after {}: times must not fall", count_, r.Time, *lastTime_);
    }
    lastTime_ = r.Time;
    if (cumulative_) checkValue(r.Value);
  }
}

// The rules for the value of record count_ of a cumulative series.
void SeriesCheck::checkValue(double v) {
  if (std::isnan(v)) return records_.Add("record {}: value is NaN", count_);
  const auto [kind, last] = counter_.Next(v);
  // A file that starts below zero is told once, at its first record.
  if (kind == CounterTrack::Kind::Leading && count_ == 1) {
    records_.Add("record 1: value {} below zero: leading negatives are dropped", v);
  }
  if (kind == CounterTrack::Kind::Restart) {
    records_.Add("record {}: value {} after {}: a cumulative series must not fall", count_, v,
                 last);
  }
}

void SeriesCheck::Finish(std::size_t tornBytes, Findings& findings) const {
  if (tornBytes > 0) {
    findings.Add("torn last record: {} bytes after {} whole records (size not a multiple of {})",
                 tornBytes, count_, RecordSize);
  }
  if (count_ < MinRecords) {
    findings.Add("{} records: fewer than {} (the export skips shorter series)", count_,
                 MinRecords);
  }
  findings.Append(records_);
}

}  // namespace series::internal
