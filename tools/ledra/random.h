#pragma once

// The generator's random numbers: std::mt19937_64, whose output the standard
// fixes, under distributions coded here, because those of <random> may
// differ between library versions and a seed must always give one script.

#include <cstddef>
#include <cstdint>
#include <random>

namespace ledra {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}

  std::uint64_t Next() { return engine_(); }

  // Uniform in [0, n) for n > 0; the modulo bias is negligible at the sizes used here.
  std::uint64_t Below(std::uint64_t n) { return engine_() % n; }

  // Uniform in [lo, hi] for lo <= hi.
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(hi - lo) + 1));
  }

  // Uniform in [0, 1), from 53 random bits.
  double Unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

  bool Chance(double p) { return Unit() < p; }

  template <typename T, std::size_t N>
  T Pick(const T (&choices)[N]) {
    return choices[Below(N)];
  }

 private:
  std::mt19937_64 engine_;
};

}  // namespace ledra
