#include "client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/stream.h"
#include "platform/net/listener.h"
#include "tools/standin/frames.h"
#include "tools/standin/handlers.h"
#include "tools/standin/server.h"
#include "tools/standin/testkit/handler_stream.h"

namespace proto {

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of the
// type. expectSameList reaches it through PrintToString.
void PrintTo(const CumulativeMeasure& m, std::ostream* os) {
  *os << "{" << m.Timestamp << ", " << m.Value << ", " << m.Total << "}";
}

}  // namespace proto

namespace client {
namespace {

using namespace std::string_literals;

using platform::io::ErrEndOfStream;
using proto::CumulativeMeasure;
using standin::Reply;

// Bit for bit, so NaN payloads and signed zeros count.
bool sameMeasure(const CumulativeMeasure& a, const CumulativeMeasure& b) {
  // Plain == on the doubles would make a NaN differ from itself and -0.0 equal 0.0; the timestamp
  // is an integer and needs no cast.
  return a.Timestamp == b.Timestamp &&
         std::bit_cast<std::uint64_t>(a.Value) == std::bit_cast<std::uint64_t>(b.Value) &&
         std::bit_cast<std::uint64_t>(a.Total) == std::bit_cast<std::uint64_t>(b.Total);
}

// Reports each differing measure with its index and goes on, so one run shows all the differences.
void expectSameList(const std::vector<CumulativeMeasure>& got,
                    const std::vector<CumulativeMeasure>& want) {
  // A fatal assertion leaves just this helper, not the calling test. It must come first, because
  // the loop indexes want by the size of got.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(sameMeasure(got[i], want[i]))
        << "measure " << i << ": " << ::testing::PrintToString(got[i]) << " want "
        << ::testing::PrintToString(want[i]);
  }
}

// The end of the stream is a fixed value, so "EOF" is checked by identity;
// every other expected error by its exact text.
void expectError(const platform::Error& err, const std::string& want) {
  // Only the bare text "EOF" selects the identity check. "read response code: EOF" is a composed
  // error and is compared as text.
  if (want == "EOF") {
    EXPECT_TRUE(err == ErrEndOfStream) << "got: " << err.Text();
  } else {
    EXPECT_EQ(err.Text(), want);
  }
}

// A client over an in-memory stream to a handler that answers the n-th
// request with the n-th reply.
class Scripted {
 public:
  explicit Scripted(std::vector<Reply> replies) : handler_(std::move(replies)) {
    auto stream = std::make_unique<standin::testkit::HandlerStream>(handler_);
    stream_ = stream.get();
    conn_ = std::make_unique<Connection>(std::move(stream));
  }
  // Answers one request with bytes, then closes the connection.
  explicit Scripted(std::string bytes) : Scripted(std::vector<Reply>{{std::move(bytes), true}}) {}

  Connection& conn() { return *conn_; }
  std::vector<standin::Request> Requests() const { return handler_.Requests(); }
  // Every byte the client sent.
  const std::string& Received() const { return stream_->Received(); }

 private:
  standin::ScriptedHandler handler_;         // outlives the stream
  standin::testkit::HandlerStream* stream_;  // owned by conn_
  std::unique_ptr<Connection> conn_;
};

// The same over a loopback connection to a stand-in server, where the
// socket itself is what a test is about.
class ScriptedOverTcp {
 public:
  explicit ScriptedOverTcp(std::vector<Reply> replies) : handler_(std::move(replies)) {
    auto [server, err] = standin::Start("127.0.0.1:0", handler_);
    EXPECT_FALSE(err) << err.Text();
    server_ = std::move(server);
    if (!server_) return;
    auto [conn, connErr] = Connect(server_->Address());
    EXPECT_FALSE(connErr) << connErr.Text();
    conn_ = std::move(conn);
  }

  Connection& conn() { return *conn_; }
  const standin::Server& server() const { return *server_; }
  // The requests the server has seen, in the order they came, for checking what the client really
  // sent.
  std::vector<standin::Request> Requests() const { return handler_.Requests(); }

 private:
  standin::ScriptedHandler handler_;  // outlives the server
  std::unique_ptr<standin::Server> server_;
  std::unique_ptr<Connection> conn_;
};

// A chunk is 0xff, a four-byte count and 20 bytes per measure, so twoMeasures makes 5 + 2 * 20 =
// 45 bytes. The unread count of 46 in the StrayBytes table depends on this size.
std::string chunkOf(std::vector<CumulativeMeasure> ms) { return standin::ChunkFrame(ms); }

// All four doubles are exact in binary, so they survive the trip unchanged and can be compared bit
// by bit.
const std::vector<CumulativeMeasure> twoMeasures = {{1700000000, 1.5, -2}, {1700000060, 2.25, 0}};

// Answers that end before they are complete, or that carry an unexpected
// code. Each is sent to each request and the connection is then closed.
struct BrokenAnswer {
  // Becomes part of the test name, so it must be unique in the table and hold only letters and
  // digits.
  const char* name;
  std::string bytes;
  // Each request accepts different codes, so the same bytes can fail in two ways: 0xfb alone is an
  // unfinished description for GetMetric ("EOF") but an unknown code 251 for the list.
  std::string getMetricErr;
  std::string listErr;
};

// Shows the case name in test output in place of the raw bytes of the struct.
void PrintTo(const BrokenAnswer& c, std::ostream* os) { *os << c.name; }

class BrokenAnswerTest : public ::testing::TestWithParam<BrokenAnswer> {};

// A description cut short must give an error and no metric, never a half-filled one.
TEST_P(BrokenAnswerTest, GetMetric) {
  Scripted s(GetParam().bytes);
  auto [metric, err] = s.conn().GetMetric(10001);
  EXPECT_FALSE(metric.has_value());
  expectError(err, GetParam().getMetricErr);
}

// Measures decoded before the failure are dropped: in SecondMeasureMissing one whole measure
// arrives, yet the list must be empty.
TEST_P(BrokenAnswerTest, ListAllCumulativeMeasures) {
  Scripted s(GetParam().bytes);
  auto [list, err] = s.conn().ListAllCumulativeMeasures(10001);
  EXPECT_TRUE(list.empty());
  expectError(err, GetParam().listErr);
}

// The identifier goes low byte first: 11 27 00 00 is 0x2711, which is 10001. The s suffix keeps
// the zero bytes, where a plain literal would end when turned into a string. Cutting after 3 bytes
// stops inside the identifier, after 5 before the type and after 6 before the digits.
const std::string metricValue = "\xfb\x11\x27\x00\x00\x01\x02"s;  // 10001, cumulative, 2 digits
// 20 bytes: a 4-byte timestamp, then value and total of 8 bytes each. The cuts below at 2, 7 and
// 19 bytes therefore end inside the timestamp, the value and the total.
const std::string oneMeasure = standin::MeasureBytes({1700000000, 1.5, -2});

// An end while reading a response code for the list, an error code or a chunk count names what was
// being read, while an end inside a description or a measure is the bare "EOF". GetMetric refuses
// 255 at the first byte, so its expected error stays the same however much of the chunk follows.
INSTANTIATE_TEST_SUITE_P(
    Client, BrokenAnswerTest,
    ::testing::Values(
        BrokenAnswer{"ClosedAfterRequest", "", "EOF", "read response code: EOF"},
        BrokenAnswer{"Code0", std::string(1, '\0'), "unknown reponse code 0",
                     "unknown reponse code 0"},
        BrokenAnswer{"Code250", "\xfa", "unknown reponse code 250", "unknown reponse code 250"},
        BrokenAnswer{"Success", "\xfc", "unknown reponse code 252", "unknown reponse code 252"},
        BrokenAnswer{"ValueCodeAlone", "\xfb", "EOF", "unknown reponse code 251"},
        BrokenAnswer{"InsideMetricID", metricValue.substr(0, 3), "EOF", "unknown reponse code 251"},
        BrokenAnswer{"BeforeMetricType", metricValue.substr(0, 5), "EOF",
                     "unknown reponse code 251"},
        BrokenAnswer{"BeforeFracDigits", metricValue.substr(0, 6), "EOF",
                     "unknown reponse code 251"},
        BrokenAnswer{"ErrorCodeMissing", "\xfd", "read error code: EOF", "read error code: EOF"},
        BrokenAnswer{"InsideErrorCode", "\xfd\x01", "read error code: EOF", "read error code: EOF"},
        BrokenAnswer{"ChunkCountMissing", "\xff", "unknown reponse code 255",
                     "read records qty: EOF"},
        BrokenAnswer{"InsideChunkCount", "\xff\x01\x00"s, "unknown reponse code 255",
                     "read records qty: EOF"},
        BrokenAnswer{"NoMeasureAfterCount", standin::ChunkHeader(1), "unknown reponse code 255",
                     "EOF"},
        BrokenAnswer{"InsideTimestamp", standin::ChunkHeader(1) + oneMeasure.substr(0, 2),
                     "unknown reponse code 255", "EOF"},
        BrokenAnswer{"InsideValue", standin::ChunkHeader(1) + oneMeasure.substr(0, 7),
                     "unknown reponse code 255", "EOF"},
        BrokenAnswer{"InsideTotal", standin::ChunkHeader(1) + oneMeasure.substr(0, 19),
                     "unknown reponse code 255", "EOF"},
        BrokenAnswer{"SecondMeasureMissing", standin::ChunkHeader(2) + oneMeasure,
                     "unknown reponse code 255", "EOF"},
        BrokenAnswer{"NoCodeAfterChunk", chunkOf(twoMeasures), "unknown reponse code 255",
                     "read response code: EOF"},
        BrokenAnswer{"UnknownCodeAfterChunk", chunkOf(twoMeasures) + "\xfb",
                     "unknown reponse code 255", "unknown reponse code 251"},
        BrokenAnswer{"InsideErrorCodeAfterChunk", chunkOf(twoMeasures) + "\xfd",
                     "unknown reponse code 255", "read error code: EOF"}),
    [](const auto& info) { return std::string(info.param.name); });

// 254 alone is a complete, empty list, but no answer to a description request.
TEST(ClientRequests, EndOfValueAlone) {
  Scripted get("\xfe");
  auto [metric, getErr] = get.conn().GetMetric(10001);
  EXPECT_FALSE(metric.has_value());
  EXPECT_EQ(getErr.Text(), "unknown reponse code 254");

  // The first connection is closed after its one reply, so the list request needs a connection of
  // its own.
  Scripted list("\xfe");
  auto [measures, listErr] = list.conn().ListAllCumulativeMeasures(10001);
  EXPECT_FALSE(listErr) << listErr.Text();
  EXPECT_TRUE(measures.empty());
}

// Server error codes: every named one, and unknown ones with an empty message.
struct ServerError {
  std::uint16_t code;
  // Empty for codes without a name; the error text then ends after the colon and space, as in "10:
  // ".
  std::string message;
};

void PrintTo(const ServerError& c, std::ostream* os) { *os << "code " << c.code; }

class ServerErrorTest : public ::testing::TestWithParam<ServerError> {
 protected:
  std::string Text() const { return std::to_string(GetParam().code) + ": " + GetParam().message; }
  // Checks the typed error as well as its text, so callers can branch on Code without parsing. The
  // null check must be fatal, since the fields are read right after it.
  void ExpectServerError(const platform::Error& err) const {
    ASSERT_TRUE(err);
    const auto* e = err.As<Error>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_EQ(e->Code, GetParam().code);
    EXPECT_EQ(e->Message, GetParam().message);
    EXPECT_EQ(err.Text(), Text());
  }
};

TEST_P(ServerErrorTest, GetMetric) {
  Scripted s(standin::ErrorFrame(GetParam().code));
  auto [metric, err] = s.conn().GetMetric(10001);
  EXPECT_FALSE(metric.has_value());
  // GetMetric turns this one code into an empty result without an error, so a caller has to test
  // has_value() even when err is unset.
  if (GetParam().code == proto::ErrNoMetric) {
    EXPECT_FALSE(err) << "a missing metric is no error here, got: " << err.Text();
  } else {
    ExpectServerError(err);
  }
}

// Here NoMetric is no exception: the list request reports a missing metric as an error, unlike
// GetMetric.
TEST_P(ServerErrorTest, ListInPlaceOfFirstChunk) {
  Scripted s(standin::ErrorFrame(GetParam().code));
  auto [list, err] = s.conn().ListAllCumulativeMeasures(10001);
  EXPECT_TRUE(list.empty());
  ExpectServerError(err);
}

// Two full chunks, four measures in all, arrive before the error, and none of them may reach the
// caller.
TEST_P(ServerErrorTest, ListAfterChunksDropsThem) {
  Scripted s(chunkOf(twoMeasures) + chunkOf(twoMeasures) + standin::ErrorFrame(GetParam().code));
  auto [list, err] = s.conn().ListAllCumulativeMeasures(10001);
  EXPECT_TRUE(list.empty());
  ExpectServerError(err);
}

// Codes 0 and 10 lie just outside the named range 1 to 9, and 65535 is the largest that 16 bits
// hold. Test names are built from the code, so no code may appear twice.
INSTANTIATE_TEST_SUITE_P(
    Client, ServerErrorTest,
    ::testing::Values(ServerError{1, "NoMetric"}, ServerError{2, "Duplicate"},
                      ServerError{3, "WrongMetricType"}, ServerError{4, "WrongFracDigits"},
                      ServerError{5, "ExpiredMeasure"}, ServerError{6, "NonMonotonicValue"},
                      ServerError{7, "EmptyMetricID"}, ServerError{8, "InvalidRange"},
                      ServerError{9, "Unexpected"}, ServerError{0, ""}, ServerError{10, ""},
                      ServerError{65535, ""}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

TEST(ClientGetMetric, DecodesDescriptionBytes) {
  // 0x04030201, type 7 (no kind the client knows), 200 fractional digits.
  Scripted s("\xfb\x01\x02\x03\x04\x07\xc8");
  auto [metric, err] = s.conn().GetMetric(10001);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(metric.has_value());
  EXPECT_EQ(metric->MetricID, 0x04030201u);  // not compared with the identifier asked for
  // A kind the client does not know is handed on as received rather than refused.
  EXPECT_EQ(metric->MetricType, 7);
  EXPECT_EQ(metric->FracDigits, 200);
}

// The byte 0xff must come out as 255; read as a signed char it would be -1.
TEST(ClientGetMetric, FracDigitsIsUnsigned) {
  Scripted s("\xfb\x11\x27\x00\x00\x02\xff"s);
  auto [metric, err] = s.conn().GetMetric(10001);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(metric.has_value());
  EXPECT_EQ(metric->MetricID, 10001u);
  EXPECT_EQ(metric->MetricType, MetricTypeInstant);
  EXPECT_EQ(metric->FracDigits, 255);
}

TEST(ClientList, DecodesChunkBytes) {
  const std::string chunk =
      "\xff\x02\x00\x00\x00"                // two measures
      "\x00\xf1\x53\x65"                    // 1700000000
      "\x00\x00\x00\x00\x00\x00\xf8\x3f"    // 1.5
      "\x00\x00\x00\x00\x00\x00\x00\xc0"    // -2
      "\xff\xff\xff\xff"                    // 4294967295
      "\x01\x00\x00\x00\x00\x00\xf8\x7f"    // a NaN with a payload
      "\x00\x00\x00\x00\x00\x00\xf0\xff"s;  // -Inf
  Scripted s(chunk + "\xfe");
  auto [list, err] = s.conn().ListAllCumulativeMeasures(10001);
  ASSERT_FALSE(err) << err.Text();
  // The second measure holds the largest 32-bit timestamp, which must not turn negative, and a NaN
  // whose lowest bit has to survive.
  expectSameList(list, {{1700000000, 1.5, -2},
                        {4294967295u, std::bit_cast<double>(0x7ff8000000000001ULL),
                         -std::numeric_limits<double>::infinity()}});
}

// A chunk with count 0 adds nothing and does not end the list; reading goes on until the end code.
TEST(ClientList, EmptyChunksAreAccepted) {
  Scripted s(standin::ChunkHeader(0) + standin::ChunkHeader(0) + standin::EndFrame());
  auto [list, err] = s.conn().ListAllCumulativeMeasures(10001);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(list.empty());
}

TEST(ClientList, ChunksJoinInArrivalOrder) {
  const std::vector<CumulativeMeasure> first = {{10, 1, 100}, {20, 2, 200}};
  // Timestamp 5 after 30 shows that the client does not sort, and -0.0 that the sign of a zero is
  // kept.
  const std::vector<CumulativeMeasure> second = {{30, 3, 300}, {5, -4, 400}, {40, 5, -0.0}};
  Scripted s(chunkOf(first) + standin::ChunkHeader(0) + chunkOf(second) + standin::EndFrame());
  auto [list, err] = s.conn().ListAllCumulativeMeasures(10001);
  ASSERT_FALSE(err) << err.Text();
  expectSameList(list, {{10, 1, 100}, {20, 2, 200}, {30, 3, 300}, {5, -4, 400}, {40, 5, -0.0}});
}

// Fixes the code and text as literals, for a metric reported missing after some of its measures
// were already received.
TEST(ClientList, NoMetricAfterChunkIsServerError) {
  Scripted s(chunkOf(twoMeasures) + standin::ErrorFrame(proto::ErrNoMetric));
  auto [list, err] = s.conn().ListAllCumulativeMeasures(10001);
  EXPECT_TRUE(list.empty());
  const auto* e = err.As<Error>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_EQ(e->Code, 1);
  EXPECT_EQ(e->Message, "NoMetric");
  EXPECT_EQ(err.Text(), "1: NoMetric");
}

// Composed errors carry only their text, so they are not the fixed end of stream.
TEST(ClientList, ComposedErrorIsNotEndOfStream) {
  // The server takes the request, sends no bytes and closes, so the client meets the end where the
  // response code should be.
  Scripted s("");
  auto [list, err] = s.conn().ListAllCumulativeMeasures(10001);
  EXPECT_EQ(err.Text(), "read response code: EOF");
  EXPECT_FALSE(err == ErrEndOfStream);
  EXPECT_EQ(err.As<Error>(), nullptr);
}

TEST(ClientRequests, SequentialRequestsOnOneConnection) {
  // These replies do not ask for a close, so four answers of different shapes share one
  // connection. Each must be consumed to its last byte, or the next request would start out of
  // step.
  Scripted s({{standin::ErrorFrame(proto::ErrNoMetric)},
              {standin::MetricFrame({42, MetricTypeCumulative, 3})},
              {chunkOf(twoMeasures) + standin::EndFrame()},
              {standin::EndFrame()}});
  auto [none, noneErr] = s.conn().GetMetric(7);
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(noneErr) << noneErr.Text();
  auto [metric, err] = s.conn().GetMetric(42);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(metric.has_value());
  EXPECT_EQ(metric->MetricID, 42u);
  EXPECT_EQ(metric->FracDigits, 3);
  auto [list, listErr] = s.conn().ListAllCumulativeMeasures(42);
  ASSERT_FALSE(listErr) << listErr.Text();
  expectSameList(list, twoMeasures);
  // The largest 32-bit identifier, which must reach the server unchanged.
  auto [empty, emptyErr] = s.conn().ListAllCumulativeMeasures(0xFFFFFFFF);
  EXPECT_FALSE(emptyErr) << emptyErr.Text();
  EXPECT_TRUE(empty.empty());

  auto requests = s.Requests();
  // Fatal, because the checks below index the list.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].type, proto::TypeGetMetric);
  EXPECT_EQ(requests[0].metricID, 7u);
  EXPECT_EQ(requests[1].type, proto::TypeGetMetric);
  EXPECT_EQ(requests[1].metricID, 42u);
  EXPECT_EQ(requests[2].type, proto::TypeListAllCumulativeMeasures);
  EXPECT_EQ(requests[2].metricID, 42u);
  EXPECT_EQ(requests[3].type, proto::TypeListAllCumulativeMeasures);
  EXPECT_EQ(requests[3].metricID, 0xFFFFFFFFu);
}

TEST(ClientRequests, FramesAreTypeThenLittleEndianID) {
  Scripted s({{standin::MetricFrame({1, 1, 1})}, {standin::EndFrame()}});
  auto [metric, getErr] = s.conn().GetMetric(0x04030201);
  EXPECT_FALSE(getErr) << getErr.Text();
  auto [list, listErr] = s.conn().ListAllCumulativeMeasures(10001);
  EXPECT_FALSE(listErr) << listErr.Text();
  EXPECT_EQ(s.Received(),
            "\x05\x01\x02\x03\x04"
            "\x58\x11\x27\x00\x00"s);
}

// Bytes buffered beyond a whole answer answer nothing that was asked: the
// next request fails before it is written, saying how many are left, so
// that it never takes them for its own answer. A description is read by a
// refill of the whole buffer, so what came with it is buffered.
struct StrayBytes {
  const char* name;
  std::uint8_t first;  // the request whose answer they follow
  // The whole answer and the stray bytes after it, handed to the peer as one reply so that they go
  // out in one write.
  std::string firstReply;
  std::uint8_t second;
  std::string err;
};

void PrintTo(const StrayBytes& c, std::ostream* os) { *os << c.name; }

class StrayBytesTest : public ::testing::TestWithParam<StrayBytes> {};

// Sends either kind of request and keeps just its error; a type other than TypeGetMetric is sent
// as a list request.
platform::Error sendRequest(Connection& conn, std::uint8_t type) {
  if (type == proto::TypeGetMetric) return conn.GetMetric(10001).err;
  return conn.ListAllCumulativeMeasures(10001).err;
}

TEST_P(StrayBytesTest, NextRequestIsRefusedUnwritten) {
  const StrayBytes& c = GetParam();
  Scripted s(std::vector<Reply>{{c.firstReply}});
  platform::Error firstErr = sendRequest(s.conn(), c.first);
  EXPECT_FALSE(firstErr) << firstErr.Text();
  EXPECT_EQ(sendRequest(s.conn(), c.second).Text(), c.err);
  EXPECT_EQ(s.Received(), std::string(1, static_cast<char>(c.first)) + "\x11\x27\x00\x00"s);
}

// What is left once the first answer is taken: the end code alone is 1 byte; a description is 7
// (code, four identifier bytes, type, digits); a chunk of two measures plus the end code is 45 + 1
// = 46.
INSTANTIATE_TEST_SUITE_P(
    Client, StrayBytesTest,
    ::testing::Values(
        StrayBytes{"EndAfterDescription", proto::TypeGetMetric, metricValue + "\xfe",
                   proto::TypeListAllCumulativeMeasures,
                   "client: 1 unread byte before the request: answers out of step"},
        StrayBytes{"DescriptionAfterNoMetric", proto::TypeGetMetric,
                   standin::ErrorFrame(proto::ErrNoMetric) + metricValue, proto::TypeGetMetric,
                   "client: 7 unread bytes before the request: answers out of step"},
        StrayBytes{"ListAfterDescription", proto::TypeGetMetric,
                   metricValue + chunkOf(twoMeasures) + standin::EndFrame(), proto::TypeGetMetric,
                   "client: 46 unread bytes before the request: answers out of step"}),
    [](const auto& info) { return std::string(info.param.name); });

// 20 kB of answer from a generated set: many refills of the client's
// 1500-byte buffer, chunks of 37 measures so that neither chunks nor
// measures align with it, and every piece size the stream may deliver,
// from one byte a read to a loopback socket's.
const standin::GeneratedSet manyChunks{
    .firstID = 10001, .metrics = 2, .measures = 555, .chunk = 37};

void expectGeneratedAnswers(Connection& conn, const standin::GeneratedHandler& handler) {
  auto [metric, getErr] = conn.GetMetric(10001);
  ASSERT_FALSE(getErr) << getErr.Text();
  ASSERT_TRUE(metric.has_value());
  EXPECT_EQ(metric->MetricID, 10001u);
  EXPECT_EQ(metric->MetricType, MetricTypeCumulative);
  EXPECT_EQ(metric->FracDigits, 2);

  auto [list, listErr] = conn.ListAllCumulativeMeasures(10001);
  ASSERT_FALSE(listErr) << listErr.Text();
  auto want = handler.Measures(10001);
  ASSERT_EQ(want.size(), 555u);
  expectSameList(list, want);

  auto [instant, instantErr] = conn.ListAllCumulativeMeasures(10002);
  EXPECT_TRUE(instant.empty());
  EXPECT_EQ(instantErr.Text(), "3: WrongMetricType");
  auto [missing, missingErr] = conn.ListAllCumulativeMeasures(99);
  EXPECT_EQ(missingErr.Text(), "1: NoMetric");
}

class GeneratedInPiecesTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GeneratedInPiecesTest, DecodesEveryAnswer) {
  standin::GeneratedHandler handler(manyChunks);
  Connection conn(std::make_unique<standin::testkit::HandlerStream>(handler, GetParam()));
  expectGeneratedAnswers(conn, handler);
}

INSTANTIATE_TEST_SUITE_P(Client, GeneratedInPiecesTest,
                         ::testing::Values(1, 2, 3, 7, 24, 1499, 1500, 1501, 65536),
                         [](const auto& info) { return "Max" + std::to_string(info.param); });

TEST(ClientRequests, GeneratedServerOverTcp) {
  standin::GeneratedHandler handler(manyChunks);
  auto [server, err] = standin::Start("127.0.0.1:0", handler);
  ASSERT_FALSE(err) << err.Text();
  auto [conn, connErr] = Connect(server->Address());
  ASSERT_FALSE(connErr) << connErr.Text();
  expectGeneratedAnswers(*conn, handler);
}

// "write tcp <local>-><remote>: bad file descriptor", the stream's own error
// for a write after Close.
std::string writeAfterCloseText(const Connection& conn) {
  // The ports change from run to run, so the expected text is built from the connection's own
  // description. Call it after Close, as it needs the closing suffix: "vantor client, tcp A -> B
  // (closed)" gives "write tcp A->B: bad file descriptor".
  const std::string prefix = "vantor client, tcp ", suffix = " (closed)";
  std::string s = conn.String();
  EXPECT_TRUE(s.starts_with(prefix) && s.ends_with(suffix)) << s;
  std::string ends = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
  std::size_t arrow = ends.find(" -> ");
  EXPECT_NE(arrow, std::string::npos) << s;
  // Skips the four characters of " -> ", since the stream's error text has no spaces around the
  // arrow.
  return "write tcp " + ends.substr(0, arrow) + "->" + ends.substr(arrow + 4) +
         ": bad file descriptor";
}

TEST(ClientConnection, StringNamesBothEnds) {
  ScriptedOverTcp s(std::vector<Reply>{});
  const std::string prefix = "vantor client, tcp 127\\.0\\.0\\.1:[0-9]+ -> 127\\.0\\.0\\.1:" +
                             std::to_string(s.server().Port());
  EXPECT_THAT(s.conn().String(), ::testing::MatchesRegex(prefix));
  s.conn().Close();
  EXPECT_THAT(s.conn().String(), ::testing::MatchesRegex(prefix + " \\(closed\\)"));
  s.conn().Close();  // twice is safe
  EXPECT_THAT(s.conn().String(), ::testing::MatchesRegex(prefix + " \\(closed\\)"));
}

TEST(ClientConnection, RequestsAfterCloseFailWithWriteError) {
  ScriptedOverTcp s(std::vector<Reply>{{standin::MetricFrame({10001, 1, 2})}});
  s.conn().Close();
  const std::string want = writeAfterCloseText(s.conn());
  auto [metric, err] = s.conn().GetMetric(10001);
  EXPECT_FALSE(metric.has_value());
  EXPECT_EQ(err.Text(), want);
  auto [list, listErr] = s.conn().ListAllCumulativeMeasures(10001);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(listErr.Text(), want);
  EXPECT_TRUE(s.Requests().empty());
}

TEST(ClientConnect, EmptyAddress) {
  auto [conn, err] = Connect("");
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(err.Text(), "dial tcp: missing address");
}

TEST(ClientConnect, RefusedConnection) {
  std::string address;
  {
    auto [listener, err] = platform::net::Listen("127.0.0.1:0");
    ASSERT_FALSE(err) << err.Text();
    // Copied out before the listener is destroyed at the end of the block. Port 0 let the system
    // choose a port, and the address holds the real one.
    address = listener->Address();
  }  // closed: nothing listens on that port now
  auto [conn, err] = Connect(address);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(err.Text(), "dial tcp " + address + ": connect: connection refused");
}

TEST(ClientConnect, EmptyHostIsLocalMachine) {
  standin::GeneratedHandler handler({});
  auto [server, err] = standin::Start("127.0.0.1:0", handler);
  ASSERT_FALSE(err) << err.Text();
  // An address with a port but no host has to reach the server on the loopback interface.
  auto [conn, connErr] = Connect(fmt::format(":{}", server->Port()));
  ASSERT_FALSE(connErr) << connErr.Text();
  auto [metric, getErr] = conn->GetMetric(10001);
  EXPECT_FALSE(getErr) << getErr.Text();
  EXPECT_TRUE(metric.has_value());
}

}  // namespace
}  // namespace client
