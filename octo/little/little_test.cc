#include "octo/little/little.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/error.h"
#include "platform/io/stream.h"
#include "platform/io/testkit/recording_writer.h"
#include "platform/io/testkit/scripted_reader.h"

namespace octo::little {
namespace {

using platform::Error;
using platform::io::ErrEndOfStream;
using platform::io::ErrNoProgress;
using platform::io::testkit::RecordingWriter;
using platform::io::testkit::ScriptedReader;
using platform::io::testkit::Step;
using platform::io::testkit::WriteStep;

// Error equality means sharing one object, so a result equals errBoom only if this very error was
// handed through; a new error with the same text would not match.
const Error errBoom = platform::NewError("connection reset");

// Taking ints lets the tables write values such as 0xFF without a narrowing error, and push_back
// keeps zero bytes that a C string would end at.
std::string bytesOf(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The length is passed along because the buffers may contain zero bytes.
std::string str(std::span<const std::uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// No bytes and no error: the kind of read that ReadNInto counts towards maxReadAttempts.
Step emptyStep() { return Step{"", std::nullopt, {}}; }

// ---------------------------------------------------------------- ReadNInto

TEST(LittleReadNInto, EmptyDestinationDoesNotCallTheStream) {
  // The scripted error would come back if the stream were called at all, so both checks below
  // would notice it.
  ScriptedReader r({{"", std::nullopt, errBoom}});
  std::vector<std::uint8_t> none;
  EXPECT_FALSE(ReadNInto(r, none));
  EXPECT_EQ(r.Calls(), 0u);
}

TEST(LittleReadNInto, FillsExactlyOverSeveralPartialReads) {
  ScriptedReader r({{"ab"}, {"cde"}, {"f"}, {"unused"}});
  std::array<std::uint8_t, 6> buf{};
  EXPECT_FALSE(ReadNInto(r, buf));
  EXPECT_EQ(str(buf), "abcdef");
  // Each call is offered exactly the unfilled rest.
  EXPECT_EQ(r.Requests(), (std::vector<std::size_t>{6, 4, 1}));
  // The buffer is full after 2 + 3 + 1 bytes, so the fourth step must still be waiting; reading
  // ahead would take bytes that belong to the next value.
  EXPECT_EQ(r.Remaining(), 1u);
}

TEST(LittleReadNInto, ErrorWithTheLastBytesIsDropped) {
  // The full count arrives on the first call for one stream and on the second for the other, where
  // 2 of 4 bytes are already in and the rest is 2. In both, the count equals the rest and the
  // error is not looked at.
  for (const Error& err : {ErrEndOfStream, errBoom}) {
    SCOPED_TRACE(err.Text());
    ScriptedReader whole({{"abcd", std::nullopt, err}});
    std::array<std::uint8_t, 4> buf{};
    EXPECT_FALSE(ReadNInto(whole, buf));
    EXPECT_EQ(str(buf), "abcd");

    ScriptedReader split({{"ab"}, {"cd", std::nullopt, err}});
    buf = {};
    EXPECT_FALSE(ReadNInto(split, buf));
    EXPECT_EQ(str(buf), "abcd");
    EXPECT_EQ(split.Calls(), 2u);
  }
}

// One request that fails; the error must be the very value expected.
struct FailCase {
  const char* name;
  std::size_t want;
  std::vector<Step> steps;
  Error expected;
  // Number of Read calls expected, the failing one included, which shows that the loop stops there
  // and does not retry.
  std::size_t calls;
};

TEST(LittleReadNInto, Failures) {
  const std::vector<FailCase> cases = {
      {"eof before any byte", 4, {{"", std::nullopt, ErrEndOfStream}}, ErrEndOfStream, 1},
      {"eof with some bytes", 4, {{"ab", std::nullopt, ErrEndOfStream}}, ErrEndOfStream, 1},
      {"eof after a partial read",
       4,
       {{"a"}, {"b", std::nullopt, ErrEndOfStream}},
       ErrEndOfStream,
       2},
      {"stream exhausted", 4, {{"ab"}}, ErrEndOfStream, 2},
      {"other error, no bytes", 4, {{"", std::nullopt, errBoom}}, errBoom, 1},
      {"other error with some bytes", 4, {{"a"}, {"b", std::nullopt, errBoom}}, errBoom, 2},
      {"overflow: count 2 for 1 byte", 1, {{"xy", 2, {}}}, ErrReadOverflow, 1},
      {"overflow after a partial read", 4, {{"ab"}, {"cde"}}, ErrReadOverflow, 2},
      {"negative count", 1, {{"", -1, {}}}, ErrNegativeReadCount, 1},
      {"negative count after a partial read", 4, {{"ab"}, {"", -5, {}}}, ErrNegativeReadCount, 2},
      // The stream's error is looked at before the count is judged.
      {"error beats overflow", 1, {{"xyz", 3, errBoom}}, errBoom, 1},
      {"error beats negative count", 1, {{"", -1, errBoom}}, errBoom, 1},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader r(c.steps);
    std::vector<std::uint8_t> buf(c.want);
    const Error err = ReadNInto(r, buf);
    EXPECT_TRUE(err == c.expected)
        << "got \"" << err.Text() << "\", want \"" << c.expected.Text() << "\"";
    EXPECT_EQ(r.Calls(), c.calls);
  }
}

TEST(LittleReadNInto, ErrorTexts) {
  EXPECT_EQ(ErrReadOverflow.Text(), "octo: reader returned 'n' > bufsize");
  EXPECT_EQ(ErrNegativeReadCount.Text(), "octo: reader returned negative 'n'");
  EXPECT_EQ(ErrNoProgress.Text(), "multiple Read calls return no data or error");
  EXPECT_EQ(maxReadAttempts, 5);
}

TEST(LittleReadNInto, FifthEmptyCallInAllGivesNoProgress) {
  // 2 bytes, 4 empties, 1 byte, 1 more empty: the empties are not
  // consecutive, yet the fifth one in all ends the read.
  ScriptedReader r(
      {{"ab"}, emptyStep(), emptyStep(), emptyStep(), emptyStep(), {"c"}, emptyStep(), {"defgh"}});
  std::array<std::uint8_t, 8> buf{};
  EXPECT_TRUE(ReadNInto(r, buf) == ErrNoProgress);
  EXPECT_EQ(r.Calls(), 7u);
  EXPECT_EQ(r.Remaining(), 1u);
}

// The sixth step would fill the one-byte buffer, so the error can only come from the limit on
// empty reads.
TEST(LittleReadNInto, FiveEmptiesInARowGiveNoProgress) {
  ScriptedReader r({emptyStep(), emptyStep(), emptyStep(), emptyStep(), emptyStep(), {"a"}});
  std::array<std::uint8_t, 1> buf{};
  EXPECT_TRUE(ReadNInto(r, buf) == ErrNoProgress);
  EXPECT_EQ(r.Calls(), 5u);
}

TEST(LittleReadNInto, FourEmptiesAreTolerated) {
  // Bytes copied by an empty call must not count as received.
  ScriptedReader r({{"zz", 0, {}}, {"ab"}, emptyStep(), emptyStep(), {"zz", 0, {}}, {"cd"}});
  std::array<std::uint8_t, 4> buf{};
  EXPECT_FALSE(ReadNInto(r, buf));
  // A reported count of 0 leaves the position where it was, so the next real bytes overwrite each
  // "zz".
  EXPECT_EQ(str(buf), "abcd");
  // An empty read does not shrink the request: 4 is asked for twice, then "ab" brings the rest
  // down to 2 for the remaining four calls.
  EXPECT_EQ(r.Requests(), (std::vector<std::size_t>{4, 4, 2, 2, 2, 2}));
}

// -------------------------------------------------------------------- ReadN

TEST(LittleReadN, ZeroIsEmptyWithoutCallingTheStream) {
  ScriptedReader r({{"", std::nullopt, errBoom}});
  auto [b, err] = ReadN(r, 0);
  EXPECT_FALSE(err);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(r.Calls(), 0u);
}

// The sign must be tested before n is cast to size_t, where -1 would turn into the largest
// possible size. The minimum value is included because it has no positive counterpart in 64 bits.
TEST(LittleReadN, NegativeIsAnErrorWithoutCallingTheStream) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-3, "wrong n=-3"},
      {-1, "wrong n=-1"},
      {std::numeric_limits<std::int64_t>::min(), "wrong n=-9223372036854775808"},
  };
  for (const auto& [n, text] : cases) {
    ScriptedReader r({{"abc"}});
    auto [b, err] = ReadN(r, n);
    EXPECT_EQ(err.Text(), text);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(r.Calls(), 0u);
  }
}

TEST(LittleReadN, ReturnsTheBytes) {
  ScriptedReader r({{"ab"}, {"c"}});
  auto [b, err] = ReadN(r, 3);
  EXPECT_FALSE(err);
  EXPECT_EQ(str(b), "abc");
}

// Three of the four bytes have arrived when the error comes; they are given up with the buffer
// rather than returned as a short result.
TEST(LittleReadN, ErrorReturnsEmpty) {
  for (const Error& e : {ErrEndOfStream, errBoom}) {
    ScriptedReader r({{"ab"}, {"c", std::nullopt, e}});
    auto [b, err] = ReadN(r, 4);
    EXPECT_TRUE(err == e) << err.Text();
    EXPECT_TRUE(b.empty());
  }
}

// ----------------------------------------------------------- fixed width

// A decoder seen through its value's bits, so one table holds them all.
struct Decoder {
  const char* name;
  // Bytes taken from the stream, which can be fewer than the result type holds: ReadByteAsInt
  // takes 1 and returns 64 bits.
  std::size_t size;
  std::function<platform::Result<std::uint64_t>(platform::io::Reader&)> read;
};

// The reader is a template argument, so each instantiation is a plain function with the one
// signature that Decoder::read accepts. A double goes through bit_cast because a numeric
// conversion would turn 1.0 into 1 and lose the sign of -0.0. The value is passed on even with an
// error, so that tests can check that it is zero.
template <typename T, platform::Result<T> (*F)(platform::io::Reader&)>
platform::Result<std::uint64_t> asBits(platform::io::Reader& r) {
  auto [v, err] = F(r);
  if constexpr (std::is_same_v<T, double>) {
    return {std::bit_cast<std::uint64_t>(v), err};
  } else {
    return {static_cast<std::uint64_t>(v), err};
  }
}

// The tables below hold pointers to these decoders, which therefore live at namespace scope.
const Decoder readByte{"ReadByte", 1, asBits<std::uint8_t, ReadByte>};
const Decoder readByteAsInt{"ReadByteAsInt", 1, asBits<std::int64_t, ReadByteAsInt>};
const Decoder readUint16{"ReadUint16", 2, asBits<std::uint16_t, ReadUint16>};
const Decoder readUint32{"ReadUint32", 4, asBits<std::uint32_t, ReadUint32>};
const Decoder readUint32AsInt{"ReadUint32AsInt", 4, asBits<std::int64_t, ReadUint32AsInt>};
const Decoder readUint64{"ReadUint64", 8, asBits<std::uint64_t, ReadUint64>};
const Decoder readFloat64{"ReadFloat64", 8, asBits<double, ReadFloat64>};

struct DecodeCase {
  const Decoder* dec;
  std::string bytes;
  std::uint64_t bits;  // the value (for ReadFloat64 its bit pattern)
};

TEST(LittleDecode, Values) {
  const std::vector<DecodeCase> cases = {
      {&readByte, bytesOf({0x00}), 0},
      {&readByte, bytesOf({0xFF}), 0xFF},
      {&readByteAsInt, bytesOf({0xFF}), 255},
      {&readByteAsInt, bytesOf({0x80}), 128},
      {&readUint16, bytesOf({0xFF, 0x00}), 255},
      {&readUint16, bytesOf({0x01, 0x01}), 257},
      {&readUint16, bytesOf({0x00, 0xFF}), 0xFF00},
      {&readUint32, bytesOf({0x00, 0x01, 0x00, 0x00}), 256},
      {&readUint32, bytesOf({0x78, 0x56, 0x34, 0x12}), 0x12345678},
      {&readUint32, bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFF},
      {&readUint32AsInt, bytesOf({0xFF, 0xFF, 0xFF, 0xFF}), 4294967295},
      {&readUint32AsInt, bytesOf({0x00, 0x00, 0x00, 0x80}), 2147483648},
      {&readUint64, bytesOf({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}), 0x0807060504030201},
      {&readUint64, bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFFFFFFFFF},
      {&readUint64, bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}), 0x8000000000000000},
      {&readFloat64, bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}),
       0x3FF0000000000000},  // 1.0
      {&readFloat64, bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}),
       0x8000000000000000},  // -0.0
      {&readFloat64, bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x7F}),
       0x7FF0000000000000},  // +inf
      {&readFloat64, bytesOf({0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0xF8, 0xFF}),
       0xFFF80000DEADBEEF},  // NaN payload
      {&readFloat64, bytesOf({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
       0x0000000000000001},  // denormal
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dec->name << " 0x" << std::hex << c.bits);
    ScriptedReader r({{c.bytes}, {"more"}});
    auto [bits, err] = c.dec->read(r);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(r.Requests(), std::vector<std::size_t>{c.dec->size});
  }
}

// Complements the bit patterns above by looking at the results as doubles.
TEST(LittleDecode, Float64Values) {
  auto read = [](const std::string& bytes) {
    ScriptedReader r({{bytes}});
    auto [v, err] = ReadFloat64(r);
    EXPECT_FALSE(err);
    return v;
  };
  EXPECT_EQ(read(bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F})), 1.0);
  const double negZero = read(bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}));
  // This holds for both zeros, so the sign needs the separate check that follows.
  EXPECT_EQ(negZero, 0.0);
  EXPECT_TRUE(std::signbit(negZero));
  EXPECT_TRUE(std::isnan(read(bytesOf({0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0xF8, 0xFF}))));
}

// The pieces 00, 01 00 and 00 join to 00 01 00 00, which is 256. Their uneven lengths put the
// seams inside the number, and the requests fall from 4 to 3 to 1.
TEST(LittleDecode, ValueAssembledAcrossPartialReads) {
  ScriptedReader r({{bytesOf({0x00})}, {bytesOf({0x01, 0x00})}, {bytesOf({0x00})}});
  auto [v, err] = ReadUint32(r);
  EXPECT_FALSE(err);
  EXPECT_EQ(v, 256u);
  EXPECT_EQ(r.Requests(), (std::vector<std::size_t>{4, 3, 1}));
}

TEST(LittleDecode, ZeroValueAndTheErrorOnFailure) {
  // Bytes of all ones make any partly decoded value visible as nonzero, and eight of them cover
  // the widest decoder.
  const std::string ff(8, '\xFF');
  for (const Decoder* d : {&readByte, &readByteAsInt, &readUint16, &readUint32, &readUint32AsInt,
                           &readUint64, &readFloat64}) {
    SCOPED_TRACE(d->name);
    // The stream writes 0xFF bytes but reports fewer than asked for (none
    // for the one-byte readers), with an error.
    const std::int64_t partial = static_cast<std::int64_t>(d->size) / 2;
    // The reported count is 0, 1, 2 or 4 for widths 1, 2, 4 and 8, so it stays below the request
    // and the error is not dropped as it would be with a full count.
    for (const Error& e : {ErrEndOfStream, errBoom}) {
      ScriptedReader r({{ff, partial, e}});
      auto [bits, err] = d->read(r);
      EXPECT_TRUE(err == e) << err.Text();
      EXPECT_EQ(bits, 0u);  // for ReadFloat64: +0.0
    }
    // A count of 9 is above the widest request of 8, so the same script overflows whichever
    // decoder runs.
    ScriptedReader over({{ff, 9, {}}});
    auto [bits, err] = d->read(over);
    EXPECT_TRUE(err == ErrReadOverflow) << err.Text();
    EXPECT_EQ(bits, 0u);

    ScriptedReader stalled({emptyStep(), emptyStep(), emptyStep(), emptyStep(), emptyStep()});
    auto [bits2, err2] = d->read(stalled);
    EXPECT_TRUE(err2 == ErrNoProgress) << err2.Text();
    EXPECT_EQ(bits2, 0u);
  }
}

// ------------------------------------------------------------------ writers

struct WriteCase {
  const char* name;
  // Through this signature the generic lambdas below see a plain Writer, so the write templates
  // are instantiated with the base type and call Write virtually.
  std::function<Error(platform::io::Writer&)> write;
  std::string bytes;
};

const std::vector<WriteCase>& writeCases() {
  static const std::vector<WriteCase> cases = {
      {"WriteUint32(1)", [](auto& w) { return WriteUint32(w, 1); },
       bytesOf({0x01, 0x00, 0x00, 0x00})},
      {"WriteUint32(0x12345678)", [](auto& w) { return WriteUint32(w, 0x12345678); },
       bytesOf({0x78, 0x56, 0x34, 0x12})},
      {"WriteUint32(max)", [](auto& w) { return WriteUint32(w, 0xFFFFFFFF); },
       bytesOf({0xFF, 0xFF, 0xFF, 0xFF})},
      {"WriteUint64(0x0807060504030201)",
       [](auto& w) { return WriteUint64(w, 0x0807060504030201); },
       bytesOf({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08})},
      {"WriteUint64(1)", [](auto& w) { return WriteUint64(w, 1); },
       bytesOf({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})},
      {"WriteFloat64(1.0)", [](auto& w) { return WriteFloat64(w, 1.0); },
       bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F})},
      {"WriteFloat64(-0.0)", [](auto& w) { return WriteFloat64(w, -0.0); },
       bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80})},
      {"WriteFloat64(-inf)",
       [](auto& w) { return WriteFloat64(w, -std::numeric_limits<double>::infinity()); },
       bytesOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF})},
      {"WriteFloat64(NaN payload)",
       [](auto& w) {
         return WriteFloat64(w, std::bit_cast<double>(std::uint64_t{0xFFF80000DEADBEEF}));
       },
       bytesOf({0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0xF8, 0xFF})},
  };
  return cases;
}

TEST(LittleWrite, EmitsTheBytesInOneWriteCall) {
  for (const WriteCase& c : writeCases()) {
    SCOPED_TRACE(c.name);
    RecordingWriter w;
    EXPECT_FALSE(c.write(w));
    // Comparing the whole list of writes with a single entry checks the bytes and also that they
    // were not split over several calls.
    EXPECT_EQ(w.Writes(), std::vector<std::string>{c.bytes});
  }
}

TEST(LittleWrite, ReturnsTheStreamErrorUnchangedWithoutRetry) {
  for (const WriteCase& c : writeCases()) {
    SCOPED_TRACE(c.name);
    // With an error set, the count must make no difference, whether nothing was taken or part of
    // the value.
    for (std::int64_t count : {0, 2}) {
      RecordingWriter w(std::vector<WriteStep>{{count, errBoom}});
      EXPECT_TRUE(c.write(w) == errBoom);
      EXPECT_EQ(w.Calls(), 1u);
    }
    // A short count without an error is not examined: success, no retry.
    RecordingWriter shortWrite(std::vector<WriteStep>{{1, {}}});
    // One byte is short of both widths, 4 and 8, yet the result is success because the writers
    // return just the stream's error.
    EXPECT_FALSE(c.write(shortWrite));
    EXPECT_EQ(shortWrite.Calls(), 1u);
  }
}

TEST(LittlePutUint32, StoresTheFirstFourBytes) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {1, bytesOf({0x01, 0x00, 0x00, 0x00, 0xAA, 0xAA})},
      {256, bytesOf({0x00, 0x01, 0x00, 0x00, 0xAA, 0xAA})},
      {0x12345678, bytesOf({0x78, 0x56, 0x34, 0x12, 0xAA, 0xAA})},
      {0xFFFFFFFF, bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xAA})},
  };
  for (const auto& [num, bytes] : cases) {
    std::array<std::uint8_t, 6> a;
    // The last two bytes act as guards: they must still be 0xAA afterwards, which shows that a
    // longer span is not touched beyond its fourth byte.
    a.fill(0xAA);
    PutUint32(a, num);
    EXPECT_EQ(str(a), bytes) << num;
  }
  // Four bytes is the smallest span PutUint32 accepts. The number 0x01020304 has four different
  // bytes, so a wrong order would show.
  std::array<std::uint8_t, 4> exact{};
  PutUint32(exact, 0x01020304);
  EXPECT_EQ(str(exact), bytesOf({0x04, 0x03, 0x02, 0x01}));
}

TEST(LittlePutUint64, StoresTheFirstEightBytes) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {1, bytesOf({0x01, 0, 0, 0, 0, 0, 0, 0, 0xAA})},
      {0x0102030405060708, bytesOf({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA})},
      {0xFFFFFFFFFFFFFFFF, bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA})},
  };
  for (const auto& [num, bytes] : cases) {
    std::array<std::uint8_t, 9> a;
    a.fill(0xAA);
    PutUint64(a, num);
    EXPECT_EQ(str(a), bytes) << num;
  }
}

}  // namespace
}  // namespace octo::little
