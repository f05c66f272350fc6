// What play reads from outside before it connects: its command line, the INI
// file and the address in it.
//
// Any INI text and any arguments must be handled without harm. An address
// that splits into host and port gives the address back when joined again,
// and its port is taken exactly when it is digits alone from 1 to 65535. An
// INI text is taken only when no line is longer than inih reads whole.
// Written from parts, a config file gives its databaseAddr back unless a
// line is too long, when it is refused naming that line, and "-c" in each
// of its forms gives its path back.

#include <fcntl.h>
#include <fmt/format.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/broken.h"
#include "platform/flag/flag.h"
#include "platform/ini/ini.h"
#include "platform/net/address.h"
#include "platform/net/tcp.h"

namespace {

using fuzz::Broken;

int devNull() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// The value of port when it is decimal digits alone, leading zeros allowed;
// -1 for anything else, and past 65535 (counted no further).
long digitsValue(const std::string& port) {
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return -1;
    value = std::min(value * 10 + (c - '0'), 65536L);
  }
  return port.empty() ? -1 : value;
}

void checkPort(const std::string& port) {
  const long want = digitsValue(port);
  auto [value, err] = platform::net::ParsePort(port, false);
  if (!err && (want < 1 || want > 65535 || value != want)) Broken("a port taken wrongly: " + port);
  if (err && want >= 1 && want <= 65535) Broken("a port refused: " + port);
}

void checkAddress(const std::string& address) {
  auto [hp, err] = platform::net::SplitHostPort(address);
  if (err) return;
  const std::string joined =
      address.starts_with('[') ? "[" + hp.host + "]:" + hp.port : hp.host + ":" + hp.port;
  if (joined != address) Broken("an address that does not join back: " + address);
  if (hp.port.empty()) Broken("an address split with an empty port");
  checkPort(hp.port);
}

// The number of the first line longer than inih reads whole, from 1; 0 when none is.
std::size_t firstLongLine(const std::string& text) {
  std::size_t number = 1, length = 0;
  for (char c : text) {
    if (c == '\n') {
      ++number;
      length = 0;
    } else if (++length > platform::ini::MaxLineLength()) {
      return number;
    }
  }
  return 0;
}

void checkIni(const std::string& text) {
  auto [file, err] = platform::ini::Parse("requests.ini", text);
  if (err) return;
  if (firstLongLine(text) != 0) Broken("a text with a line too long for inih taken");
  checkAddress(file.Get("", "databaseAddr"));
}

// Parses args as play does (but reporting instead of exiting); the path of -c.
std::string parseFlags(const std::vector<std::string>& args, platform::Error& err) {
  platform::flag::FlagSet flags("play", platform::flag::ErrorHandling::ContinueOnError);
  flags.SetOutput(devNull());
  std::string* path = flags.String("c", "requests.ini", "path to *.ini config file");
  err = flags.Parse(args);
  if (!err) {
    const auto& rest = flags.Args();
    if (rest.size() > args.size() ||
        !std::equal(rest.begin(), rest.end(),
                    args.end() - static_cast<std::ptrdiff_t>(rest.size()))) {
      Broken("the arguments left are not the tail of the command line");
    }
  }
  return *path;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string trimmed(std::string s) {
  std::erase_if(s, [](char c) { return c == ';' || c == '\n' || c == '\r' || c == '\0'; });
  while (!s.empty() && isBlank(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && isBlank(s[start])) ++start;
  return s.substr(start);
}

void checkConfigParts(FuzzedDataProvider& fdp) {
  const std::string addr = trimmed(fdp.ConsumeRandomLengthString(100));
  std::string text;
  if (fdp.ConsumeBool()) {
    // A comment, perhaps longer than inih reads whole, ending in a setting
    // that must never be read.
    text = ";" + std::string(fdp.ConsumeIntegralInRange<std::size_t>(0, 400), ' ') +
           "databaseAddr = hidden:1\n";
  }
  text += "databaseAddr = " + addr + "\n";
  if (fdp.ConsumeBool()) text += "[other]\ndatabaseAddr = elsewhere:1\n";
  auto [file, err] = platform::ini::Parse("requests.ini", text);
  if (std::size_t line = firstLongLine(text); line != 0) {
    const std::string want = fmt::format("ini: requests.ini: line {} is longer than {} bytes", line,
                                         platform::ini::MaxLineLength());
    if (err.Text() != want) Broken("a line too long for inih not refused as such: " + err.Text());
    return;
  }
  if (err) Broken("a well-formed config refused: " + err.Text());
  if (file.Get("", "databaseAddr") != addr) Broken("databaseAddr does not read back: " + addr);
  checkAddress(addr);
}

void checkParts(FuzzedDataProvider& fdp) {
  checkConfigParts(fdp);
  const std::string path = fdp.ConsumeRandomLengthString(40);
  std::vector<std::string> args;
  switch (fdp.ConsumeIntegralInRange(0, 3)) {
    case 0:
      args = {"-c", path};
      break;
    case 1:
      args = {"--c", path};
      break;
    case 2:
      args = {"-c=" + path};
      break;
    default:
      args = {"--c=" + path};
      break;
  }
  platform::Error flagErr;
  if (parseFlags(args, flagErr) != path || flagErr) Broken("-c does not give its path back");
}

}  // namespace

// The first byte chooses: a config and command line written from parts, or
// the input as an INI text and, cut at NUL bytes, as arguments.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0 && data[0] == 'P') {
    FuzzedDataProvider fdp(data + 1, size - 1);
    checkParts(fdp);
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkIni(text);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= text.size() && args.size() < 16;) {
    std::size_t end = std::min(text.find('\0', start), text.size());
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  platform::Error err;
  (void)parseFlags(args, err);
  return 0;
}
