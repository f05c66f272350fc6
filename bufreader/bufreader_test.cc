/*
 * Runs the buffered reader over scripted sources whose steps set the bytes, the reported count and
 * the error of successive reads. Besides the results, the cases compare how many requests reach
 * the source and how large they are, which tells a read served from the buffer from one that went
 * to the source. Failing scripts come in tables and are followed by a good step "z", so that
 * recovery after the error is checked as well. The closing cases put the octo::little decoders on
 * top and check decoded values and request sizes together.
 */
#include "bufreader/bufreader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "octo/little/little.h"
#include "platform/error.h"
#include "platform/io/stream.h"
#include "platform/io/testkit/scripted_reader.h"

namespace bufreader {
namespace {

using platform::Error;
using platform::io::ErrEndOfStream;
using platform::io::ErrNoProgress;
using platform::io::testkit::ScriptedReader;
using platform::io::testkit::Step;

const Error errBoom = platform::NewError("connection reset");

// Appends byte by byte, so zero bytes are kept; a std::string made from a plain literal would end
// at the first one. Taking int lets values such as 0xFF be listed without a narrowing error where
// char is signed.
std::string bytesOf(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The caller must keep n within b.size(), since nothing is checked here; readOf clamps its count
// for that reason.
std::string str(const std::vector<std::uint8_t>& b, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()), n);
}

// An empty read that still scribbles into the destination.
Step emptyStep() { return Step{"junk", 0, {}}; }

using Requests = std::vector<std::size_t>;

// Read of n bytes; the value is what Read put into the first count bytes.
struct Got {
  std::int64_t n;
  std::string bytes;
  Error err;
};
// The count goes into Got as Read returned it, but is clamped to 0..n for the copy. A wrong count
// such as 100 for a dst of 4 then shows as a failed expectation instead of a read past the vector.
Got readOf(BufferedReader& br, std::size_t n) {
  std::vector<std::uint8_t> dst(n);
  auto [q, err] = br.Read(dst);
  const std::size_t shown = q > 0 ? std::min<std::size_t>(static_cast<std::size_t>(q), n) : 0;
  return {q, str(dst, shown), err};
}

TEST(BufReaderBasics, ConstantsAndTexts) {
  EXPECT_EQ(ErrReadOverflow.Text(), "bufreader: reader returned 'n' > bufsize");
  EXPECT_EQ(ErrNegativeReadCount.Text(), "bufreader: reader returned negative 'n'");
  // octo::little has errors of the same names. They must compare unequal, so that a caller can
  // tell which layer refused the count.
  EXPECT_FALSE(ErrReadOverflow == octo::little::ErrReadOverflow);
  EXPECT_FALSE(ErrNegativeReadCount == octo::little::ErrNegativeReadCount);
  EXPECT_EQ(maxReadAttempts, 5);
  EXPECT_EQ(defaultBufSize, 1024);
}

// ------------------------------------------------------- safeRead rules

struct SafeReadFailure {
  const char* name;
  std::vector<Step> steps;
  Error expected;
  // Source reads made by the failing call. A bad count or an error ends it after one read; only
  // empty reads are retried.
  std::size_t calls;
};

// Shared by the ReadByte and the Read test, because both paths end in safeRead. The count 100 is
// larger than either destination used there (8 and 4). In the two "beats" rows a bad count comes
// together with errBoom: the count is checked first, so errBoom is not reported.
const std::vector<SafeReadFailure>& safeReadFailures() {
  static const std::vector<SafeReadFailure> cases = {
      {"overflow", {{"abcdefgh", 100, {}}}, ErrReadOverflow, 1},
      {"overflow beats an error", {{"abcdefgh", 100, errBoom}}, ErrReadOverflow, 1},
      {"negative count", {{"abc", -1, {}}}, ErrNegativeReadCount, 1},
      {"negative count beats an error", {{"abc", -1, errBoom}}, ErrNegativeReadCount, 1},
      {"error without bytes", {{"abc", 0, errBoom}}, errBoom, 1},
      {"end of stream without bytes", {{"", std::nullopt, ErrEndOfStream}}, ErrEndOfStream, 1},
      {"five empties in a row", {emptyStep(), emptyStep(), emptyStep(), emptyStep(), emptyStep()}, ErrNoProgress, 5},
  };
  return cases;
}

TEST(BufReaderSafeRead, FailuresThroughReadByteLeaveTheReaderEmpty) {
  for (const SafeReadFailure& c : safeReadFailures()) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps = c.steps;
    // A good step after the failing ones. It is reached only if the failing call consumed exactly
    // its own steps, and it shows that the error was not kept.
    steps.push_back({"z"});
    ScriptedReader r(steps);
    BufferedReader br = New(r, 8);
    auto [b, err] = br.ReadByte();
    EXPECT_TRUE(err == c.expected) << err.Text();
    EXPECT_EQ(b, 0);
    EXPECT_EQ(r.Calls(), c.calls);
    EXPECT_EQ(br.TotalRead(), 0);
    // idx = end = 0: the next call reads the stream again, nothing stale is delivered.
    auto [b2, err2] = br.ReadByte();
    EXPECT_FALSE(err2) << err2.Text();
    EXPECT_EQ(b2, 'z');
    EXPECT_EQ(r.Calls(), c.calls + 1);
    // The retry asks for all 8 bytes of the buffer, so no room is lost to the failed fill.
    EXPECT_EQ(r.Requests().back(), 8u);
    EXPECT_EQ(br.TotalRead(), 1);
  }
}

// Nothing is buffered here, so Read hands its 4-byte destination directly to safeRead and must
// give the same errors after the same number of source reads as ReadByte.
TEST(BufReaderSafeRead, FailuresThroughReadGiveCountZero) {
  for (const SafeReadFailure& c : safeReadFailures()) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps = c.steps;
    steps.push_back({"z"});
    ScriptedReader r(steps);
    BufferedReader br = New(r, 8);
    Got g = readOf(br, 4);
    EXPECT_EQ(g.n, 0);
    EXPECT_TRUE(g.err == c.expected) << g.err.Text();
    EXPECT_EQ(r.Calls(), c.calls);
    EXPECT_EQ(br.TotalRead(), 0);
    g = readOf(br, 1);
    EXPECT_EQ(g.n, 1);
    EXPECT_EQ(g.bytes, "z");
    EXPECT_FALSE(g.err);
  }
}

// Four empty reads bring the attempt counter to 4, still below maxReadAttempts (5), so a fifth
// read is made and brings the byte. One more empty step would give ErrNoProgress.
TEST(BufReaderSafeRead, FourEmptiesInARowAreTolerated) {
  ScriptedReader r({emptyStep(), emptyStep(), emptyStep(), emptyStep(), {"a"}, emptyStep(), emptyStep(), emptyStep(), emptyStep(), {"b"}});
  BufferedReader br = New(r, 8);
  auto [a, errA] = br.ReadByte();
  EXPECT_FALSE(errA);
  EXPECT_EQ(a, 'a');
  EXPECT_EQ(r.Calls(), 5u);
  // The count starts again with every safeRead.
  auto [b, errB] = br.ReadByte();
  EXPECT_FALSE(errB);
  EXPECT_EQ(b, 'b');
  EXPECT_EQ(r.Calls(), 10u);
}

TEST(BufReaderSafeRead, ReadCountsEmptiesPerSafeReadOnly) {
  // Eight empties within one Read, never five in a row: unlike little's
  // ReadNInto, this succeeds.
  ScriptedReader r({{"a"}, emptyStep(), emptyStep(), emptyStep(), emptyStep(), {"b"}, emptyStep(), emptyStep(), emptyStep(), emptyStep(), {"c"}});
  BufferedReader br = New(r, 8);
  Got g = readOf(br, 3);
  EXPECT_EQ(g.n, 3);
  EXPECT_EQ(g.bytes, "abc");
  EXPECT_FALSE(g.err);
  // One read for a, then four empties and a byte for b and again for c: 1 + 5 + 5.
  EXPECT_EQ(r.Calls(), 11u);
}

TEST(BufReaderSafeRead, EndOfStreamWithBytesIsReportedByTheNextCall) {
  {
    SCOPED_TRACE("ReadByte");
    ScriptedReader r({{"abc", std::nullopt, ErrEndOfStream}, {"", std::nullopt, ErrEndOfStream}, {"z"}});
    BufferedReader br = New(r, 8);
    // The first pass fetches all three bytes and the other two take theirs from the buffer, hence
    // a single source read after the loop.
    for (char want : std::string("abc")) {
      auto [b, err] = br.ReadByte();
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(b, want);
    }
    EXPECT_EQ(r.Calls(), 1u);
    auto [b, err] = br.ReadByte();
    EXPECT_TRUE(err == ErrEndOfStream) << err.Text();
    EXPECT_EQ(b, 0);
    EXPECT_EQ(r.Calls(), 2u);
    // No error state: the stream is asked again.
    auto [z, errZ] = br.ReadByte();
    EXPECT_FALSE(errZ);
    EXPECT_EQ(z, 'z');
    // Three bytes of "abc" and the z; the call that reported end of stream adds nothing.
    EXPECT_EQ(br.TotalRead(), 4);
  }
  {
    SCOPED_TRACE("Read of exactly the last bytes");
    // The script has this one step. The Read that goes past it is expected to get end of stream
    // with no bytes.
    ScriptedReader r({{"abc", std::nullopt, ErrEndOfStream}});
    BufferedReader br = New(r, 8);
    Got g = readOf(br, 3);
    EXPECT_EQ(g.n, 3);
    EXPECT_EQ(g.bytes, "abc");
    EXPECT_FALSE(g.err) << g.err.Text();
    EXPECT_EQ(r.Calls(), 1u);
    g = readOf(br, 1);
    EXPECT_EQ(g.n, 0);
    EXPECT_TRUE(g.err == ErrEndOfStream);
    EXPECT_EQ(r.Calls(), 2u);
    EXPECT_EQ(br.TotalRead(), 3);
  }
}

// ------------------------------------------------------ fill and ReadByte

TEST(BufReaderReadByte, BytesThatCameWithAnErrorStayBuffered) {
  ScriptedReader r({{"1234567", std::nullopt, errBoom}, {"8"}});
  BufferedReader br = New(r, 16);
  auto [b, err] = br.ReadByte();
  // fill sets end_ to 7 and then returns errBoom. ReadByte returns before it advances idx_, so no
  // byte is lost, although this call delivers none.
  EXPECT_TRUE(err == errBoom) << err.Text();
  EXPECT_EQ(b, 0);
  EXPECT_EQ(br.TotalRead(), 0);
  EXPECT_EQ(r.Calls(), 1u);

  auto [first, err1] = br.ReadByte();
  EXPECT_FALSE(err1);
  EXPECT_EQ(first, '1');
  EXPECT_EQ(r.Calls(), 1u);  // from the buffer
  // Six bytes are left after '1' and six are wanted: the equal case still counts as enough in the
  // buffer, so the source is not asked.
  Got g = readOf(br, 6);
  EXPECT_EQ(g.bytes, "234567");
  EXPECT_FALSE(g.err);
  EXPECT_EQ(r.Calls(), 1u);
  EXPECT_EQ(br.TotalRead(), 7);

  // idx_ and end_ are both 7 now, so this call has to fill again and gets the '8' of the second
  // step.
  auto [eighth, err8] = br.ReadByte();
  EXPECT_FALSE(err8);
  EXPECT_EQ(eighth, '8');
  EXPECT_EQ(r.Requests(), (Requests{16, 16}));
}

TEST(BufReaderReadByte, AsksForTheWholeBufferEachFill) {
  ScriptedReader r({{"ab"}, {"c"}});
  BufferedReader br = New(r, 1500);
  for (char want : std::string("abc")) {
    auto [b, err] = br.ReadByte();
    EXPECT_FALSE(err);
    EXPECT_EQ(b, want);
  }
  // The second request is 1500 again, not 1498, because fill writes from the start of the buffer
  // and does not append after the used bytes.
  EXPECT_EQ(r.Requests(), (Requests{1500, 1500}));
}

// The buffer size cannot be asked for, so it is read off the size of the first request. The
// smallest std::int64_t checks that the sign is tested before the conversion to std::size_t;
// converted first, it would become a huge size.
TEST(BufReaderNew, BufferSize) {
  const std::vector<std::pair<std::int64_t, std::size_t>> cases = {
      {1, 1},
      {1500, 1500},
      {0, 1024},
      {-1, 1024},
      {std::numeric_limits<std::int64_t>::min(), 1024},
  };
  for (const auto& [bufsize, requested] : cases) {
    SCOPED_TRACE(bufsize);
    ScriptedReader r({{"a"}});
    BufferedReader br = New(r, bufsize);
    EXPECT_EQ(br.TotalRead(), 0);
    auto [b, err] = br.ReadByte();
    EXPECT_FALSE(err);
    EXPECT_EQ(b, 'a');
    EXPECT_EQ(r.Requests(), Requests{requested});
  }
}

// ------------------------------------------------------------------- Read

TEST(BufReaderRead, FromTheBufferWhenItHoldsEnough) {
  // The "z" step must stay unread: the reads below are all covered by the ten bytes of the first
  // step, so Calls() stays at 1 to the end.
  ScriptedReader r({{"abcdefghij"}, {"z"}});
  BufferedReader br = New(r, 16);
  Got g = readOf(br, 0);  // L = 0 on an empty reader
  EXPECT_EQ(g.n, 0);
  EXPECT_FALSE(g.err);
  EXPECT_EQ(r.Calls(), 0u);

  auto [a, err] = br.ReadByte();
  EXPECT_EQ(a, 'a');
  EXPECT_EQ(r.Calls(), 1u);

  g = readOf(br, 4);
  EXPECT_EQ(g.n, 4);
  EXPECT_EQ(g.bytes, "bcde");
  EXPECT_FALSE(g.err);
  g = readOf(br, 0);
  EXPECT_EQ(g.n, 0);
  EXPECT_FALSE(g.err);
  g = readOf(br, 5);  // L = B exactly
  EXPECT_EQ(g.n, 5);
  EXPECT_EQ(g.bytes, "fghij");
  EXPECT_FALSE(g.err);
  // idx_ and end_ are both 10 at this point, not 0. Only their difference matters: 0 wanted and 0
  // buffered still takes the buffer path and makes no request.
  g = readOf(br, 0);  // L = B = 0
  EXPECT_EQ(g.n, 0);
  EXPECT_FALSE(g.err);
  EXPECT_EQ(r.Calls(), 1u);
  // One byte by ReadByte, then 4 and 5 by Read; the empty reads add 0.
  EXPECT_EQ(br.TotalRead(), 10);
}

TEST(BufReaderRead, BuffersThenStreamThatEnds) {
  // 3 bytes buffered ("abc" after the 'x' taken by ReadByte), 10 wanted; the
  // stream delivers 2, then 2 with end-of-stream, then end-of-stream.
  ScriptedReader r({{"xabc"},
                    {"de"},
                    {"fg", std::nullopt, ErrEndOfStream},
                    {"", std::nullopt, ErrEndOfStream},
                    {"z"}});
  BufferedReader br = New(r, 8);
  auto [x, errX] = br.ReadByte();
  EXPECT_EQ(x, 'x');
  EXPECT_EQ(br.TotalRead(), 1);

  Got g = readOf(br, 10);
  // Three bytes from the buffer, then 2 and 2 from the stream. The end of stream that came with
  // "fg" is held back, so Read asks once more, for the 3 still missing, and that request brings
  // the error.
  EXPECT_EQ(g.n, 7);
  EXPECT_EQ(g.bytes, "abcdefg");
  EXPECT_TRUE(g.err == ErrEndOfStream) << g.err.Text();
  EXPECT_EQ(br.TotalRead(), 8);
  // Straight into the destination, each request exactly the missing size.
  EXPECT_EQ(r.Requests(), (Requests{8, 7, 5, 3}));

  // The buffer was emptied: the next byte comes from the stream, not from old data.
  auto [z, errZ] = br.ReadByte();
  EXPECT_FALSE(errZ);
  EXPECT_EQ(z, 'z');
  EXPECT_EQ(r.Requests(), (Requests{8, 7, 5, 3, 8}));
  EXPECT_EQ(br.TotalRead(), 9);
}

TEST(BufReaderRead, BypassesTheBuffer) {
  // The first step is taken in by one fill: 'x' goes to ReadByte and 'a' stays buffered for the
  // Read.
  ScriptedReader r({{"xa"}, {"y"}});
  BufferedReader br = New(r, 8);
  auto [x, errX] = br.ReadByte();
  EXPECT_EQ(x, 'x');
  // 1 buffered, 2 wanted: the stream is asked for exactly the 1 missing.
  Got g = readOf(br, 2);
  EXPECT_EQ(g.n, 2);
  EXPECT_EQ(g.bytes, "ay");
  EXPECT_FALSE(g.err);
  // The second request is 1. If Read went through fill, it would be 8 and could take in bytes
  // beyond those wanted.
  EXPECT_EQ(r.Requests(), (Requests{8, 1}));
}

TEST(BufReaderRead, LargeReadGoesStraightToTheStream) {
  const std::string big(20, 'q');
  ScriptedReader r({{big}, {"z"}});
  BufferedReader br = New(r, 8);
  Got g = readOf(br, 20);
  EXPECT_EQ(g.n, 20);
  EXPECT_EQ(g.bytes, big);
  EXPECT_FALSE(g.err);
  // Read did not fill the buffer: ReadByte reads the stream.
  auto [z, err] = br.ReadByte();
  EXPECT_FALSE(err);
  EXPECT_EQ(z, 'z');
  // One request of 20, although the buffer holds 8: the destination sets the size of a direct
  // read. The 8 is the fill for the later ReadByte.
  EXPECT_EQ(r.Requests(), (Requests{20, 8}));
  EXPECT_EQ(br.TotalRead(), 21);
}

struct ReadFailure {
  const char* name;
  std::string buffered;  // in the buffer before Read
  std::vector<Step> steps;
  // What the failing Read returns: the buffered bytes plus those received up to the error,
  // including bytes that came with it.
  std::int64_t n;
  std::string bytes;
  Error expected;
};

// Each Read wants 5 bytes and each row supplies fewer valid ones, so the failing step is always
// reached. Bytes that come with errBoom count ("ab" and "cd" give 4), while those of a step with a
// bad count do not ("abc" and then an overflow give 3).
TEST(BufReaderRead, StopsAtTheFirstErrorWithTheCountSoFar) {
  const std::vector<ReadFailure> cases = {
      {"error at once", "", {{"", std::nullopt, errBoom}}, 0, "", errBoom},
      {"error after bytes", "", {{"ab"}, {"", std::nullopt, errBoom}}, 2, "ab", errBoom},
      {"error with bytes", "", {{"ab"}, {"cd", std::nullopt, errBoom}}, 4, "abcd", errBoom},
      {"overflow after bytes", "", {{"ab"}, {"cdefgh", 100, {}}}, 2, "ab", ErrReadOverflow},
      {"negative after bytes", "", {{"ab"}, {"", -1, {}}}, 2, "ab", ErrNegativeReadCount},
      {"no progress after bytes", "", {{"ab"}, emptyStep(), emptyStep(), emptyStep(), emptyStep(), emptyStep()}, 2, "ab", ErrNoProgress},
      {"stream ends", "", {{"ab"}, {"", std::nullopt, ErrEndOfStream}}, 2, "ab", ErrEndOfStream},
      {"stream ends with bytes", "", {{"ab", std::nullopt, ErrEndOfStream}, {"", std::nullopt, ErrEndOfStream}},
       2, "ab", ErrEndOfStream},
      {"buffered, then error at once", "abc", {{"", std::nullopt, errBoom}}, 3, "abc", errBoom},
      {"buffered, then error with bytes", "abc", {{"d", std::nullopt, errBoom}}, 4, "abcd", errBoom},
      {"buffered, then overflow", "abc", {{"defgh", 100, {}}}, 3, "abc", ErrReadOverflow},
  };
  for (const ReadFailure& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Step> steps;
    // The extra x is for the ReadByte below, whose fill takes in the whole step. "xabc" thus
    // leaves "abc" in the buffer when Read starts.
    if (!c.buffered.empty()) steps.push_back({"x" + c.buffered});
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    steps.push_back({"z"});
    ScriptedReader r(steps);
    BufferedReader br = New(r, 8);
    std::int64_t before = 0;
    if (!c.buffered.empty()) {
      auto [x, err] = br.ReadByte();
      // Fatal for the test, because the expected counts below hold only if the buffer was loaded
      // this way.
      ASSERT_EQ(x, 'x');
      before = 1;
    }
    Got g = readOf(br, 5);
    EXPECT_EQ(g.n, c.n);
    EXPECT_EQ(g.bytes, c.bytes);
    EXPECT_TRUE(g.err == c.expected) << g.err.Text();
    // before is the x, when there was one: for "abc" buffered and then an error at once, 1 + 3 =
    // 4.
    EXPECT_EQ(br.TotalRead(), before + c.n);
    // Nothing of the failed Read stays behind.
    auto [z, errZ] = br.ReadByte();
    EXPECT_FALSE(errZ) << errZ.Text();
    EXPECT_EQ(z, 'z');
  }
}

TEST(BufReaderTotalRead, CountsDeliveredBytesOnly) {
  ScriptedReader r({{"abcd"}, {"", std::nullopt, errBoom}, {"ef"}, {"", std::nullopt, errBoom}, {"ghi"}});
  BufferedReader br = New(r, 8);
  EXPECT_EQ(br.TotalRead(), 0);
  (void)br.ReadByte();  // a
  EXPECT_EQ(br.TotalRead(), 1);
  (void)readOf(br, 3);  // bcd, from the buffer
  EXPECT_EQ(br.TotalRead(), 4);
  (void)readOf(br, 0);
  EXPECT_EQ(br.TotalRead(), 4);
  // All of "abcd" has been delivered, so this call has to fill and meets the error step.
  auto [b, err] = br.ReadByte();  // error, no byte
  EXPECT_TRUE(err == errBoom);
  EXPECT_EQ(br.TotalRead(), 4);
  // Asks the source for 3 and gets 2, then asks for the missing 1 and gets errBoom. The two bytes
  // count even though the call failed.
  Got g = readOf(br, 3);  // ef, then the error
  EXPECT_EQ(g.n, 2);
  EXPECT_TRUE(g.err == errBoom);
  EXPECT_EQ(br.TotalRead(), 6);
  g = readOf(br, 3);  // ghi straight from the stream
  EXPECT_EQ(g.n, 3);
  EXPECT_FALSE(g.err);
  EXPECT_EQ(br.TotalRead(), 9);
}

// What the buffer holds after each call: the bytes received and not yet
// delivered, those that came with an error included.
TEST(BufReaderBuffered, CountsReceivedBytesNotYetDelivered) {
  ScriptedReader r({{"abcd"}, {"efg", std::nullopt, errBoom}, {"hi"}});
  BufferedReader br = New(r, 8);
  EXPECT_EQ(br.Buffered(), 0);
  (void)br.ReadByte();  // a; bcd stay
  EXPECT_EQ(br.Buffered(), 3);
  (void)readOf(br, 2);  // bc, from the buffer
  EXPECT_EQ(br.Buffered(), 1);
  (void)br.ReadByte();  // d
  EXPECT_EQ(br.Buffered(), 0);
  auto [b, err] = br.ReadByte();  // the error; efg wait in the buffer
  EXPECT_TRUE(err == errBoom);
  EXPECT_EQ(br.Buffered(), 3);
  // errBoom was handed out by the ReadByte before and is not kept, so this Read takes the 3
  // waiting bytes and goes on to ask the source for the other 2.
  Got g = readOf(br, 5);  // efg, then hi straight from the stream
  EXPECT_EQ(g.bytes, "efghi");
  EXPECT_EQ(br.Buffered(), 0);
}

// ------------------------------------- little readers over a BufferedReader

TEST(BufReaderWithLittle, DrainedBufferMeansOneExactReadPerValue) {
  namespace little = octo::little;
  // After the code byte, AA BB is left in the buffer, and the first uint32 joins it with two bytes
  // read directly. That empties the buffer, and since direct reads never refill it, each later
  // value is requested by its own width.
  ScriptedReader r({
      {bytesOf({0x05, 0xAA, 0xBB})},                                    // fill: code and half a uint32
      {bytesOf({0xCC, 0xDD})},                                          // the missing half
      {bytesOf({0x00, 0x01, 0x00, 0x00})},                              // uint32 256
      {bytesOf({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},      // uint64
      {bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F})},      // 1.0
      {bytesOf({0x01, 0x01})},                                          // uint16 257
      {bytesOf({0xFF})},                                                // byte
      {bytesOf({0x01, 0x02}), std::nullopt, ErrEndOfStream},            // a truncated uint32
  });
  BufferedReader br = New(r, 1500);
  auto [code, errCode] = br.ReadByte();
  EXPECT_FALSE(errCode);
  EXPECT_EQ(code, 5);

  auto [u32a, e1] = little::ReadUint32(br);
  EXPECT_FALSE(e1);
  // The bytes AA BB CC DD, least significant first, joined from the buffer and the stream in their
  // order of arrival.
  EXPECT_EQ(u32a, 0xDDCCBBAAu);
  auto [u32b, e2] = little::ReadUint32(br);
  EXPECT_FALSE(e2);
  EXPECT_EQ(u32b, 256u);
  auto [u64, e3] = little::ReadUint64(br);
  EXPECT_FALSE(e3);
  EXPECT_EQ(u64, 0x0807060504030201u);
  auto [f64, e4] = little::ReadFloat64(br);
  EXPECT_FALSE(e4);
  // The bytes 00 .. F0 3F are 0x3FF0000000000000, which is 1.0 as an IEEE 754 double.
  EXPECT_EQ(f64, 1.0);
  auto [u16, e5] = little::ReadUint16(br);
  EXPECT_FALSE(e5);
  EXPECT_EQ(u16, 257);
  auto [byte, e6] = little::ReadByteAsInt(br);
  EXPECT_FALSE(e6);
  EXPECT_EQ(byte, 255);
  // End-of-stream reaches the little reader as the very value.
  auto [bad, e7] = little::ReadUint32(br);
  EXPECT_TRUE(e7 == ErrEndOfStream) << e7.Text();
  // Two of the four bytes did arrive, but a truncated value decodes to 0, not to a partial number.
  EXPECT_EQ(bad, 0u);

  // 1500 is the fill and the first 2 the missing half of the split value. The closing 4 and 2
  // belong to the truncated one: four bytes asked for, two received, then a request for the rest.
  EXPECT_EQ(r.Requests(), (Requests{1500, 2, 4, 8, 8, 2, 1, 4, 2}));
  // The final 2 are the bytes of the truncated value: Read delivered them, so they count although
  // no number came of them.
  EXPECT_EQ(br.TotalRead(), 1 + 4 + 4 + 8 + 8 + 2 + 1 + 2);
}

TEST(BufReaderWithLittle, ResponseThatFitsIsOneStreamRead) {
  namespace little = octo::little;
  // Nine bytes: code 5, the uint32 42 (2A 00 00 00), the bytes 3 and 2, and the uint16 255 (FF
  // 00). The first ReadByte takes in all of them, and each later value finds enough in the buffer.
  ScriptedReader r({{bytesOf({0x05, 0x2A, 0x00, 0x00, 0x00, 0x03, 0x02, 0xFF, 0x00})}});
  BufferedReader br = New(r, 1500);
  auto [code, e0] = br.ReadByte();
  EXPECT_EQ(code, 5);
  auto [id, e1] = little::ReadUint32(br);
  EXPECT_FALSE(e1);
  EXPECT_EQ(id, 42u);
  auto [type, e2] = little::ReadByte(br);
  EXPECT_FALSE(e2);
  EXPECT_EQ(type, 3);
  auto [digits, e3] = little::ReadByteAsInt(br);
  EXPECT_FALSE(e3);
  EXPECT_EQ(digits, 2);
  auto [u16, e4] = little::ReadUint16(br);
  EXPECT_FALSE(e4);
  EXPECT_EQ(u16, 255);
  EXPECT_EQ(r.Requests(), Requests{1500});
  EXPECT_EQ(br.TotalRead(), 9);
}

}  // namespace
}  // namespace bufreader
