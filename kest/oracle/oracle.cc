#include "kest/oracle/oracle.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <iterator>

#include "kest/core/pattern.h"
#include "kest/core/placeholders.h"

namespace kest::internal {
namespace {

void writeNumbered(std::string& out, std::size_t number) {
  fmt::format_to(std::back_inserter(out), ":{}", number);
}

std::string_view view(const re2::StringPiece& s) { return {s.data(), s.size()}; }

// A MySQL row-limit clause: LIMIT count or LIMIT offset, count, each digits
// or "?"; group 1 is the offset (empty when absent), group 2 the count.
const re2::RE2& limitClausePattern() {
  static const re2::RE2& re = CompiledPattern(R"((?i)\bLIMIT\s+(?:(\d+|\?)\s*,)?\s*(\d+|\?))");
  return re;
}

// Compiled when the library starts, so that a pattern that does not compile
// stops the program at once, not at its first query.
[[maybe_unused]] const re2::RE2& limitClauseAtStart = limitClausePattern();

}  // namespace

const oracle& oracle::Instance() {
  static const oracle instance;
  return instance;
}

std::string oracle::AdaptLimitClause(std::string_view query) const {
  const re2::StringPiece text(query.data(), query.size());
  re2::StringPiece groups[3];
  std::string out;
  std::size_t pos = 0;
  while (limitClausePattern().Match(text, pos, text.size(), re2::RE2::UNANCHORED, groups, 3)) {
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(query.substr(pos, start - pos));
    if (!groups[1].empty())
      fmt::format_to(std::back_inserter(out), "OFFSET {} ROWS ", view(groups[1]));
    fmt::format_to(std::back_inserter(out), "FETCH NEXT {} ROWS ONLY", view(groups[2]));
    pos = start + groups[0].size();
  }
  out.append(query.substr(pos));
  return out;
}

std::string oracle::JoinSelectQuery(std::span<const std::string> sliced) const {
  return JoinSliced(sliced, writeNumbered);
}

platform::Result<ModifiedQuery> oracle::ModifySelectQuery(
    std::span<const std::string> sliced, std::span<const platform::reflect::Any> args) const {
  return {SpreadSliced(sliced, args, writeNumbered), {}};
}

}  // namespace kest::internal
