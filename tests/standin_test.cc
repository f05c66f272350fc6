// End-to-end tests of the stand-in program's command line: what it refuses
// before it listens, with -series, run as a child process in a scratch
// directory that holds an export.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "octo/little/little.h"
#include "platform/log/log.h"
#include "platform/net/tcp.h"
#include "platform/testkit/process.h"
#include "proto/proto.h"

namespace {

namespace fs = std::filesystem;
using platform::log::HasStamp;
using platform::log::StampSize;
using platform::testkit::Child;
using platform::testkit::Command;
using platform::testkit::Outcome;
using platform::testkit::WriteFile;
using ::testing::MatchesRegex;

class StandinTest : public platform::testkit::ScratchTest {
 protected:
  StandinTest() : ScratchTest("standin_test") {}

  // An export in work() with one series of each kind.
  void MakeExport() {
    // The refusals tested here come from the options, a missing folder or the file names, so the
    // series files can stay empty. A name is the metric, a dot and its fractional digits: 10001.2
    // is metric 10001 with 2.
    fs::create_directories(work() / "export/cumulative");
    fs::create_directories(work() / "export/instant");
    WriteFile(work() / "export/cumulative/10001.2", "");
    WriteFile(work() / "export/instant/10002.0", "");
  }

  Outcome Standin(std::vector<std::string> args) const {
    // args is a copy, so putting argv[0] in front leaves the caller's list as it was.
    args.insert(args.begin(), "vantor-standin");
    return platform::testkit::RunChild(CommandFor(STANDIN_BIN, args, {"TZ=UTC"}));
  }
};

// A stand-in started with pipeOut, and the address it listens on.
struct Running {
  std::unique_ptr<Child> child;
  std::string address;
};

Running start(Command command) {
  command.pipeOut = true;
  Running r{std::make_unique<Child>(command), ""};
  EXPECT_TRUE(r.child->Started());
  const std::string line = r.child->ReadLine();
  EXPECT_THAT(line, MatchesRegex("listening on 127\\.0\\.0\\.1:[0-9]+"))
      << platform::testkit::ReadFile(command.err);
  if (line.starts_with("listening on ")) r.address = line.substr(13);
  return r;
}

std::unique_ptr<platform::net::TcpConn> dial(const std::string& address) {
  auto [conn, err] = platform::net::Dial(address);
  EXPECT_FALSE(err) << err.Text();
  if (conn) {
    EXPECT_FALSE(conn->SetTimeout(std::chrono::seconds(60)));
  }
  return std::move(conn);
}

void request(platform::net::TcpConn& conn, std::uint8_t type, std::uint32_t metricID) {
  std::uint8_t bytes[5] = {type, static_cast<std::uint8_t>(metricID),
                           static_cast<std::uint8_t>(metricID >> 8),
                           static_cast<std::uint8_t>(metricID >> 16),
                           static_cast<std::uint8_t>(metricID >> 24)};
  ASSERT_FALSE(conn.Write(bytes).err);
}

// Asks for the description of metricID; whether it came whole, of that
// identifier, or an error frame (false when the connection ended instead).
bool described(platform::net::TcpConn& conn, std::uint32_t metricID) {
  request(conn, proto::TypeGetMetric, metricID);
  auto type = octo::little::ReadByte(conn);
  if (type.err) return false;
  if (type.value == proto::RespError) return !octo::little::ReadUint16(conn).err;
  EXPECT_EQ(type.value, proto::RespValue);
  auto id = octo::little::ReadUint32(conn);
  EXPECT_EQ(id.value, metricID);
  std::uint8_t rest[2];
  return !id.err && !octo::little::ReadNInto(conn, rest);
}

// A list's length and its last measure, read chunk by chunk.
struct ListSeen {
  std::uint64_t count = 0;
  std::uint32_t lastTime = 0;
  double lastValue = 0, lastTotal = 0;
};

ListSeen readList(platform::net::TcpConn& conn) {
  ListSeen seen;
  std::vector<std::uint8_t> chunk;
  for (;;) {
    auto type = octo::little::ReadByte(conn);
    EXPECT_FALSE(type.err) << type.err.Text();
    if (type.err || type.value == proto::RespEndOfValue) return seen;
    EXPECT_EQ(type.value, proto::RespPartOfValue);
    auto n = octo::little::ReadUint32(conn);
    chunk.resize(std::size_t{n.value} * 20);
    if (auto err = octo::little::ReadNInto(conn, chunk)) {
      ADD_FAILURE() << err.Text();
      return seen;
    }
    seen.count += n.value;
    if (n.value == 0) continue;
    auto at = [&](std::size_t i) { return chunk[chunk.size() - 20 + i]; };
    seen.lastTime = 0;
    for (std::size_t i = 0; i < 4; ++i) seen.lastTime |= std::uint32_t{at(i)} << (8 * i);
    std::uint64_t value = 0, total = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{at(4 + i)} << (8 * i);
    for (std::size_t i = 0; i < 8; ++i) total |= std::uint64_t{at(12 + i)} << (8 * i);
    seen.lastValue = std::bit_cast<double>(value);
    seen.lastTotal = std::bit_cast<double>(total);
  }
}

// The lines of a log after their time stamps.
std::vector<std::string> entries(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(HasStamp(line)) << line;
    if (HasStamp(line)) out.push_back(line.substr(StampSize));
  }
  return out;
}

// A series of 2^24 records (192 MiB), sparse but for its last one, served
// under a limit of 128 MiB on the address space (where the build allows
// one) and read whole by a client while a second one is served: the
// stand-in sends it as it reads it, in bounded memory.
TEST_F(StandinTest, SendsAFileLargerThanItsMemoryLimit) {
  constexpr std::uint64_t records = std::uint64_t{1} << 24;
  MakeExport();
  const fs::path file = work() / "export/cumulative/10001.2";
  fs::resize_file(file, (records - 1) * 12);
  {
    std::ofstream last(file, std::ios::binary | std::ios::app);
    last << std::string("\x00\xf1\x53\x65\0\0\0\0\0\0\x04\x40", 12);  // 1700000000, 2.5
  }
  Command command =
      CommandFor(STANDIN_BIN, {"vantor-standin", "-series", "export", "-chunk", "10000"}, {});
  if (platform::testkit::AddressSpaceLimitsWork()) {
    command = platform::testkit::UnderAddressSpaceLimit(command, 128 * 1024);
  }
  Running standin = start(command);
  ASSERT_FALSE(standin.address.empty());
  auto lister = dial(standin.address), other = dial(standin.address);
  ASSERT_TRUE(lister && other);
  request(*lister, proto::TypeListAllCumulativeMeasures, 10001);
  EXPECT_TRUE(described(*other, 10002));
  const ListSeen seen = readList(*lister);
  EXPECT_EQ(seen.count, records);
  EXPECT_EQ(seen.lastTime, 1700000000u);
  EXPECT_EQ(seen.lastValue, 2.5);
  EXPECT_EQ(seen.lastTotal, 2.5);
  EXPECT_TRUE(described(*lister, 10001));
  const std::optional<std::int64_t> peak =
      platform::testkit::StatusKiB(standin.child->Pid(), "VmHWM");
  ASSERT_TRUE(peak);
  EXPECT_LT(*peak, 100 * 1024);
  standin.child->Signal(SIGTERM);
  EXPECT_EQ(standin.child->Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(platform::testkit::ReadFile(command.err), "");
}

// Connections held open beyond the cap of 256 are closed at once, each
// with a log entry; those within it are served on.
TEST_F(StandinTest, ClosesConnectionsBeyondTheCapWithALogEntry) {
  constexpr std::size_t cap = 256, extra = 44;
  const Command command = CommandFor(STANDIN_BIN, {"vantor-standin"}, {});
  Running standin = start(command);
  ASSERT_FALSE(standin.address.empty());
  std::vector<std::unique_ptr<platform::net::TcpConn>> held;
  for (std::size_t i = 0; i < cap + extra; ++i) {
    held.push_back(dial(standin.address));
    ASSERT_TRUE(held.back());
    // Each is accepted before the next connects: the cap counts those served before it.
    EXPECT_EQ(described(*held.back(), 10001), i < cap) << "connection " << i + 1;
  }
  EXPECT_TRUE(described(*held.front(), 10001));
  held.clear();
  standin.child->Signal(SIGTERM);
  EXPECT_EQ(standin.child->Wait(std::chrono::seconds(30)), 0);
  const std::vector<std::string> log = entries(platform::testkit::ReadFile(command.err));
  ASSERT_EQ(log.size(), extra);
  for (const std::string& entry : log) {
    EXPECT_THAT(entry, MatchesRegex("vantor-standin: connection from 127\\.0\\.0\\.1:[0-9]+ "
                                    "refused: 256 connections open"));
  }
}

// Threads of 1 GiB of stack under an address space of 2.75 GiB: the
// listener's thread and one connection's fit, a second connection's
// cannot start. That connection is closed with a log entry, the first is
// served on, and the stand-in ends as asked.
TEST_F(StandinTest, ClosesAConnectionWhoseThreadCannotStart) {
  if (!platform::testkit::AddressSpaceLimitsWork()) {
    GTEST_SKIP() << "a sanitizer's shadow memory never fits an address space limit";
  }
  Command command = CommandFor(STANDIN_BIN, {"vantor-standin"}, {});
  std::vector<std::string> argv{"sh", "-c",
                                R"(ulimit -s 1048576 && ulimit -v 2883584 && exec "$@")", "sh",
                                STANDIN_BIN};
  command.program = platform::testkit::OnPath("sh").value_or("/bin/sh").string();
  command.argv = argv;
  Running standin = start(command);
  ASSERT_FALSE(standin.address.empty());
  auto first = dial(standin.address);
  ASSERT_TRUE(first);
  EXPECT_TRUE(described(*first, 10001));
  for (int i = 0; i < 2; ++i) {
    auto second = dial(standin.address);
    ASSERT_TRUE(second);
    EXPECT_FALSE(described(*second, 10001));
  }
  EXPECT_TRUE(described(*first, 10001));
  first.reset();
  standin.child->Signal(SIGTERM);
  EXPECT_EQ(standin.child->Wait(std::chrono::seconds(30)), 0);
  const std::vector<std::string> log = entries(platform::testkit::ReadFile(command.err));
  ASSERT_EQ(log.size(), 2u);
  for (const std::string& entry : log) {
    EXPECT_THAT(entry, MatchesRegex("vantor-standin: connection from 127\\.0\\.0\\.1:[0-9]+ "
                                    "closed: cannot start a thread: resource temporarily "
                                    "unavailable"));
  }
}

TEST_F(StandinTest, RefusesWhatItCannotServeBeforeItListens) {
  MakeExport();
  struct Case {
    std::vector<std::string> args;
    std::string entry;
  };
  const Case cases[] = {
      {{"-series", "export", "-metrics", "4"},
       "vantor-standin: -series serves an export, so it excludes -metrics"},
      {{"-seed", "2", "-series=export", "-chunk", "3", "-first", "1"},
       "vantor-standin: -series serves an export, so it excludes -first, -seed"},
      // Even at their default values.
      {{"-series", "export", "-measures", "1000"},
       "vantor-standin: -series serves an export, so it excludes -measures"},
      {{"-series", ""}, "vantor-standin: -series needs a folder"},
      {{"-idle", "0"}, "vantor-standin: -idle must be 1 to 86400 seconds"},
      {{"-series", "missing"},
       "vantor-standin: -series missing: list missing/cumulative: no such file or directory"},
      {{"-series", "export/cumulative"},
       "vantor-standin: -series export/cumulative: list export/cumulative/cumulative: no such "
       "file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = Standin(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    ASSERT_TRUE(HasStamp(o.err)) << o.err;
    EXPECT_EQ(o.err.substr(StampSize), c.entry + "\n");
  }
}

TEST_F(StandinTest, RefusesAnExportWithTwoFilesForOneMetric) {
  MakeExport();
  WriteFile(work() / "export/instant/10001.3", "");
  const Outcome o = Standin({"-series", "export"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  ASSERT_TRUE(HasStamp(o.err)) << o.err;
  EXPECT_EQ(o.err.substr(StampSize),
            "vantor-standin: -series export: metric 10001 has two series files: "
            "export/cumulative/10001.2 and export/instant/10001.3\n");
}

// Names with a line feed or a terminal escape are quoted in the log, so
// that they can neither forge an entry nor erase one.
TEST_F(StandinTest, QuotesNamesThatAreNotPrintable) {
  MakeExport();
  WriteFile(work() / "export/instant/x\n2026-01-01 00:00:00 forged", "");
  const Command command = CommandFor(STANDIN_BIN, {"vantor-standin", "-series", "export"}, {});
  Running standin = start(command);
  standin.child->Signal(SIGTERM);
  EXPECT_EQ(standin.child->Wait(std::chrono::seconds(30)), 0);
  EXPECT_EQ(entries(platform::testkit::ReadFile(command.err)),
            std::vector<std::string>{"vantor-standin: \"export/instant/x\\n2026-01-01 00:00:00 "
                                     "forged\": not a series file name, passed over"});

  WriteFile(work() / "export/instant/10001.3", "");
  fs::rename(work() / "export", work() / "ex\x1b[2Kport");
  const Outcome o = Standin({"-series", "ex\x1b[2Kport"});
  EXPECT_EQ(o.status, 1);
  const std::vector<std::string> log = entries(o.err);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            "vantor-standin: -series \"ex\\x1b[2Kport\": metric 10001 has two series files: "
            "\"ex\\x1b[2Kport/cumulative/10001.2\" and \"ex\\x1b[2Kport/instant/10001.3\"");
}

}  // namespace
