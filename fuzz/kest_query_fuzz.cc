// Fuzzes the preparation of query texts in both dialects: the sliced form of
// parseQuery, the LIMIT rewrite of the oracle dialect and AdaptQuery, each
// checked against a model written here from the documented rules (RE2's \s
// is [\t\n\f\r ], \b and \d are ASCII).
//
// Input: an argument line, then the query text. Each byte of the line (up to
// the first '\n') adds one argument: 'i' an int64, 's' a text, 'n' the absent
// value, 'r' a two-element array (no list), 'b' a byte list, '0'..'9' a list
// of that many int64, 'A'..'F' a list of 0 to 5 texts; any other byte an
// int64. Without '\n' the whole input is the text and there is no argument.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/broken.h"
#include "kest/core/core.h"
#include "kest/mysql/mysql.h"
#include "kest/oracle/oracle.h"
#include "platform/reflect/any.h"
#include "platform/reflect/format.h"
#include "platform/text/quote.h"
#include "platform/text/unicode.h"

namespace {

using kest::internal::Core;
using kest::internal::Driver;
using kest::internal::InMarker;
using kest::internal::parsedQuery;
using platform::reflect::Any;
using platform::reflect::FormatList;
using platform::reflect::FormatValue;
using platform::text::Quote;

// Bytes of the argument line past this many are ignored.
constexpr std::size_t maxArgs = 24;

// Shows the query text in quoted form before the run stops; like Broken it does not return, so
// callers need no return after it.
[[noreturn]] void fail(std::string_view raw, std::string_view what) {
  fmt::print(stderr, "text: {}\n", Quote(raw));
  fuzz::Broken(what);
}

// Values are derived from the position k, so a swapped or lost argument shows up in a comparison.
// The line "i2sC" gives 0, the list 100, 101, the text "t2" and the list "t3.0", "t3.1". A list
// has at most 9 numbers, so it never reaches the next position's hundred. '0' and 'A' give empty
// lists.
std::vector<Any> makeArgs(std::string_view argLine) {
  std::vector<Any> args;
  for (std::size_t k = 0; k < argLine.size() && k < maxArgs; ++k) {
    const char c = argLine[k];
    const auto base = static_cast<std::int64_t>(100 * k);
    if (c >= '0' && c <= '9') {
      std::vector<std::int64_t> list;
      for (int j = 0; j < c - '0'; ++j) list.push_back(base + j);
      args.emplace_back(std::move(list));
    } else if (c >= 'A' && c <= 'F') {
      std::vector<std::string> list;
      for (int j = 0; j < c - 'A'; ++j) list.push_back(fmt::format("t{}.{}", k, j));
      args.emplace_back(std::move(list));
    } else if (c == 's') {
      args.emplace_back(fmt::format("t{}", k));
    } else if (c == 'n') {
      args.emplace_back();
    } else if (c == 'r') {
      args.emplace_back(std::array<std::int64_t, 2>{base, base + 1});
    } else if (c == 'b') {
      const auto b = static_cast<std::uint8_t>(k);
      args.emplace_back(std::vector<std::uint8_t>{b, static_cast<std::uint8_t>(b + 1)});
    } else {
      args.emplace_back(base);
    }
  }
  return args;
}

bool sameArgs(const std::vector<Any>& a, const std::vector<Any>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The type is compared as well, so values of different types that happen to print alike do not
    // pass as equal.
    if (a[i].type() != b[i].type() || FormatValue(a[i]) != FormatValue(b[i])) return false;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Bytes of non-ASCII letters are not word bytes, so a keyword right after one still starts at a
// word boundary.
bool isWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether text at p spells word (lower case) in any letter case.
bool wordAt(std::string_view text, std::size_t p, std::string_view word) {
  // Needs p to be at most text.size(), or the unsigned subtraction wraps.
  if (text.size() - p < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Setting bit 0x20 turns 'L' (0x4c) into 'l' (0x6c). As word holds only lower case letters, no
    // byte but the two cases of a letter can match.
    if ((text[p + i] | 0x20) != word[i]) return false;
  }
  return true;
}

// May return text.size(), so callers check the position before they read there.
std::size_t skipBlanks(std::string_view text, std::size_t p) {
  while (p < text.size() && isBlank(text[p])) ++p;
  return p;
}

// The model of the IN placeholder between the pieces str and next.
bool modelInsideIn(std::string_view str, std::string_view next) {
  while (!str.empty() && isBlank(str.back())) str.remove_suffix(1);
  // Reads backwards from the placeholder: a parenthesis, optional blanks, then the word IN. Only a
  // lone "?" between parentheses qualifies: in "IN (?, ?)" the first is followed by a comma and
  // the second is preceded by one.
  if (str.empty() || str.back() != '(') return false;
  str.remove_suffix(1);
  while (!str.empty() && isBlank(str.back())) str.remove_suffix(1);
  if (str.size() < 2 || !wordAt(str, str.size() - 2, "in")) return false;
  str.remove_suffix(2);
  // The word must start at a boundary: "id in (" passes, while "min (" ends in the same two
  // letters and does not.
  if (!str.empty() && isWordByte(str.back())) return false;
  next = platform::text::TrimSpace(next);
  return !next.empty() && next.front() == ')';
}

// The length of the number at p: digits, or a single "?"; 0 for none.
std::size_t numberLength(std::string_view text, std::size_t p) {
  if (p < text.size() && text[p] == '?') return 1;
  std::size_t n = 0;
  while (p + n < text.size() && isDigit(text[p + n])) ++n;
  return n;
}

// The views point into the searched text and must not outlive it. The end is the position just
// past the clause, and an empty offset means that only a count was written.
struct LimitClause {
  bool found = false;
  std::size_t end = 0;
  std::string_view offset, count;
};

// The LIMIT clause that starts at p, if one does.
LimitClause limitAt(std::string_view text, std::size_t p) {
  if ((p > 0 && isWordByte(text[p - 1])) || !wordAt(text, p, "limit")) return {};
  const std::size_t b = skipBlanks(text, p + 5);
  const std::size_t n1 = numberLength(text, b);
  // At least one blank must follow the keyword, so "limit10" is no clause.
  if (b == p + 5 || n1 == 0) return {};
  const std::size_t comma = skipBlanks(text, b + n1);
  if (comma < text.size() && text[comma] == ',') {
    const std::size_t c = skipBlanks(text, comma + 1);
    if (const std::size_t n2 = numberLength(text, c); n2 > 0) {
      // With two numbers the first is the offset: "LIMIT 20, 10" skips 20 rows and returns 10.
      return {true, c + n2, text.substr(b, n1), text.substr(c, n2)};
    }
  }
  // Also reached when a comma has no number behind it: "LIMIT 5, x" is a clause with count 5, and
  // ", x" stays in the text as it was.
  return {true, b + n1, {}, text.substr(b, n1)};
}

// Copies the text and replaces each clause from left to right: "a LIMIT 5, 10 b" becomes "a OFFSET
// 5 ROWS FETCH NEXT 10 ROWS ONLY b". Here pos marks the end of what has been written out and p the
// place being tried.
std::string modelOracleLimits(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t p = 0; p < text.size();) {
    const LimitClause m = limitAt(text, p);
    if (!m.found) {
      ++p;
      continue;
    }
    out.append(text.substr(pos, p - pos));
    if (!m.offset.empty()) out += fmt::format("OFFSET {} ROWS ", m.offset);
    out += fmt::format("FETCH NEXT {} ROWS ONLY", m.count);
    // The search goes on right behind the clause, but limitAt still looks at the byte before p. In
    // "LIMIT 5limit 6" the second word follows a digit and so starts no clause.
    pos = p = m.end;
  }
  out.append(text.substr(pos));
  return out;
}

// There is one piece more than there are question marks, empty ones included: "a?b?" gives "a",
// "b" and "". The result is never empty, so callers may subtract 1 from its size.
std::vector<std::string_view> splitAtQuestionMarks(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t q; (q = text.find('?')) != std::string_view::npos; text.remove_prefix(q + 1)) {
    pieces.push_back(text.substr(0, q));
  }
  pieces.push_back(text);
  return pieces;
}

// text with its k-th "?" written as ":k".
std::string numbered(std::string_view text) {
  std::string out;
  std::size_t k = 0;
  for (char c : text) {
    if (c == '?') {
      // Numbers start at 1, so "a=? AND b=?" becomes "a=:1 AND b=:2".
      out += fmt::format(":{}", ++k);
    } else {
      out += c;
    }
  }
  return out;
}

// The caller keeps number across the whole text, so the elements of a list and the placeholders
// behind it share one sequence.
void writePlaceholder(std::string& out, std::size_t& number, bool oracle) {
  ++number;
  out += oracle ? fmt::format(":{}", number) : std::string("?");
}

// The final text, arguments and error text of one AdaptQuery.
struct Run {
  std::string text;
  std::vector<Any> args;
  std::string err;
};

// The run of a sliced form with one argument per placeholder.
Run modelRun(const kest::internal::SlicedQuery& sliced, const std::vector<Any>& args, bool oracle) {
  Run run;
  std::size_t number = 0;
  for (std::size_t i = 0; i < sliced.size(); ++i) {
    if (i % 2 == 0) {
      run.text += sliced[i];
      continue;
    }
    const Any& a = args[i / 2];
    if (sliced[i] != InMarker || !a.IsList()) {
      writePlaceholder(run.text, number, oracle);
      run.args.push_back(a);
      continue;
    }
    for (std::size_t j = 0; j < a.ListLen(); ++j) {
      if (j > 0) run.text += ", ";
      writePlaceholder(run.text, number, oracle);
      run.args.push_back(a.ListAt(j));
    }
  }
  return run;
}

void checkMarkers(std::string_view raw, const std::vector<std::string_view>& pieces) {
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (Core::isQuestionMarkInsideIN(pieces[i], pieces[i + 1]) !=
        modelInsideIn(pieces[i], pieces[i + 1])) {
      fail(raw, fmt::format("isQuestionMarkInsideIN({}, {}) disagrees with the model",
                            Quote(pieces[i]), Quote(pieces[i + 1])));
    }
  }
}

// Checks the analysis of raw by a dialect whose limit-adapted text is limited.
void checkParsed(const Driver& d, const parsedQuery& parsed, std::string_view raw,
                 std::string_view limited, bool oracle) {
  if (const std::string got = d.AdaptLimitClause(raw); got != limited) {
    fail(raw, fmt::format("AdaptLimitClause gives {}, want {}", Quote(got), Quote(limited)));
  }
  const std::vector<std::string_view> pieces = splitAtQuestionMarks(limited);
  checkMarkers(raw, pieces);
  bool anyIn = false;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    anyIn = anyIn || modelInsideIn(pieces[i], pieces[i + 1]);
  }
  const std::string want = oracle ? numbered(limited) : std::string(limited);
  if (parsed.Query != want) {
    fail(raw, fmt::format("Query is {}, want {}", Quote(parsed.Query), Quote(want)));
  }
  const kest::internal::SlicedQuery& sliced = parsed.SlicedQuery;
  if (!anyIn) {
    if (!sliced.empty()) fail(raw, "a text without IN placeholder is sliced");
    return;
  }
  if (sliced.size() != 2 * pieces.size() - 1) {
    fail(raw, fmt::format("{} entries for {} placeholders", sliced.size(), pieces.size() - 1));
  }
  std::string joined;
  for (std::size_t i = 0; i < sliced.size(); ++i) {
    if (i % 2 == 0) {
      if (sliced[i].find('?') != std::string::npos) fail(raw, "a piece holds '?'");
      if (i > 0) joined += '?';
      joined += sliced[i];
    } else if (sliced[i] != (modelInsideIn(pieces[i / 2], pieces[i / 2 + 1]) ? InMarker : "")) {
      fail(raw, fmt::format("marker {} is {}", i / 2, Quote(sliced[i])));
    }
  }
  if (joined != limited) fail(raw, fmt::format("pieces join to {}", Quote(joined)));
  if (d.JoinSelectQuery(sliced) != parsed.Query) fail(raw, "JoinSelectQuery differs from Query");
}

Run wantRun(const parsedQuery& parsed, const std::vector<Any>& args, bool oracle) {
  // Without a sliced form the arguments pass through unchanged, and their number is not checked
  // against the placeholders.
  if (parsed.SlicedQuery.empty()) return {parsed.Query, args, ""};
  const std::size_t n = (parsed.SlicedQuery.size() - 1) / 2;
  // A wrong number gives an error with empty text and no arguments. This check must come before
  // modelRun, which indexes args by placeholder without a check of its own.
  if (args.size() != n) {
    return {"", {}, fmt::format("kest: expected {} arguments, got {}", n, args.size())};
  }
  return modelRun(parsed.SlicedQuery, args, oracle);
}

// Checks AdaptQuery of raw with args on a fresh Core, run twice; returns the run.
Run checkAdapt(const Driver& d, const parsedQuery& parsed, std::string_view raw,
               const std::vector<Any>& args, bool oracle) {
  // A fresh Core starts with an empty cache, so the count of 1 below shows that both calls share
  // one entry, even when they end in an error.
  Core core(d);
  auto [first, err] = core.AdaptQuery(raw, args);
  Run run{std::string(first.Query()), first.Args, err.Text()};
  // The same text again takes the analysis from the cache, so a first run that altered the cached
  // entry would show here.
  auto [again, againErr] = core.AdaptQuery(raw, args);
  if (again.Query() != run.text || !sameArgs(again.Args, run.args) || againErr.Text() != run.err) {
    fail(raw, "the second AdaptQuery differs from the first");
  }
  if (core.CachedQueryCount() != 1) fail(raw, "the cache holds other than one text");
  const parsedQuery& cached = core.getCachedParsedQuery(raw);
  if (cached.Query != parsed.Query || cached.SlicedQuery != parsed.SlicedQuery) {
    fail(raw, "the cached analysis differs from parseQuery");
  }
  const Run want = wantRun(parsed, args, oracle);
  if (run.err != want.err)
    fail(raw, fmt::format("error {}, want {}", Quote(run.err), Quote(want.err)));
  if (run.text != want.text) {
    fail(raw, fmt::format("final text {}, want {}", Quote(run.text), Quote(want.text)));
  }
  if (!sameArgs(run.args, want.args)) {
    fail(raw, fmt::format("arguments {}, want {}", FormatList(run.args), FormatList(want.args)));
  }
  // Only mysql writes bare question marks. The pieces of a sliced text hold none, so each one in
  // the final text is a placeholder and needs exactly one argument.
  if (!oracle && run.err.empty() && !parsed.SlicedQuery.empty()) {
    const auto marks = static_cast<std::size_t>(std::count(run.text.begin(), run.text.end(), '?'));
    if (marks != run.args.size())
      fail(raw, fmt::format("{} '?' for {} arguments", marks, run.args.size()));
  }
  return run;
}

// isQuestionMarkInsideIN on cuts of the raw text, whose pieces may hold '?'.
void checkCuts(std::string_view raw) {
  const std::size_t last = raw.rfind('?');
  // Two cuts: the middle of the text, wherever that falls, and the last "?", or the end if there
  // is none.
  for (std::size_t cut : {raw.size() / 2, last == std::string_view::npos ? raw.size() : last}) {
    const std::string_view str = raw.substr(0, cut);
    // The byte at the cut is dropped, as the "?" would be. At the end there is none to drop, and
    // substr past the size would throw.
    const std::string_view next = raw.substr(cut == raw.size() ? cut : cut + 1);
    if (Core::isQuestionMarkInsideIN(str, next) != modelInsideIn(str, next)) {
      fail(raw, fmt::format("isQuestionMarkInsideIN({}, {}) disagrees with the model", Quote(str),
                            Quote(next)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view argLine;
  std::string_view raw = input;
  // Only the first line break separates; later ones belong to the query text.
  if (const std::size_t nl = input.find('\n'); nl != std::string_view::npos) {
    argLine = input.substr(0, nl);
    raw = input.substr(nl + 1);
  }
  const std::vector<Any> args = makeArgs(argLine);
  const Driver& my = kest::internal::mysql::Instance();
  const Driver& ora = kest::internal::oracle::Instance();
  // Kept by value, as the temporary Core is gone after this statement.
  const parsedQuery myParsed = Core(my).parseQuery(raw);
  const parsedQuery oraParsed = Core(ora).parseQuery(raw);
  const std::string limited = modelOracleLimits(raw);
  // The rewrite may move no argument: "LIMIT ?, ?" becomes "OFFSET ? ROWS FETCH NEXT ? ROWS ONLY",
  // with both marks kept in their order.
  if (std::count(limited.begin(), limited.end(), '?') != std::count(raw.begin(), raw.end(), '?')) {
    fail(raw, "the LIMIT rewrite changes the number of '?'");
  }
  checkParsed(my, myParsed, raw, raw, false);
  checkParsed(ora, oraParsed, raw, limited, true);
  const Run myRun = checkAdapt(my, myParsed, raw, args, false);
  const Run oraRun = checkAdapt(ora, oraParsed, raw, args, true);
  // With no clause rewritten the dialects may differ only in how they write placeholders, so
  // numbering the mysql texts must give the oracle ones. This compares the two implementations
  // directly, without the model of the slices.
  if (limited == raw) {
    if (oraParsed.Query != numbered(myParsed.Query) ||
        oraParsed.SlicedQuery != myParsed.SlicedQuery) {
      fail(raw, "the dialects analyse a text without LIMIT clause differently");
    }
    if (oraRun.text != numbered(myRun.text) || !sameArgs(oraRun.args, myRun.args) ||
        oraRun.err != myRun.err) {
      fail(raw, fmt::format("oracle runs {}, mysql {}", Quote(oraRun.text), Quote(myRun.text)));
    }
  }
  checkCuts(raw);
  return 0;
}
