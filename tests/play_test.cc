// End-to-end tests of play: the built program runs as a child process in a
// fresh working directory, against a stand-in vantor server.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/testkit/loopback_socket.h"
#include "platform/testkit/process.h"
#include "tools/standin/frames.h"
#include "tools/standin/handlers.h"
#include "tools/standin/server.h"

namespace {

namespace fs = std::filesystem;
using platform::testkit::Child;
using platform::testkit::Outcome;
using platform::testkit::WriteFile;
using proto::CumulativeMeasure;
using standin::Reply;
using ::testing::MatchesRegex;

// A scratch directory: the child's working directory "work", and beside it
// the files that catch its output.
class PlayTest : public platform::testkit::ScratchTest {
 protected:
  // The name goes to ScratchTest, which also supplies work(), root() and CommandFor() used below.
  PlayTest() : ScratchTest("play_test") {}

  // Takes a path relative to work() and creates its parent folders first, so that "conf/other.ini"
  // needs no set-up by the caller.
  void WriteConfig(const std::string& relPath, const std::string& text) {
    fs::create_directories((work() / relPath).parent_path());
    WriteFile(work() / relPath, text);
  }
  // The setting stands before any section header: ConfigWithoutAddress shows that play does not
  // take the same key from inside a section.
  static std::string ConfigFor(const standin::Server& server) {
    return "databaseAddr = " + server.Address() + "\n";
  }

  // Runs play as argv0 with args, in work(), with only TZ in its environment.
  Outcome Play(const std::vector<std::string>& args, const std::string& tz = "UTC",
               const std::string& argv0 = "play") {
    // The program name comes first, as exec expects. It is separate from the path of the binary,
    // so a test can choose the name that play sees for itself.
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    // TZ decides the local times that play prints, so it is set explicitly and the expected lines
    // do not depend on the machine's zone.
    return platform::testkit::RunChild(CommandFor(PLAY_BIN, argv, {"TZ=" + tz}));
  }
};

// A stand-in that answers play's two requests with the two scripted replies
// and then closes; without a list reply it closes after the first. With
// keepOpen it reads on after the replies, and closes at the next request.
class ScriptedServer {
 public:
  // The replies are built before the server starts, so the whole script is in place when the first
  // client connects. A missing listReply and an empty one differ: the first closes after the
  // metric reply, the second waits for the list request and closes without sending a byte.
  ScriptedServer(std::string metricReply, std::optional<std::string> listReply,
                 bool keepOpen = false)
      : handler_(replies(std::move(metricReply), std::move(listReply), keepOpen)) {
    // Port 0 lets the system pick a free port. The real address is known only after the start,
    // which is why tests construct the server before they write the configuration.
    auto [server, err] = standin::Start("127.0.0.1:0", handler_);
    EXPECT_FALSE(err) << err.Text();
    server_ = std::move(server);
  }
  standin::Server& server() const { return *server_; }
  // The requests received so far, as (type, metric identifier).
  std::vector<std::pair<int, std::uint32_t>> Requests() const {
    // Reduces each recorded request to a pair, so that a test can compare the whole sequence,
    // order and count included, with one EXPECT_EQ.
    std::vector<std::pair<int, std::uint32_t>> got;
    for (const standin::Request& r : handler_.Requests()) got.emplace_back(r.type, r.metricID);
    return got;
  }

 private:
  static std::vector<Reply> replies(std::string metric, std::optional<std::string> list,
                                    bool keepOpen) {
    // The second member of a Reply says whether to close the connection after sending it. keepOpen
    // therefore clears it on the last reply.
    if (!list) return {{std::move(metric), !keepOpen}};
    // The first reply leaves the close flag at its default, since the list request comes over the
    // same connection.
    return {{std::move(metric)}, {std::move(*list), !keepOpen}};
  }

  standin::ScriptedHandler handler_;  // outlives the server
  // Must stay declared after handler_: members are destroyed in reverse order, so the server goes
  // before the handler it was started with.
  std::unique_ptr<standin::Server> server_;
};

// Expected once the connection stands. Its absence from standard output shows that a run failed
// before or while connecting.
const std::string connected = "Connected to database\n";
// The leading line feed ends the line that the description leaves open after its last tab.
const std::string listHeader = "\nListAllCumulativeMeasures (last 15 items):\n";

// The arguments are text, not numbers, so that a case can state exactly what is printed, such as
// an empty type for type 0 or "unknown(7)". The result ends in a tab without a line feed; when the
// list request fails, standard output stops right there.
std::string descriptionLine(const std::string& id, const std::string& type, const std::string& digits) {
  return "\n\tGetMetric:\n\t  metricID: " + id + "\n\t  metricType: " + type +
         "\n\t  fracDigits: " + digits + "\n\t";
}

// Puts all the measures into one chunk and closes the list with the end frame. Without that frame
// play would go on reading for another response code.
std::string chunkFrames(const std::vector<CumulativeMeasure>& ms) {
  return standin::ChunkFrame(ms) + standin::EndFrame();
}

// "YYYY/MM/DD HH:MM:SS message\n", the whole of standard error.
std::string fatalLine(const std::string& message) {
  // The message is meant literally, so each character special to a regular expression gets a
  // backslash: "client.Connect()" becomes "client\.Connect\(\)". The backslash itself is in the
  // set too.
  std::string quoted;
  for (char c : message) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) quoted += '\\';
    quoted += c;
  }
  // MatchesRegex has to match the whole string, so output before the stamp or a second line after
  // the message fails the test. The time itself is not compared.
  return "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + quoted + "\n";
}

// play ended with exit status 1 after one fatal line and printed nothing.
void expectFatalAlone(const Outcome& o, const std::string& message) {
  EXPECT_EQ(o.status, 1);
  // Empty output also shows that play never announced a connection.
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, MatchesRegex(fatalLine(message)));
}

// Whole standard output for the answers the server gives.
struct OutputCase {
  const char* name;
  // The bytes sent in answer to the first request, GetMetric; listReply answers the second.
  std::string metricReply;
  std::string listReply;
  // The value of TZ for the child, in POSIX form.
  std::string tz;
  std::string out;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name where it
// would otherwise dump the bytes of the struct. The other PrintTo functions here serve the same
// end.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class PlayOutputTest : public PlayTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(PlayOutputTest, PrintsDescriptionAndTail) {
  ScriptedServer s(GetParam().metricReply, GetParam().listReply);
  // Written only now because the port is not known until the server has started.
  WriteConfig("requests.ini", ConfigFor(s.server()));
  Outcome o = Play({}, GetParam().tz);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, GetParam().out);
}

// The description most tests use: metric 10001, cumulative, 2 fractional digits. The digit count
// matters to the expected lines, where 1234567.891 is printed as 1234567.89.
const std::string cumulative2 = standin::MetricFrame({10001, MetricTypeCumulative, 2});
// Each entry starts with the time in seconds since 1970 and the value; 1700000000 is 2023-11-14
// 22:13:20 UTC. The third number does not show in the output, as threeLines has no trace of it.
const std::vector<CumulativeMeasure> threeMeasures = {
    {1700000000, 1.5, 1}, {1700000060, -3.25, 2}, {1700000120, 1234567.891, 3}};
const std::string threeLines =
    "  0: 2023-11-14 22:13:20 => 1.50\n"
    "  1: 2023-11-14 22:14:20 => -3.25\n"
    "  2: 2023-11-14 22:15:20 => 1234567.89\n";

const double inf = std::numeric_limits<double>::infinity();

// In a POSIX zone the sign counts westward, so "XYZ-3" is three hours ahead of UTC: 22:13:20
// becomes 01:13:20 on the next day. MetricTypeUnknown answers with metric 77 although play asks
// for 10001, and the identifier printed is the one from the answer. MetricNotFound is no failure:
// play reports it and still lists the measures. In NonFiniteValues, 4294967295 is the largest
// 32-bit time, which must not turn negative, and -0.004 rounds to zero but keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Play, PlayOutputTest,
    ::testing::Values(
        OutputCase{"ThreeMeasures", cumulative2, chunkFrames(threeMeasures), "UTC",
                   connected + descriptionLine("10001", "cumulative", "2") + listHeader + threeLines},
        OutputCase{"LocalTimeZone", cumulative2, chunkFrames(threeMeasures), "XYZ-3",
                   connected + descriptionLine("10001", "cumulative", "2") + listHeader +
                       "  0: 2023-11-15 01:13:20 => 1.50\n"
                       "  1: 2023-11-15 01:14:20 => -3.25\n"
                       "  2: 2023-11-15 01:15:20 => 1234567.89\n"},
        OutputCase{"EmptyList", standin::MetricFrame({10001, MetricTypeInstant, 0}),
                   standin::EndFrame(), "UTC",
                   connected + descriptionLine("10001", "instant", "0") + listHeader},
        OutputCase{"MetricTypeZero", standin::MetricFrame({10001, 0, 255}), standin::EndFrame(),
                   "UTC", connected + descriptionLine("10001", "", "255") + listHeader},
        OutputCase{"MetricTypeUnknown", standin::MetricFrame({77, 7, 200}), standin::EndFrame(),
                   "UTC", connected + descriptionLine("77", "unknown(7)", "200") + listHeader},
        OutputCase{
            "MetricNotFound", standin::ErrorFrame(proto::ErrNoMetric), chunkFrames(threeMeasures), "UTC",
            connected + "\n\tGetMetric:\n\t  metric 10001 not found\n\t" + listHeader + threeLines},
        OutputCase{
            "NonFiniteValues", cumulative2,
            chunkFrames({{0, std::nan(""), 0}, {4294967295u, inf, 0}, {86399, -inf, 0}, {1, -0.004, 0}}),
            "UTC",
            connected + descriptionLine("10001", "cumulative", "2") + listHeader +
                "  0: 1970-01-01 00:00:00 => NaN\n"
                "  1: 2106-02-07 06:28:15 => +Inf\n"
                "  2: 1970-01-01 23:59:59 => -Inf\n"
                "  3: 1970-01-01 00:00:01 => -0.00\n"},
        OutputCase{"EpochInLocalTime", cumulative2, chunkFrames({{0, 0, 0}, {4294967295u, 0.5, 0}}),
                   "XYZ-3",
                   connected + descriptionLine("10001", "cumulative", "2") + listHeader +
                       "  0: 1970-01-01 03:00:00 => 0.00\n"
                       "  1: 2106-02-07 09:28:15 => 0.50\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// n measures a minute apart from 2023-11-14 22:00:20 UTC, valued i + 0.25, in chunks of 7.
std::string manyMeasures(int n) {
  std::vector<CumulativeMeasure> all;
  for (int i = 0; i < n; ++i) {
    // Going back 780 s, or 13 minutes, from 22:13:20 gives 22:00:20, so measure i falls in minute
    // i of that hour. manyLines relies on this, which limits n to 60.
    all.push_back({1700000000 - 780 + 60 * static_cast<std::uint32_t>(i), i + 0.25, 0});
  }
  std::string bytes;
  // Chunks of 7 do not line up with the 15 lines printed. With 40 measures there are five full
  // chunks and one of 5, and the tail from 25 begins inside the chunk of 21 to 27, so play has to
  // gather it across chunks.
  for (std::size_t at = 0; at < all.size(); at += 7) {
    bytes +=
        standin::ChunkFrame(std::span(all).subspan(at, std::min<std::size_t>(7, all.size() - at)));
  }
  return bytes + standin::EndFrame();
}

// The lines for measures first..n-1 of manyMeasures, numbered by list position.
std::string manyLines(int first, int n) {
  std::string out;
  for (int i = first; i < n; ++i) {
    // The index serves three times: as list position, as minute and as whole part of the value.
    // The fraction .25 is exact in binary and fits 2 digits, so no rounding is involved.
    out += fmt::format("  {}: 2023-11-14 22:{:02}:20 => {}.25\n", i, i, i);
  }
  return out;
}

class PlayTailTest : public PlayTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(PlayTailTest, PrintsLastFifteenNumberedByPosition) {
  // first is n - 15, but not below 0: 40 gives 25, and 16 gives 1, the smallest list that loses a
  // line. With 15 or fewer the list is printed whole, from 0.
  auto [n, first] = GetParam();
  ScriptedServer s(cumulative2, manyMeasures(n));
  WriteConfig("requests.ini", ConfigFor(s.server()));
  Outcome o = Play({});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            connected + descriptionLine("10001", "cumulative", "2") + listHeader + manyLines(first, n));
}

// (measures, first line printed)
INSTANTIATE_TEST_SUITE_P(Play, PlayTailTest,
                         ::testing::Values(std::pair{40, 25}, std::pair{16, 1}, std::pair{15, 0},
                                           std::pair{3, 0}, std::pair{1, 0}));

// The name in the usage line is the one that UsageOnStandardError passes as argv[0], path
// included; the two must be changed together.
const std::string usage =
    "Halvik project. Example requests. Version: 1.0\n"
    "\nrequests.ini example:\n\ndatabaseAddr    = :12345\n\n"
    "Usage:\n\tsome/dir/play-as-named -c path/to/config.ini\n\n"
    "  -c string\n"
    "    \tpath to *.ini config file (default \"requests.ini\")\n";

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  // 0 when help was asked for, 2 when the command line is wrong.
  int status;
  std::string err;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class PlayCommandLineTest : public PlayTest,
                            public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(PlayCommandLineTest, UsageOnStandardError) {
  // No configuration is written here. A run that got past its command line would end with a fatal
  // line about requests.ini instead of the usage text.
  Outcome o = Play(GetParam().args, "UTC", "some/dir/play-as-named");
  EXPECT_EQ(o.status, GetParam().status);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, GetParam().err);
}

// HelpBeforeConfig shows that -h takes effect even when a well-formed -c follows. For a wrong
// command line, one line with the reason comes before the same usage text.
INSTANTIATE_TEST_SUITE_P(
    Play, PlayCommandLineTest,
    ::testing::Values(
        CommandLineCase{"H", {"-h"}, 0, usage}, CommandLineCase{"Help", {"-help"}, 0, usage},
        CommandLineCase{"HelpBeforeConfig", {"-h", "-c", "x.ini"}, 0, usage},
        CommandLineCase{"UndefinedFlag", {"-x"}, 2, "flag provided but not defined: -x\n" + usage},
        CommandLineCase{"MissingValue", {"-c"}, 2, "flag needs an argument: -c\n" + usage}),
    [](const auto& info) { return std::string(info.param.name); });

// The ways to name the configuration file; play must reach the server by each.
class PlayConfigFlagTest : public PlayTest,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(PlayConfigFlagTest, ReadsNamedConfig) {
  ScriptedServer s(cumulative2, chunkFrames(threeMeasures));
  // The path given to -c is relative to the child's working directory, which is where WriteConfig
  // puts the file.
  WriteConfig("conf/other.ini", ConfigFor(s.server()));
  WriteConfig("requests.ini", "databaseAddr = 127.0.0.1:1\n");  // must not be read
  Outcome o = Play(GetParam());
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, connected + descriptionLine("10001", "cumulative", "2") + listHeader + threeLines);
}

// One dash or two, and the value after "=" or as the next argument, all mean the same. In the last
// case "ignored" ends the flags, so the "-x" after it is not parsed; on its own it would end play
// with status 2.
INSTANTIATE_TEST_SUITE_P(Play, PlayConfigFlagTest,
                         ::testing::Values(std::vector<std::string>{"-c", "conf/other.ini"},
                                           std::vector<std::string>{"-c=conf/other.ini"},
                                           std::vector<std::string>{"--c", "conf/other.ini"},
                                           std::vector<std::string>{"--c=conf/other.ini"},
                                           std::vector<std::string>{"-c", "conf/other.ini",
                                                                    "ignored", "-x"}));

TEST_F(PlayTest, UsageExampleAddressMeansLocalMachine) {
  ScriptedServer s(cumulative2, chunkFrames(threeMeasures));
  WriteConfig("requests.ini", "databaseAddr    = :" + std::to_string(s.server().Port()) + "\n");
  Outcome o = Play({});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, connected + descriptionLine("10001", "cumulative", "2") + listHeader + threeLines);
}

// Configuration and connection failures: a fatal line alone, nothing on stdout.
TEST_F(PlayTest, NoConfigInWorkingDirectory) {
  Outcome o = Play({});
  expectFatalAlone(o, "ini: open requests.ini: no such file or directory");
}

TEST_F(PlayTest, ConfigIsDirectory) {
  // A directory can be opened but not read, hence "read" in the message where a missing file gives
  // "open".
  fs::create_directory(work() / "dir.ini");
  Outcome o = Play({"-c", "dir.ini"});
  expectFatalAlone(o, "ini: read dir.ini: is a directory");
}

TEST_F(PlayTest, MalformedConfig) {
  WriteConfig("requests.ini", "; comment\n[unclosed\ndatabaseAddr = :1\n");
  Outcome o = Play({});
  expectFatalAlone(o, "ini: requests.ini: syntax error on line 2");
}

// The setting at the end of an over-long comment line is never read, so
// play does not reach the server it names.
TEST_F(PlayTest, LongCommentLineHidingAnAddress) {
  ScriptedServer s(cumulative2, chunkFrames(threeMeasures));
  const std::string setting = "databaseAddr = " + s.server().Address();
  WriteConfig("requests.ini", ";" + std::string(199 - setting.size(), ' ') + setting + "\n");
  Outcome o = Play({});
  expectFatalAlone(o, "ini: requests.ini: line 1 is longer than 198 bytes");
}

// A file that never ends: play stops one byte past 1 MiB and refuses it,
// instead of reading until memory runs out.
TEST_F(PlayTest, EndlessConfigIsRefusedInBoundedMemory) {
  Outcome o = platform::testkit::RunChildInMemory(
      CommandFor(PLAY_BIN, {"play", "-c", "/dev/zero"}, {"TZ=UTC"}), 256 * 1024);
  expectFatalAlone(o, "ini: /dev/zero: larger than 1 MiB");
}

TEST_F(PlayTest, ConfigWithoutAddress) {
  // Neither line counts as the address: the first has another key, the second stands inside a
  // section. Connect is then called with an empty address, which is why the parentheses in the
  // message are empty.
  WriteConfig("requests.ini", "otherKey = 127.0.0.1:1\n[section]\ndatabaseAddr = 127.0.0.1:1\n");
  Outcome o = Play({});
  expectFatalAlone(o, "client.Connect(): dial tcp: missing address");
}

// The INI dialect as the README and the manual page tell it: each text,
// with ADDR and PORT standing for the server's, reaches the server or not.
struct DialectCase {
  const char* name;
  std::string text;
  std::string fatal;  // empty: play reaches the server and prints its answers
};

void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.name; }

class PlayDialectTest : public PlayTest, public ::testing::WithParamInterface<DialectCase> {};

TEST_P(PlayDialectTest, ReadsTheKeyAsDocumented) {
  ScriptedServer s(cumulative2, chunkFrames(threeMeasures));
  auto fill = [&s](std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"ADDR", s.server().Address()},
                                   {"PORT", std::to_string(s.server().Port())}}) {
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    }
    return text;
  };
  WriteConfig("requests.ini", fill(GetParam().text));
  Outcome o = Play({});
  if (!GetParam().fatal.empty()) return expectFatalAlone(o, fill(GetParam().fatal));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, connected + descriptionLine("10001", "cumulative", "2") + listHeader + threeLines);
}

INSTANTIATE_TEST_SUITE_P(
    Play, PlayDialectTest,
    ::testing::Values(
        DialectCase{"ColonSeparates", "databaseAddr: ADDR\n", ""},
        DialectCase{"Comments", "; a comment\n# another\ndatabaseAddr = ADDR ; the server\n", ""},
        DialectCase{"LaterLineCounts", "databaseAddr = 127.0.0.1:1\ndatabaseAddr = ADDR\n", ""},
        DialectCase{"KeyBeforeAnySection", "databaseAddr = ADDR\n[other]\ndatabaseAddr = 127.0.0.1:1\n",
                    ""},
        DialectCase{"KeyIsCaseSensitive", "DatabaseAddr = ADDR\n",
                    "client.Connect(): dial tcp: missing address"},
        DialectCase{"BlankBeforeColonPortIsTheValue", "databaseAddr :PORT\n",
                    "client.Connect(PORT): dial tcp PORT: address PORT: missing port in address"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayTest, ConnectionRefused) {
  // Bound and not listening for the whole test, so that no server started
  // meanwhile can take the port.
  const platform::net::testkit::LoopbackSocket port;
  ASSERT_FALSE(HasFailure());
  const std::string address = port.Address();
  WriteConfig("requests.ini", "databaseAddr = " + address + "\n");
  Outcome o = Play({});
  expectFatalAlone(
      o, "client.Connect(" + address + "): dial tcp " + address + ": connect: connection refused");
}

// A port is decimal digits alone, 1 to 65535: play dials none of these (a
// number past the range would otherwise wrap, 99610 to 34074).
class PlayPortTest : public PlayTest,
                     public ::testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(PlayPortTest, RefusedBeforeDialling) {
  // why is the text after the address, which appears twice in the message: once as the argument of
  // Connect and once as the target dialled.
  const auto& [address, why] = GetParam();
  WriteConfig("requests.ini", "databaseAddr = " + address + "\n");
  Outcome o = Play({});
  expectFatalAlone(o, "client.Connect(" + address + "): dial tcp " + address + ": " + why);
}

// The quoted port shows that a sign or a space inside the value reaches the check unchanged and is
// refused there. A lone ":" has no port to quote and gets a message of its own, which names the
// whole address.
INSTANTIATE_TEST_SUITE_P(
    Play, PlayPortTest,
    ::testing::Values(std::pair{":+99610", R"(invalid port "+99610": not a decimal number)"},
                      std::pair{": 99610", R"(invalid port " 99610": not a decimal number)"},
                      std::pair{"127.0.0.1:99610",
                                R"(invalid port "99610": out of range 1 to 65535)"},
                      std::pair{":0", R"(invalid port "0": out of range 1 to 65535)"},
                      std::pair{":http", R"(invalid port "http": not a decimal number)"},
                      std::pair{":", "address :: missing port in address"}));

// Request failures: a fatal line after what was printed so far.
struct RequestFailure {
  const char* name;
  std::string metricReply;
  std::optional<std::string> listReply;  // none: the first answer fails
  // What was printed before the failure: the connection line alone when GetMetric fails, the
  // description as well when the list request does.
  std::string out;
  // The text after the time stamp, written plainly; fatalLine does the escaping.
  std::string message;
};

void PrintTo(const RequestFailure& c, std::ostream* os) { *os << c.name; }

class PlayRequestFailureTest : public PlayTest,
                               public ::testing::WithParamInterface<RequestFailure> {};

TEST_P(PlayRequestFailureTest, EndsWithFatalLine) {
  ScriptedServer s(GetParam().metricReply, GetParam().listReply);
  WriteConfig("requests.ini", ConfigFor(s.server()));
  Outcome o = Play({});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, GetParam().out);
  EXPECT_THAT(o.err, MatchesRegex(fatalLine(GetParam().message)));
}

// Built from connected, which must stay defined above it: objects at namespace scope in one file
// are initialized in order of definition.
const std::string described = connected + descriptionLine("10001", "cumulative", "2");

// The byte 0xfc is 252, a response code play does not know. Server error 10 has no name, so
// nothing follows its colon. In ListNoMetric a full chunk arrives before the error, yet neither
// the list header nor any measure is printed: play holds the list back until it is complete.
// ListClosed ends before any response code, while ListCutInMeasure announces 2 measures and sends
// two bytes, so the end of input is reported from a different place.
INSTANTIATE_TEST_SUITE_P(
    Play, PlayRequestFailureTest,
    ::testing::Values(
        RequestFailure{"GetMetricUnknownCode", "\xfc", std::nullopt, connected,
                       "conn.GetMetric: unknown reponse code 252"},
        RequestFailure{"GetMetricServerError", standin::ErrorFrame(proto::ErrWrongMetricType),
                       std::nullopt, connected, "conn.GetMetric: 3: WrongMetricType"},
        RequestFailure{"GetMetricUnnamedServerError", standin::ErrorFrame(10), std::nullopt,
                       connected, "conn.GetMetric: 10: "},
        RequestFailure{"GetMetricCutShort", cumulative2.substr(0, 4), std::nullopt, connected,
                       "conn.GetMetric: EOF"},
        RequestFailure{"ListNoMetric", cumulative2,
                       standin::ChunkFrame(threeMeasures) + standin::ErrorFrame(proto::ErrNoMetric),
                       described, "conn.ListAllCumulativeMeasures: 1: NoMetric"},
        RequestFailure{"ListClosed", cumulative2, "", described,
                       "conn.ListAllCumulativeMeasures: read response code: EOF"},
        RequestFailure{"ListCutInMeasure", cumulative2, standin::ChunkHeader(2) + "\x01\x02",
                       described, "conn.ListAllCumulativeMeasures: EOF"},
        // A stray end-of-list byte after the description would pass for an
        // empty list: the list request is refused instead, and nothing listed.
        RequestFailure{"StrayByteAfterDescription", cumulative2 + "\xfe", chunkFrames(threeMeasures),
                       described,
                       "conn.ListAllCumulativeMeasures: client: 1 unread byte before the request: "
                       "answers out of step"}),
    [](const auto& info) { return std::string(info.param.name); });

// As an answer to the list request this error is fatal, although the same error in answer to
// GetMetric is not.
const std::string noMetric = standin::ErrorFrame(proto::ErrNoMetric);
const std::string listNoMetric = "conn.ListAllCumulativeMeasures: 1: NoMetric";

// Standard descriptors closed at the start: the connection must not take
// their numbers, or what play prints and logs would go to the server. The
// server hears play's two requests and nothing else.
struct ClosedCase {
  const char* name;
  // The descriptor numbers that are closed in the child before play starts.
  std::set<int> closed;
  std::string listReply;
  int status;
  std::string out;  // when standard output is open
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class PlayClosedDescriptorsTest : public PlayTest,
                                  public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(PlayClosedDescriptorsTest, OnlyRequestsReachTheServer) {
  const ClosedCase& c = GetParam();
  // Kept open after both replies, so that the server still reads and records whatever else play
  // might send by mistake.
  ScriptedServer s(cumulative2, c.listReply, true);
  WriteConfig("requests.ini", ConfigFor(s.server()));
  platform::testkit::Command command = CommandFor(PLAY_BIN, {"play"}, {"TZ=UTC"});
  command.closed = c.closed;
  const Outcome o = platform::testkit::RunChild(command);

  EXPECT_EQ(o.status, c.status);
  // With the descriptor closed there is no output to compare; for these cases the check is what
  // the server received.
  if (!c.closed.count(1)) {
    EXPECT_EQ(o.out, c.out);
  }
  if (!c.closed.count(2)) {
    // An empty pattern matches only empty output, so a successful run must log nothing.
    EXPECT_THAT(o.err, MatchesRegex(c.status == 0 ? "" : fatalLine(listNoMetric)));
  }
  // play may exit before the server has read everything sent to it, so the requests are compared
  // only after this wait.
  ASSERT_TRUE(s.server().WaitServed(1, std::chrono::seconds(30)));
  const std::vector<std::pair<int, std::uint32_t>> requests{
      {proto::TypeGetMetric, 10001}, {proto::TypeListAllCumulativeMeasures, 10001}};
  EXPECT_EQ(s.Requests(), requests);
}

// A new descriptor takes the lowest free number, so with 0, 1 and 2 closed an unguarded socket
// would become standard input, and with only 1 closed it would become standard output. Stdout uses
// a run that succeeds, because that is what prints the most; the others need a failure to have
// something to log.
INSTANTIATE_TEST_SUITE_P(
    Play, PlayClosedDescriptorsTest,
    ::testing::Values(ClosedCase{"Stdout", {1}, chunkFrames(threeMeasures), 0, ""},
                      // The list request fails: a fatal line for standard error.
                      ClosedCase{"Stderr", {2}, noMetric, 1, described},
                      ClosedCase{"All", {0, 1, 2}, noMetric, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlayTest, AgainstStandinProgram) {
  platform::testkit::Command standinCommand = CommandFor(STANDIN_BIN, {"vantor-standin"}, {"TZ=UTC"});
  // A file of its own, since play's standard error is caught under the same root and has to be
  // empty.
  standinCommand.err = root() / "standin-stderr";
  // The program picks its port and announces it on standard output, so the test has to read that
  // line while the program runs.
  standinCommand.pipeOut = true;
  Child standin(standinCommand);
  ASSERT_TRUE(standin.Started());
  const std::string line = standin.ReadLine();
  // Checked before the line is cut: "listening on " is 13 characters, and substr(13) below leaves
  // the address alone.
  ASSERT_THAT(line, MatchesRegex("listening on 127\\.0\\.0\\.1:[0-9]+"))
      << platform::testkit::ReadFile(standinCommand.err);
  WriteConfig("requests.ini", "databaseAddr = " + line.substr(13) + "\n");

  Outcome o = Play({});
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  // Its defaults: metric 10001, cumulative, 2 digits, 1000 measures one a
  // minute from 2023-11-14 22:13:20 UTC; the in-process generator gives the values.
  auto measures = standin::GeneratedHandler({}).Measures(10001);
  // Stops the test here if the count differs, since the loop below indexes up to 999.
  ASSERT_EQ(measures.size(), 1000u);
  std::string lines;
  // The last 15 of 1000 are 985 to 999. Measure 985 comes 985 minutes, or 16 h 25 min, after
  // 22:13:20, which is 14:38:20 on the next day; the last falls at 14:52:20, so the hour stays the
  // same throughout.
  for (int i = 985; i < 1000; ++i) {
    lines += fmt::format("  {}: 2023-11-15 14:{:02}:20 => {:.2f}\n", i, 38 + i - 985,
                         measures[static_cast<std::size_t>(i)].Value);
  }
  EXPECT_EQ(o.out, connected + descriptionLine("10001", "cumulative", "2") + listHeader + lines);

  standin.Signal(SIGTERM);
  EXPECT_EQ(standin.Wait(std::chrono::seconds(30)), 0)
      << platform::testkit::ReadFile(standinCommand.err);
}

}  // namespace
