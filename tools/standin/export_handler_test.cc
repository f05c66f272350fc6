// The stand-in serving an export: a small export made in a scratch folder,
// a real server over it, and the exact bytes of its answers on a socket.

#include "tools/standin/export_handler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tools/standin/server.h"
#include "platform/testkit/scratch_dir.h"

namespace standin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One record of a series file; seriesBytes gives its layout on disk.
struct Record {
  std::uint32_t time;
  double value;
};

// Gives the low bytes of bits, least significant first: little(0x0102, 2) is 02 then 01. Shifting,
// rather than copying memory, gives the same bytes on a host of either byte order, and keeps the
// expected answers independent of the encoder under test.
std::string little(std::uint64_t bits, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
  return out;
}
std::string u32(std::uint32_t v) { return little(v, 4); }
// The bit pattern is taken unchanged, so values such as 1e300 are compared exactly, with no
// rounding through text.
std::string f64(double v) { return little(std::bit_cast<std::uint64_t>(v), 8); }

// Lays records end to end with no header: 4 bytes of time and 8 of value, 12 each. Writing the
// fields one by one keeps the struct's padding out of the file.
std::string seriesBytes(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) out += u32(r.time) + f64(r.value);
  return out;
}

// The frames as the client reads them, spelled out byte by byte.
std::string described(std::uint32_t id, std::uint8_t type, std::uint8_t digits) {
  // The tags here and in the next two functions are literals, not proto constants, so a changed
  // constant makes the tests fail.
  std::string out(1, '\xfb');
  out += u32(id);
  out += static_cast<char>(type);
  out += static_cast<char>(digits);
  return out;
}
std::string refused(std::uint16_t code) {
  std::string out(1, '\xfd');
  out += little(code, 2);
  return out;
}
// A chunk per group of records; each measure's Total is its value.
std::string listed(const std::vector<std::vector<Record>>& chunks) {
  std::string out;
  for (const auto& chunk : chunks) {
    out += '\xff';
    // The count is of measures, not bytes; each measure then takes 4 + 8 + 8 = 20 bytes. With no
    // chunks the loop is skipped and the answer is the end byte alone.
    out += u32(static_cast<std::uint32_t>(chunk.size()));
    for (const Record& r : chunk) out += u32(r.time) + f64(r.value) + f64(r.value);
  }
  out += '\xfe';
  return out;
}

// One request, which Exchange sends as 5 bytes: the type, then the identifier in little-endian
// order.
struct Ask {
  std::uint8_t type;
  std::uint32_t id;
};
Ask askMetric(std::uint32_t id) { return {proto::TypeGetMetric, id}; }
Ask askList(std::uint32_t id) { return {proto::TypeListAllCumulativeMeasures, id}; }

// Standard error caught in a file while the object lives.
class CaughtStderr {
 public:
  CaughtStderr() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  // Release comes first, so standard error is restored even when a failed ASSERT leaves the test
  // early.
  ~CaughtStderr() {
    Release();
    std::fclose(file_);
  }
  // Restores standard error and gives what was written to it.
  std::string Release() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      // Marks standard error as restored, so a second call, such as the destructor's, only reads
      // the text again.
      saved_ = -1;
    }
    std::string text;
    char buf[4096];
    // Reads from an explicit offset because the file's own position stands after the last text
    // written; a plain read would start there and find nothing.
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(::fileno(file_), buf, sizeof buf, at);
      if (n <= 0) return text;
      text.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  std::FILE* file_;
  int saved_;
};

class ExportHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty dir_ the folders below would be made in the working directory.
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "cumulative");
    fs::create_directories(dir_ / "instant");
  }
  void TearDown() override {
    // The server goes first: its destructor joins the threads that call the handler, which must
    // still exist until then.
    server_.reset();
    handler_.reset();
  }

  void Write(const std::string& relPath, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a server is asked for it. The folder must already exist.
    std::ofstream(dir_ / relPath, std::ios::binary) << bytes;
  }
  std::string Path(const std::string& relPath) const { return (dir_ / relPath).string(); }

  // Indexes the export and serves it.
  void Serve(std::uint64_t chunk) {
    // A failed ASSERT returns from Serve only, so tests wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    auto [handler, err] = ExportHandler::Open(dir_.string(), chunk);
    ASSERT_FALSE(err) << err.Text();
    handler_ = std::move(handler);
    // The server keeps a reference to the handler, so handler_ is filled before Start. Port 0 lets
    // the system choose a free port, which Exchange reads back.
    auto [server, serr] = Start("127.0.0.1:0", *handler_);
    ASSERT_FALSE(serr) << serr.Text();
    server_ = std::move(server);
  }

  // Sends the requests on one connection, closes its sending side and
  // gives every byte that comes back before the server closes.
  std::string Exchange(const std::vector<Ask>& asks) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    // Bounds each wait to 30 seconds: if the server never closes, recv fails and the comparison
    // reports the bytes so far, where the test would otherwise hang.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(server_->Port()));
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string request;
    for (const Ask& a : asks) {
      request += static_cast<char>(a.type);
      request += u32(a.id);
    }
    // MSG_NOSIGNAL turns a connection already closed by the server into a failed expectation
    // instead of a SIGPIPE that ends the test program.
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ::shutdown(fd, SHUT_WR);
    std::string got;
    char buf[4096];
    // The shutdown above makes the server's next read of a request type fail after the last
    // answer, so it closes and recv gives 0. Without it each side would wait for the other.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
  }

  // Declared before dir_, which is initialized from it. Members are destroyed in reverse, so the
  // server and handler are gone before the scratch folder object.
  platform::testkit::ScratchDir scratch_{"export_handler_test"};
  fs::path dir_ = scratch_.path();
  std::unique_ptr<ExportHandler> handler_;
  std::unique_ptr<Server> server_;
};

// Covers zero, a fraction, a negative, a very large value and the largest 32-bit time. Five
// records also leave a short last chunk when the chunk size is 2.
const std::vector<Record> five = {{1700000000, 0},
                                  {1700000060, 12.5},
                                  {1700000120, -1},
                                  {1700000180, 1e300},
                                  {std::numeric_limits<std::uint32_t>::max(), 13.25}};

// Takes identifier and digit count to their largest values, 4294967295 and 255. An empty file is
// enough there, as a description needs only the name. All five requests share a connection, so the
// answers must keep their order and a refusal must not end it.
TEST_F(ExportHandlerTest, DescribesEachMetricByItsFolderAndName) {
  Write("cumulative/10001.2", seriesBytes(five));
  Write("cumulative/4294967295.255", "");
  Write("instant/7.0", seriesBytes(five));
  ASSERT_NO_FATAL_FAILURE(Serve(2));
  EXPECT_EQ(Exchange({askMetric(10001), askMetric(4294967295), askMetric(7), askMetric(10003),
                      askMetric(0)}),
            described(10001, MetricTypeCumulative, 2) +
                described(4294967295, MetricTypeCumulative, 255) +
                described(7, MetricTypeInstant, 0) + refused(proto::ErrNoMetric) +
                refused(proto::ErrNoMetric));
}

TEST_F(ExportHandlerTest, ListsACumulativeSeriesInChunksAndRefusesTheOthers) {
  // Exactly two chunks of 2, the case where an extra empty chunk could slip in before the end
  // byte.
  const std::vector<Record> four(five.begin(), five.begin() + 4);
  Write("cumulative/10001.2", seriesBytes(five));
  Write("cumulative/10002.1", "");
  Write("cumulative/10004.3", seriesBytes(four));
  Write("instant/7.0", seriesBytes(five));
  ASSERT_NO_FATAL_FAILURE(Serve(2));
  struct Case {
    std::uint32_t id;
    std::string answer;
  };
  const Case cases[] = {
      {10001, listed({{five[0], five[1]}, {five[2], five[3]}, {five[4]}})},
      {10002, listed({})},
      // No empty chunk after the last whole one.
      {10004, listed({{four[0], four[1]}, {four[2], four[3]}})},
      {7, refused(proto::ErrWrongMetricType)},
      {10003, refused(proto::ErrNoMetric)},
  };
  // Each case has its own connection, so one wrong answer cannot shift the bytes of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(Exchange({askList(c.id)}), c.answer);
  }
  // Requests of kinds it does not serve, and play's two on one connection.
  EXPECT_EQ(Exchange({{proto::TypeListAllInstantMeasures, 7}, {proto::TypeAddMetric, 10001}}),
            refused(proto::ErrUnexpected) + refused(proto::ErrUnexpected));
  EXPECT_EQ(
      Exchange({askMetric(10004), askList(10004)}),
      described(10004, MetricTypeCumulative, 3) + listed({{four[0], four[1]}, {four[2], four[3]}}));
}

// Files are read at each request: a series replaced since the start is sent
// as it now is, and one that cannot be read whole gets a server error,
// logged with its reason, in place of any measure.
TEST_F(ExportHandlerTest, ReadsEachFileWhenAskedAndRefusesOneItCannotReadWhole) {
  Write("cumulative/10001.2", seriesBytes(five));
  // Five whole records make 60 bytes and the tail brings the file to 65, so 65 % 12 = 5 bytes are
  // left over, the number the log entry must give.
  Write("cumulative/10006.2", seriesBytes(five) + std::string(5, '\x01'));
  Write("cumulative/10007.2", seriesBytes(five));
  // A folder with a series file's name is indexed like one, since its name fits; it is refused
  // only when its records are asked for.
  fs::create_directory(dir_ / "cumulative/10008.2");
  ASSERT_NO_FATAL_FAILURE(Serve(100));
  // Done after Serve, so the index still holds 10007 and the failure comes at the request.
  fs::remove(dir_ / "cumulative/10007.2");
  // The new file is written under another name and renamed over the old one, so the path never
  // holds a half-written series.
  Write("cumulative/10001.2.new", seriesBytes({five[4]}));
  fs::rename(dir_ / "cumulative/10001.2.new", dir_ / "cumulative/10001.2");

  CaughtStderr log;
  EXPECT_EQ(Exchange({askList(10001)}), listed({{five[4]}}));
  struct Case {
    std::uint32_t id;
    std::string entry;
  };
  const Case cases[] = {
      {10006, "vantor-standin: metric 10006: " + Path("cumulative/10006.2") +
                  " ends in a torn record of 5 bytes\n"},
      {10007, "vantor-standin: metric 10007: "},
      {10008, "vantor-standin: metric 10008: read " + Path("cumulative/10008.2") +
                  ": not a regular file\n"},
  };
  std::vector<std::string> answers;
  // A list request, then a description on the same connection: the refused list must leave the
  // metric known and its digits unchanged.
  for (const Case& c : cases) answers.push_back(Exchange({askList(c.id), askMetric(c.id)}));
  const std::string entries = log.Release();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].id);
    // The connection stays usable after the refusal.
    EXPECT_EQ(answers[i],
              refused(proto::ErrUnexpected) + described(cases[i].id, MetricTypeCumulative, 2));
    EXPECT_THAT(entries, HasSubstr(cases[i].entry));
  }
  // The 10007 entry above stops before the reason; here only the path is required, which leaves
  // the wording around it open.
  EXPECT_THAT(entries, HasSubstr(Path("cumulative/10007.2")));
}

TEST_F(ExportHandlerTest, PassesOverNamesThatAreNoSeriesFiles) {
  Write("cumulative/10001.2", seriesBytes(five));
  // A temporary file, a name without digits, a leading zero, a digit count above 255 and plain
  // text. Were 010001.2 or 10001.256 read as metric 10001, Open would fail for a metric with two
  // files.
  for (const char* name : {".10001.2.1a2b3c.tmp", "10001", "010001.2", "10001.256", "notes.txt"}) {
    Write(std::string("cumulative/") + name, seriesBytes(five));
  }
  // Set up before Serve, because the names are logged while Open indexes the folders.
  CaughtStderr log;
  ASSERT_NO_FATAL_FAILURE(Serve(100));
  const std::string entries = log.Release();
  EXPECT_EQ(Exchange({askMetric(10001), askMetric(1)}),
            described(10001, MetricTypeCumulative, 2) + refused(proto::ErrNoMetric));
  EXPECT_THAT(entries, HasSubstr("vantor-standin: " + Path("cumulative/.10001.2.1a2b3c.tmp") +
                                 ": not a series file name, passed over\n"));
  EXPECT_THAT(entries, HasSubstr(Path("cumulative/notes.txt")));
}

TEST_F(ExportHandlerTest, RefusesAnExportItCannotIndexWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string error;  // with DIR for the folder
  };
  const Case cases[] = {
      {"both kinds", {"cumulative/5.2", "instant/5.1"}, "metric 5 has two series files: "},
      {"two digit counts", {"instant/5.2", "instant/5.3"}, "metric 5 has two series files: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty files do, as the clash is found from the names alone.
    for (const std::string& f : c.files) Write(f, "");
    auto [handler, err] = ExportHandler::Open(dir_.string(), 100);
    EXPECT_EQ(handler, nullptr);
    EXPECT_THAT(err.Text(), HasSubstr(c.error));
    for (const std::string& f : c.files) {
      EXPECT_THAT(err.Text(), HasSubstr(Path(f)));
      // Clears the folders for the next case: a leftover instant/5.1 would clash with the files of
      // the second one.
      fs::remove(dir_ / f);
    }
  }
  // Both folders are empty by now, so the missing one is the only possible cause of the error.
  fs::remove(dir_ / "instant");
  auto [handler, err] = ExportHandler::Open(dir_.string(), 100);
  EXPECT_EQ(handler, nullptr);
  EXPECT_EQ(err.Text(), "list " + Path("instant") + ": no such file or directory");
}

}  // namespace
}  // namespace standin
