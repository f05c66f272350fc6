#include "kest/core/patterns.h"

#include <cstdio>
#include <cstdlib>

namespace kest::internal {
namespace {

// The patterns are constants: failing to compile one is a defect of this
// library, reported before any query runs.
const re2::RE2& compiled(const re2::RE2& re) {
  if (!re.ok()) {
    std::fprintf(stderr, "kest: pattern %s: %s\n", re.pattern().c_str(), re.error().c_str());
    std::abort();
  }
  return re;
}

}  // namespace

const re2::RE2& reLeftIn() {
  static const re2::RE2& re = compiled(*new re2::RE2(R"((?i)\bIN\s*\(\s*$)"));
  return re;
}

const re2::RE2& reLimitClause() {
  static const re2::RE2& re =
      compiled(*new re2::RE2(R"((?i)\bLIMIT\s+(?:(\d+|\?)\s*,)?\s*(\d+|\?))"));
  return re;
}

namespace {
[[maybe_unused]] const bool compiledAtStart = (reLeftIn(), reLimitClause(), true);
}  // namespace

}  // namespace kest::internal
