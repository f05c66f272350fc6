#include "kest/core/core.h"

#include <re2/re2.h>

#include <mutex>
#include <shared_mutex>

#include "kest/core/pattern.h"
#include "kest/core/select.h"
#include "platform/text/split.h"
#include "platform/text/unicode.h"

namespace kest::internal {
namespace {

using platform::Result;
using platform::reflect::Any;

// A text that ends in the word IN, optional blanks, "(" and optional blanks:
// the piece before an IN placeholder.
const re2::RE2& leftInPattern() {
  static const re2::RE2& re = CompiledPattern(R"((?i)\bIN\s*\(\s*$)");
  return re;
}

// Compiled when the library starts, so that a pattern that does not compile
// stops the program at once, not at its first query.
[[maybe_unused]] const re2::RE2& leftInAtStart = leftInPattern();

}  // namespace

AdaptedQuery AdaptedQuery::Cached(std::string_view text, std::vector<Any> args) {
  AdaptedQuery q;
  q.cached_ = text;
  q.Args = std::move(args);
  return q;
}

AdaptedQuery AdaptedQuery::Built(std::string text, std::vector<Any> args) {
  AdaptedQuery q;
  q.built_ = true;
  q.owned_ = std::move(text);
  q.Args = std::move(args);
  return q;
}

// {"id", "day"} gives "id=? AND day=?"; no columns give an empty text.
std::string joinWhereClause(std::span<const std::string> columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += " AND ";
    out += columns[i];
    out += "=?";
  }
  return out;
}

Core::Core(const Driver& driver) : driver_(driver) {}

Core::~Core() = default;

// Both sides must fit, so "IN (?)" counts but neither mark of "IN (?, ?)" does.
bool Core::isQuestionMarkInsideIN(std::string_view str, std::string_view nextStr) {
  if (!re2::RE2::PartialMatch(re2::StringPiece(str.data(), str.size()), leftInPattern()))
    return false;
  std::string_view after = platform::text::TrimSpace(nextStr);
  return !after.empty() && after.front() == ')';
}

parsedQuery Core::parseQuery(std::string_view rawQuery) const {
  const std::string limited = driver_.AdaptLimitClause(rawQuery);
  // n question marks give n+1 pieces, empty ones kept.
  const std::vector<std::string_view> pieces = platform::text::Split(limited, '?');
  SlicedQuery sliced;
  sliced.reserve(2 * pieces.size() - 1);
  bool anyIn = false;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const bool in = isQuestionMarkInsideIN(pieces[i], pieces[i + 1]);
    anyIn = anyIn || in;
    sliced.emplace_back(pieces[i]);
    sliced.emplace_back(in ? InMarker : std::string_view());
  }
  sliced.emplace_back(pieces.back());
  parsedQuery parsed;
  parsed.Query = driver_.JoinSelectQuery(sliced);
  if (anyIn) parsed.SlicedQuery = std::move(sliced);
  return parsed;
}

std::string Core::RewriteQueryNoCacheNoIN(std::string_view rawQuery) const {
  return parseQuery(rawQuery).Query;
}

const parsedQuery& Core::getCachedParsedQuery(std::string_view rawQuery) {
  {
    std::shared_lock lock(mutex_);
    if (auto it = parsedQueries_.find(rawQuery); it != parsedQueries_.end()) return *it->second;
  }
  // The shared lock must be released first, as a shared_mutex cannot be upgraded.
  std::unique_lock lock(mutex_);
  // Another thread may have stored the text between the two locks.
  if (auto it = parsedQueries_.find(rawQuery); it != parsedQueries_.end()) return *it->second;
  auto parsed = std::make_shared<const parsedQuery>(parseQuery(rawQuery));
  // Taken before the move empties parsed. Callers use the reference after the lock is gone, so
  // stored entries must stay in place.
  const parsedQuery& stored = *parsed;
  parsedQueries_.emplace(std::string(rawQuery), std::move(parsed));
  return stored;
}

Result<AdaptedQuery> Core::AdaptQuery(std::string_view rawQuery, std::vector<Any> inArgs) {
  const parsedQuery& parsed = getCachedParsedQuery(rawQuery);
  if (parsed.SlicedQuery.empty())
    return {AdaptedQuery::Cached(parsed.Query, std::move(inArgs)), {}};
  // Five slices mean two arguments, counting marks outside IN too.
  const std::size_t expected = (parsed.SlicedQuery.size() - 1) / 2;
  if (inArgs.size() != expected) {
    return {{}, platform::Errorf("kest: expected {} arguments, got {}", expected, inArgs.size())};
  }
  auto [modified, err] = driver_.ModifySelectQuery(parsed.SlicedQuery, inArgs);
  if (err) return {{}, err};
  return {AdaptedQuery::Built(std::move(modified.Query), std::move(modified.Args)), {}};
}

std::size_t Core::CachedQueryCount() const {
  std::shared_lock lock(mutex_);
  return parsedQueries_.size();
}

}  // namespace kest::internal
