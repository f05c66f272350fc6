#include "tools/series/rules.h"

#include <cmath>
#include <optional>

namespace series::internal {

namespace {

// The rules for values of a cumulative series, one record after another.
class cumulativeValues {
 public:
  // Record i (from 0) with value v.
  void Check(std::size_t i, double v, Findings& findings) {
    if (std::isnan(v)) return findings.Add("record {}: value is NaN", i + 1);
    if (v < 0) {
      if (i == 0) findings.Add("record 1: value {} below zero: leading negatives are dropped", v);
      return;
    }
    if (last_ && v < *last_) {
      findings.Add("record {}: value {} after {}: a cumulative series must not fall", i + 1, v,
                   *last_);
    }
    last_ = v;
  }

 private:
  std::optional<double> last_;  // the last value of zero or more
};

}  // namespace

void CheckContents(const Contents& contents, bool cumulative, Findings& findings) {
  const std::vector<Record>& records = contents.Records;
  if (contents.TornBytes > 0) {
    findings.Add("torn last record: {} bytes after {} whole records (size not a multiple of {})",
                 contents.TornBytes, records.size(), recordSize);
  }
  if (records.size() < minRecords) {
    findings.Add("{} records: fewer than {} (the export skips shorter series)", records.size(),
                 minRecords);
  }
  // One pass, so that the problems shown are the first ones of the file.
  cumulativeValues values;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0 && records[i].Time < records[i - 1].Time) {
      findings.Add("record {}: time {} after {}: times must not fall", i + 1, records[i].Time,
                   records[i - 1].Time);
    }
    if (cumulative) values.Check(i, records[i].Value, findings);
  }
}

}  // namespace series::internal
