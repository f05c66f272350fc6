#include "platform/flag/flag.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "platform/io/fd_write.h"
#include "platform/text/parse_bool.h"
#include "platform/text/quote.h"

namespace platform::flag {

namespace {

// ErrHelp refers to this object and is compared by it, so a second object with the same text would
// not count as help.
constinit const platform::FixedError helpText("flag: help requested");

}  // namespace

constinit const Error ErrHelp(helpText);

namespace {

Result<bool> parseBool(const std::string& s) {
  const std::optional<bool> b = text::ParseBool(s);
  if (!b) return {false, NewError("parse error")};
  return {*b, {}};
}

// Accepts a whole decimal number with an optional minus; a plus sign or leading space is a parse
// error. "12x" stops at the x, short of end, and fails too.
Result<std::int64_t> parseInt(const std::string& s) {
  std::int64_t v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  if (ec == std::errc::result_out_of_range) return {0, NewError("value out of range")};
  if (ec != std::errc() || ptr != end || s.empty()) return {0, NewError("parse error")};
  return {v, {}};
}

}  // namespace

int PrintHelp(int fd, std::string_view usage, std::string_view name) {
  const io::WriteOutcome o = io::WriteFully(fd, usage.data(), usage.size());
  if (o.errnum == 0) return 0;
  if (fd != STDERR_FILENO) {
    const std::string stream = fd == STDOUT_FILENO ? "standard output" : fmt::format("fd {}", fd);
    (void)io::WriteAll(STDERR_FILENO,
                       fmt::format("{}: write {}: {}\n", name, stream, SystemErrorText(o.errnum)));
  }
  return 1;
}

FlagSet::FlagSet(std::string name, ErrorHandling handling)
    : name_(std::move(name)), handling_(handling), output_(STDERR_FILENO) {}

FlagSet::Flag& FlagSet::define(const std::string& name, Kind kind, std::string usage,
                               std::string defaultText) {
  // An existing entry is left alone and reported through inserted. Map entries stay where they
  // are, so the reference returned below remains good as more flags are defined.
  auto [it, inserted] = flags_.try_emplace(name);
  if (!inserted) {
    (void)io::WriteAll(STDERR_FILENO, fmt::format("{} flag redefined: {}\n", name_, name));
    std::abort();
  }
  it->second = Flag{name, std::move(usage), kind, std::move(defaultText)};
  return it->second;
}

std::string* FlagSet::String(const std::string& name, std::string value, std::string usage) {
  // A deque does not move its elements when it grows at the end, so pointers handed out earlier
  // stay valid.
  std::string* p = &strings_.emplace_back(std::move(value));
  // An empty default is kept as no text, which makes the listing leave out "(default ...)". Int
  // and Bool do the same for 0 and false.
  define(name, Kind::String, std::move(usage), p->empty() ? "" : text::Quote(*p)).s = p;
  return p;
}

std::int64_t* FlagSet::Int(const std::string& name, std::int64_t value, std::string usage) {
  std::int64_t* p = &ints_.emplace_back(value);
  define(name, Kind::Int, std::move(usage), value == 0 ? "" : std::to_string(value)).i = p;
  return p;
}

bool* FlagSet::Bool(const std::string& name, bool value, std::string usage) {
  bool* p = &bools_.emplace_back(value);
  define(name, Kind::Bool, std::move(usage), value ? "true" : "").b = p;
  return p;
}

// A flag's head of up to four characters, such as "  -v", is followed by a tab; a longer one, such
// as "  -n int", puts its usage on the next line.
std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (f.kind == Kind::String) line += " string";
    if (f.kind == Kind::Int) line += " int";
    // A short unnamed flag keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f.usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (!f.defaultText.empty()) line += " (default " + f.defaultText + ")";
    out += line + "\n";
  }
  return out;
}

void FlagSet::PrintDefaults() const { (void)io::WriteAll(output_, Defaults()); }

Error FlagSet::Parse(std::span<const std::string> args) {
  // The copy is consumed from the front, so whatever remains when parsing stops is what Args()
  // returns.
  args_.assign(args.begin(), args.end());
  for (;;) {
    auto [more, err] = parseOne();
    // The error is tested first because a bad value comes back as true together with an error.
    if (err) return finish(err);
    if (!more) return {};
  }
}

Error FlagSet::finish(Error err) {
  if (handling_ == ErrorHandling::ExitOnError) std::exit(err == ErrHelp ? helpStatus_ : 2);
  return err;
}

Error FlagSet::fail(std::string message) {
  (void)io::WriteAll(output_, message + "\n" + usageText());
  return NewError(std::move(message));
}

std::string FlagSet::usageText() const {
  return usage_ ? usage_() : fmt::format("Usage of {}:\n", name_) + Defaults();
}

Result<bool> FlagSet::parseOne() {
  if (args_.empty()) return {false, {}};
  const std::string s = args_.front();
  if (s.size() < 2 || s[0] != '-') return {false, {}};
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {  // "--" ends the flags
      args_.erase(args_.begin());
      return {false, {}};
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return {false, fail("bad flag syntax: " + s)};
  }
  args_.erase(args_.begin());

  std::string value;
  bool hasValue = false;
  if (auto eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    hasValue = true;
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    if (name == "help" || name == "h") {
      helpStatus_ = PrintHelp(output_, usageText(), name_);
      return {false, ErrHelp};
    }
    return {false, fail("flag provided but not defined: -" + name)};
  }
  Flag& f = it->second;
  f.given = true;
  if (f.kind == Kind::Bool && !hasValue) {
    *f.b = true;
    return {true, {}};
  }
  if (!hasValue) {
    if (args_.empty()) return {false, fail("flag needs an argument: -" + name)};
    value = args_.front();
    args_.erase(args_.begin());
  }
  return {true, set(f, value)};
}

bool FlagSet::IsSet(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.given;
}

// Storage is written only after the text converts, so a bad value leaves the earlier one in place.
Error FlagSet::set(Flag& f, const std::string& value) {
  switch (f.kind) {
    case Kind::String:
      *f.s = value;
      return {};
    case Kind::Int: {
      auto [v, err] = parseInt(value);
      if (err)
        return fail(
            fmt::format("invalid value {} for flag -{}: {}", text::Quote(value), f.name, err));
      *f.i = v;
      return {};
    }
    case Kind::Bool: {
      auto [v, err] = parseBool(value);
      if (err)
        return fail(
            fmt::format("invalid boolean value {} for -{}: {}", text::Quote(value), f.name, err));
      *f.b = v;
      return {};
    }
  }
  return {};
}

}  // namespace platform::flag
