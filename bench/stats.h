// Figures the benchmark programs print over their timed runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

// The middle of the values, or the mean of the two middle ones.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
