#include "kest/core/placeholders.h"

namespace kest::internal {

using platform::reflect::Any;

namespace {

// Whether argument a, bound to a placeholder with this marker, is spread.
bool spreads(const std::string& marker, const Any& a) { return marker == InMarker && a.IsList(); }

// The number of final arguments, so that the output is allocated once.
std::size_t spreadCount(std::span<const std::string> sliced, std::span<const Any> args) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < args.size() && 2 * k + 1 < sliced.size(); ++k) {
    n += spreads(sliced[2 * k + 1], args[k]) ? args[k].ListLen() : 1;
  }
  return n;
}

}  // namespace

ModifiedQuery SpreadSliced(std::span<const std::string> sliced, std::span<const Any> args,
                           WritePlaceholder write) {
  ModifiedQuery m;
  const std::size_t count = spreadCount(sliced, args);
  m.Args.reserve(count);
  std::size_t textSize = 0;
  for (std::size_t i = 0; i < sliced.size(); i += 2) textSize += sliced[i].size();
  m.Query.reserve(textSize + 8 * count);
  std::size_t number = 0;
  for (std::size_t i = 0; i < sliced.size(); ++i) {
    if (i % 2 == 0) {
      m.Query += sliced[i];
      continue;
    }
    const std::size_t k = i / 2;
    if (k >= args.size()) {
      write(m.Query, ++number);
      continue;
    }
    const Any& a = args[k];
    if (!spreads(sliced[i], a)) {
      write(m.Query, ++number);
      m.Args.push_back(a);
      continue;
    }
    for (std::size_t j = 0, n = a.ListLen(); j < n; ++j) {
      if (j > 0) m.Query += ", ";
      write(m.Query, ++number);
      m.Args.push_back(a.ListAt(j));
    }
  }
  return m;
}

// Without arguments no placeholder is spread: each is written once.
std::string JoinSliced(std::span<const std::string> sliced, WritePlaceholder write) {
  return SpreadSliced(sliced, {}, write).Query;
}

}  // namespace kest::internal
