#include "tools/series/series_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "octo/little/little.h"
#include "platform/io/bytes_reader.h"
#include "platform/io/file.h"
#include "platform/io/testkit/scripted_reader.h"
#include "platform/text/quote.h"
#include "platform/testkit/scratch_dir.h"

namespace series {
namespace {

namespace fs = std::filesystem;
using platform::io::testkit::ScriptedReader;
using platform::io::testkit::Step;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Compares values by their bits, so that -0 differs from 0 and NaN payloads count.
void expectRecord(const Record& got, std::uint32_t time, std::uint64_t valueBits) {
  EXPECT_EQ(got.Time, time);
  EXPECT_EQ(bits(got.Value), valueBits) << got.Value;
}

std::pair<Contents, platform::Error> readBytes(const std::string& bytes) {
  platform::io::BytesReader r({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  return ReadRecords(r);
}

TEST(ReadRecordsTest, DecodesExactBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t time;
    std::uint64_t valueBits;
  } cases[] = {
      {"zero", std::string(12, '\0'), 0, 0},
      {"byte order", "\x01\x02\x03\x04\x11\x12\x13\x14\x15\x16\x17\x18", 0x04030201u,
       0x1817161514131211u},
      {"time and 1.5", std::string("\x00\xf1\x53\x65\0\0\0\0\0\0\xf8\x3f", 12), 1700000000u,
       bits(1.5)},
      {"negative zero", std::string("\x07\0\0\0\0\0\0\0\0\0\0\x80", 12), 7, 0x8000000000000000u},
      {"NaN with a payload", std::string("\x01\0\0\0\x01\0\0\0\0\0\xf8\x7f", 12), 1,
       0x7ff8000000000001u},
      {"smallest subnormal", std::string("\x02\0\0\0\x01\0\0\0\0\0\0\0", 12), 2, 1},
      {"max time, -inf", std::string("\xff\xff\xff\xff\0\0\0\0\0\0\xf0\xff", 12), 0xffffffffu,
       bits(-std::numeric_limits<double>::infinity())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.bytes.size(), RecordSize);
    auto [contents, err] = readBytes(c.bytes);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(contents.Records.size(), 1u);
    EXPECT_EQ(contents.TornBytes, 0u);
    expectRecord(contents.Records[0], c.time, c.valueBits);
  }
}

// Two whole records and 0 to 11 bytes of a third, delivered whole and one byte at a time.
TEST(ReadRecordsTest, CountsTheBytesOfATornLastRecord) {
  const std::string two = std::string("\x01\0\0\0\0\0\0\0\0\0\xf0\x3f", 12) +  // 1, 1.0
                          std::string("\x02\0\0\0\0\0\0\0\0\0\0\x40", 12);     // 2, 2.0
  for (std::size_t torn = 0; torn < RecordSize; ++torn) {
    SCOPED_TRACE(torn);
    const std::string bytes = two + std::string(torn, '\x5a');
    std::vector<Step> oneByOne;
    for (char b : bytes) oneByOne.push_back({.bytes = std::string(1, b)});
    platform::io::BytesReader whole(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ScriptedReader pieces(oneByOne);
    for (platform::io::Reader* r : {static_cast<platform::io::Reader*>(&whole),
                                    static_cast<platform::io::Reader*>(&pieces)}) {
      auto [contents, err] = ReadRecords(*r);
      ASSERT_FALSE(err) << err.Text();
      ASSERT_EQ(contents.Records.size(), 2u);
      EXPECT_EQ(contents.TornBytes, torn);
      expectRecord(contents.Records[0], 1, bits(1.0));
      expectRecord(contents.Records[1], 2, bits(2.0));
    }
  }
}

// Hands over at most `piece` bytes a read, as a pipe or a slow disk may.
class piecesReader final : public platform::io::Reader {
 public:
  piecesReader(const std::string& bytes, std::size_t piece)
      : r_({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), piece_(piece) {}
  platform::Result<std::int64_t> Read(std::span<std::uint8_t> dst) override {
    // span::first must not be asked for more than dst holds, and a piece can be larger: the test
    // below also uses a piece of all 147521 bytes, while a block has 49152.
    return r_.Read(dst.first(std::min(dst.size(), piece_)));
  }

 private:
  platform::io::BytesReader r_;
  std::size_t piece_;
};

// Records are read a block at a time; a series spans blocks, and a read's
// pieces end anywhere in a record.
TEST(ReadRecordsTest, SeriesLongerThanABlockInOddPieces) {
  // 12293 records: three full blocks of 4096 and five more. With the five stray bytes the last
  // read gets 65 bytes, of which 60 are decoded and 5 reported as torn. 4096 repeats blockRecords,
  // so a larger block there needs a larger count here to keep spanning blocks.
  const std::size_t count = 3 * 4096 + 5;
  std::string bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t v = bits(static_cast<double>(i) / 4);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>(i >> (8 * b)));
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>(v >> (8 * b)));
  }
  bytes += "\x01\x02\x03\x04\x05";
  // 7 shares no factor with 12, so its pieces end at all twelve offsets within a record; 1000 is
  // 83 records and 4 bytes.
  for (std::size_t piece : {std::size_t{1000}, std::size_t{7}, bytes.size()}) {
    SCOPED_TRACE(piece);
    piecesReader r(bytes, piece);
    auto [contents, err] = ReadRecords(r);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(contents.Records.size(), count);
    EXPECT_EQ(contents.TornBytes, 5u);
    // Steps of 997 sample each of the three full blocks but stop at 11964, short of the last five
    // records, so the check of back() below is what covers the final partial read.
    for (std::uint32_t i = 0; i < count; i += 997) {
      expectRecord(contents.Records[i], i, bits(static_cast<double>(i) / 4));
    }
    expectRecord(contents.Records.back(), count - 1, bits(static_cast<double>(count - 1) / 4));
  }
}

TEST(ReadRecordsTest, EmptyStreamHasNoRecords) {
  auto [contents, err] = readBytes("");
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(contents.Records.empty());
  EXPECT_EQ(contents.TornBytes, 0u);
}

// After 15 bytes and an error, 12 are decoded and 3 dropped, with TornBytes left at 0 because it
// is set only at the end of the stream. Counts out of range must not be added to the bytes
// received: 12 minus 1 would be 11 and lose the record, and 12 plus 1048576 would reach far beyond
// the block.
TEST(ReadRecordsTest, StreamErrorKeepsTheRecordsBeforeIt) {
  const platform::Error broken = platform::NewError("broken");
  const std::string one("\x09\0\0\0\0\0\0\0\0\0\xf0\x3f", 12);  // 9, 1.0
  const Step empty{.bytes = ""};
  struct Case {
    const char* name;
    std::vector<Step> steps;
    platform::Error want;
  } cases[] = {
      {"error after a record and a half",
       {{.bytes = one + "\x01\x02\x03"}, {.bytes = "", .err = broken}},
       broken},
      {"a count above the destination",
       {{.bytes = one}, {.bytes = "", .count = 1 << 20}},
       octo::little::ErrReadOverflow},
      {"a negative count",
       {{.bytes = one}, {.bytes = "", .count = -1}},
       octo::little::ErrNegativeReadCount},
      {"empty reads without end",
       {{.bytes = one}, empty, empty, empty, empty, empty, empty},
       platform::io::ErrNoProgress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader r(c.steps);
    auto [contents, err] = ReadRecords(r);
    EXPECT_EQ(err, c.want) << err.Text();
    ASSERT_EQ(contents.Records.size(), 1u);
    expectRecord(contents.Records[0], 9, bits(1.0));
    EXPECT_EQ(contents.TornBytes, 0u);
  }
}

// The whole file through SeriesFile, block by block, from record `from`.
std::pair<Contents, platform::Error> readFile(const std::string& path, std::uint64_t from = 0) {
  auto [file, err] = SeriesFile::Open(path);
  if (err) return {{}, err};
  if (auto serr = file->Skip(from)) return {{}, serr};
  Contents contents;
  for (;;) {
    auto [records, rerr] = file->Next();
    contents.Records.insert(contents.Records.end(), records.begin(), records.end());
    if (rerr) return {std::move(contents), rerr};
    if (records.empty()) break;
  }
  EXPECT_EQ(file->Records(), from + contents.Records.size());
  contents.TornBytes = file->TornBytes();
  return {std::move(contents), {}};
}

class SeriesFileTest : public ::testing::Test {
 protected:
  // With an empty path, dir_ / name would be a relative name and the files would land in the
  // current folder. A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Declared ahead of dir_, whose initializer calls scratch_.path(); members are initialized in
  // this order.
  platform::testkit::ScratchDir scratch_{"series_file_test"};
  fs::path dir_ = scratch_.path();
};

TEST_F(SeriesFileTest, ReadsAFileAndALinkToIt) {
  const std::string bytes = std::string("\x03\0\0\0\0\0\0\0\0\0\x08\x40", 12) + "\x01\x02";
  const std::string path = write("7.2", bytes);
  fs::create_symlink(path, dir_ / "8.2");
  for (const std::string& p : {path, (dir_ / "8.2").string()}) {
    SCOPED_TRACE(p);
    auto [contents, err] = readFile(p);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(contents.Records.size(), 1u);
    expectRecord(contents.Records[0], 3, bits(3.0));
    EXPECT_EQ(contents.TornBytes, 2u);
  }
  auto [empty, err] = readFile(write("9.0", ""));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(empty.Records.empty());
  EXPECT_EQ(empty.TornBytes, 0u);
}

// A file longer than a block: its size at opening, and the last records
// alone after a skip, counted from where the skip ended.
TEST_F(SeriesFileTest, SkipsToTheLastRecordsOfALongFile) {
  const std::uint32_t count = 2 * RecordReader::BlockRecords + 10;
  std::string bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t v = bits(i * 0.5);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>(i >> (8 * b)));
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>(v >> (8 * b)));
  }
  const std::string path = write("4.1", bytes + "\x07");
  {
    auto [file, err] = SeriesFile::Open(path);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(file->Size(), bytes.size() + 1);
  }
  for (std::uint64_t from : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{count - 3},
                             std::uint64_t{count}}) {
    SCOPED_TRACE(from);
    auto [contents, err] = readFile(path, from);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(contents.Records.size(), count - from);
    EXPECT_EQ(contents.TornBytes, 1u);
    if (from < count) expectRecord(contents.Records[0], from, bits(from * 0.5));
  }
}

// A name that is not printable is quoted in the errors that name it.
TEST_F(SeriesFileTest, ErrorsQuoteNamesThatAreNotPrintable) {
  const std::string odd = (dir_ / "7.2\n1 file checked, 0 failed").string();
  fs::create_directory(odd);
  auto [file, err] = SeriesFile::Open(odd);
  EXPECT_EQ(err.Text(), "read " + platform::text::Quote(odd) + ": not a regular file");
  const std::string missing = (dir_ / "\x1b[2K8.2").string();
  auto [none, merr] = SeriesFile::Open(missing);
  EXPECT_EQ(merr.Text(), "open " + platform::text::Quote(missing) + ": no such file or directory");
}

// What the export's codec writes into a file reads back bit for bit.
TEST_F(SeriesFileTest, ReadsWhatTheLittleWritersWrote) {
  const Record written[] = {
      {0, -0.0},
      {1700000000, 0.1},
      {1700000060, std::numeric_limits<double>::denorm_min()},
      {0xffffffffu, -std::numeric_limits<double>::quiet_NaN()},
  };
  const std::string path = (dir_ / "5.1").string();
  {
    auto [file, err] = platform::io::File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_FALSE(err) << err.Text();
    platform::io::BufferedWriter w(*file, 7);
    for (const Record& r : written) {
      ASSERT_FALSE(octo::little::WriteUint32(w, r.Time));
      ASSERT_FALSE(octo::little::WriteFloat64(w, r.Value));
    }
    ASSERT_FALSE(w.Flush());
    ASSERT_FALSE(file->Close());
  }
  auto [contents, err] = readFile(path);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(contents.Records.size(), std::size(written));
  EXPECT_EQ(contents.TornBytes, 0u);
  for (std::size_t i = 0; i < std::size(written); ++i) {
    SCOPED_TRACE(i);
    expectRecord(contents.Records[i], written[i].Time, bits(written[i].Value));
  }
}

// A FIFO without a writer would block an ordinary open for ever; the test's
// time-out is what catches a hang.
TEST_F(SeriesFileTest, RefusesWhatIsNoRegularFileWithoutHanging) {
  const std::string missing = (dir_ / "1.0").string();
  const std::string fifo = (dir_ / "2.0").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir_ / "3.0").string();
  fs::create_directory(folder);
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {fifo, "read " + fifo + ": not a regular file"},
      {folder, "read " + folder + ": not a regular file"},
      {"/dev/null", "read /dev/null: not a regular file"},
  };
  for (const Case& c : cases) {
    auto [contents, err] = readFile(c.path);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_TRUE(contents.Records.empty());
  }
}

TEST(ParseNameTest, AcceptsOnlyIdDotDigits) {
  struct Case {
    std::string name;
    std::optional<Name> want;
  } cases[] = {
      {"7.2", Name{7, 2}},
      {"0.0", Name{0, 0}},
      {"1234.10", Name{1234, 10}},
      {"4294967295.255", Name{4294967295u, 255}},
      {"4294967296.2", std::nullopt},  // id above 32 bits
      {"99999999999999999999.2", std::nullopt},
      {"7.256", std::nullopt},
      {"", std::nullopt},
      {"7", std::nullopt},
      {"7.", std::nullopt},
      {".2", std::nullopt},
      {".", std::nullopt},
      {"07.2", std::nullopt},
      {"7.02", std::nullopt},
      {"7.00", std::nullopt},
      {"+7.2", std::nullopt},
      {"-7.2", std::nullopt},
      {"7.-2", std::nullopt},
      {" 7.2", std::nullopt},
      {"7.2 ", std::nullopt},
      {"7.2\n", std::nullopt},
      {"7,2", std::nullopt},
      {"7.2.3", std::nullopt},
      {"0x7.2", std::nullopt},
      {"a.2", std::nullopt},
      {".7.2", std::nullopt},
      {"7.2.tmp", std::nullopt},
      {".7.2.0123456789abcdef.tmp", std::nullopt},
      {std::string("7\0.2", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Name> got = ParseName(c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->MetricID, c.want->MetricID);
      EXPECT_EQ(got->FracDigits, c.want->FracDigits);
    }
  }
}

}  // namespace
}  // namespace series
