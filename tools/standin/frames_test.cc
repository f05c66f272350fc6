#include "tools/standin/frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/io/bytes_writer.h"
#include "platform/io/testkit/recording_writer.h"

namespace standin {
namespace {

proto::CumulativeMeasure measureAt(std::uint32_t i) {
  return {1700000000 + 60 * i, 0.5 * i, 1.5 * i};
}

// The measures 0, 1, ... in order; the one at failAt (when given) fails.
MeasureSource counting(std::uint64_t failAt = UINT64_MAX) {
  return [i = std::uint32_t{0}, failAt]() mutable -> platform::Result<proto::CumulativeMeasure> {
    if (i == failAt) return {{}, platform::NewError("the file shrank")};
    return {measureAt(i++), {}};
  };
}

// The whole list of count measures in chunks of chunk, as it must go out.
std::string wholeList(std::uint32_t count, std::uint32_t chunk) {
  std::string out;
  for (std::uint32_t first = 0; first < count; first += chunk) {
    std::vector<proto::CumulativeMeasure> part;
    for (std::uint32_t i = first; i < count && i < first + chunk; ++i) part.push_back(measureAt(i));
    out += ChunkFrame(part);
  }
  return out + EndFrame();
}

TEST(SendListTest, SendsEveryMeasureInChunksThenTheEnd) {
  struct Case {
    std::uint32_t count, chunk;
  };
  for (const Case c : {Case{0, 10}, Case{5, 2}, Case{6, 2}, Case{3, 100}, Case{20000, 3000}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " in chunks of " << c.chunk);
    platform::io::BytesWriter out;
    EXPECT_TRUE(SendList(out, c.count, c.chunk, counting()));
    EXPECT_EQ(out.Bytes(), wholeList(c.count, c.chunk));
  }
}

// A measure that cannot be read cuts the list off: what went out is the
// start of the list, without its end, so the client cannot take it whole.
TEST(SendListTest, AMeasureThatFailsCutsTheListOff) {
  constexpr std::uint32_t count = 20000, chunk = 3000;
  const std::string whole = wholeList(count, chunk);
  for (std::uint64_t failAt : {0, 1, 2999, 3000, 19999}) {
    SCOPED_TRACE(failAt);
    platform::io::BytesWriter out;
    EXPECT_FALSE(SendList(out, count, chunk, counting(failAt)));
    EXPECT_LT(out.Bytes().size(), whole.size());
    EXPECT_EQ(out.Bytes(), whole.substr(0, out.Bytes().size()));
  }
}

TEST(SendListTest, AWriteThatFailsEndsTheList) {
  platform::io::testkit::RecordingWriter out({{0, platform::NewError("write: broken pipe")}});
  EXPECT_FALSE(SendList(out, 20000, 3000, counting()));
  EXPECT_EQ(out.Calls(), 1u);
}

}  // namespace
}  // namespace standin
