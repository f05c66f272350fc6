// Runs of the built series program on small series folders made in a
// scratch directory: exact output, exit status and what goes where.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/testkit/process.h"
#include "tools/series/series_file.h"

namespace series {
namespace {

namespace fs = std::filesystem;
using platform::testkit::Outcome;

// Records as the export writes them.
std::string bytesOf(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) {
    const std::uint64_t v = std::bit_cast<std::uint64_t>(r.Value);
    // Lowest byte first: 1700000000 is 0x6553f100 and goes out as 00 f1 53 65. The shifts keep
    // this independent of the octo::little codec.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(r.Time >> (8 * i)));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  }
  return out;
}

// n records a minute apart from 2023-11-14T22:13:20Z, values rising by a quarter.
std::vector<Record> rising(std::size_t n) {
  std::vector<Record> records;
  // The time is computed in 32 bits, ample for the 5000 records used here at most. rising(1000)
  // ends at 1700059940 with 249.75.
  for (std::uint32_t i = 0; i < n; ++i) records.push_back({1700000000 + 60 * i, 0.25 * i});
  return records;
}

// Cases put a bad series over one from goodExport and rely on the later bytes replacing the
// earlier ones.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  platform::testkit::WriteFile(path, bytes);
}

// An export's working folder "export" with one good series of each kind.
void goodExport(const fs::path& work) {
  // 1000 is the smallest count that check accepts, as the 999-record case shows.
  put(work / "export/cumulative/7.2", bytesOf(rising(1000)));
  std::vector<Record> wavy = rising(1001);
  // Negating every second value gives -0, 0.25, -0.5, 0.75 and so on, a series that falls again
  // and again. The rule against falling values is for cumulative series, so this one has to pass.
  for (std::size_t i = 0; i < wavy.size(); i += 2) wavy[i].Value = -wavy[i].Value;
  put(work / "export/instant/8.0", bytesOf(wavy));
}

class SeriesTest : public platform::testkit::ScratchTest {
 protected:
  SeriesTest() : ScratchTest("series_test") {}

  // Runs series with args in work(), in a time zone far from UTC.
  Outcome Series(std::vector<std::string> args) {
    args.insert(args.begin(), "series");
    // Kolkata is 5:30 ahead of UTC, so the first record's 22:13:20 would come out as 03:43:20 the
    // next day if the program printed local time.
    return platform::testkit::RunChild(CommandFor(SERIES_BIN, args, {"TZ=Asia/Kolkata"}));
  }

  // A run of series in a fresh work() that setup fills, and what it must give.
  struct Case {
    const char* name;
    std::function<void(const fs::path& work)> setup;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };

  // The array size is deduced from the table. The checks on a run are not fatal, so a failing case
  // does not keep the later ones from running.
  template <std::size_t n>
  void RunCases(const Case (&cases)[n]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work());
    fs::create_directory(work());
    c.setup(work());
    const Outcome o = Series(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
  }
};

// The whole output when nothing is wrong, shared because naming the export folder and naming its
// two subfolders must come to the same.
const char* const goodSummary = "2 files checked, 0 failed, 0 non-series entries\n";


TEST_F(SeriesTest, CheckReportsProblemsByFileAndRecord) {
  const Case cases[] = {
      {"good export", goodExport, {"check", "export"}, 0, goodSummary, ""},
      {"good export, its folders named",
       goodExport,
       {"check", "export/cumulative", "export/instant/"},
       0,
       goodSummary,
       ""},
      {"a time falls",
       [](const fs::path& w) {
         goodExport(w);
         std::vector<Record> r = rising(1000);
         r[499].Time = r[497].Time;
         put(w / "export/instant/8.0", bytesOf(r));
       },
       {"check", "export"},
       1,
       "export/instant/8.0: record 500: time 1700029820 after 1700029880: times must not fall\n"
       "2 files checked, 1 failed, 0 non-series entries\n",
       ""},
      {"a torn last record",
       [](const fs::path& w) {
         goodExport(w);
         put(w / "export/cumulative/7.2", bytesOf(rising(1000)) + "\x01\x02\x03\x04\x05");
       },
       {"check", "export"},
       1,
       "export/cumulative/7.2: torn last record: 5 bytes after 1000 whole records (size not a "
       "multiple of 12)\n"
       "2 files checked, 1 failed, 0 non-series entries\n",
       ""},
      {"a cumulative value falls",
       [](const fs::path& w) {
         goodExport(w);
         std::vector<Record> r = rising(1000);
         r[9].Value = 1;
         put(w / "export/cumulative/7.2", bytesOf(r));
       },
       {"check", "export"},
       1,
       "export/cumulative/7.2: record 10: value 1 after 2: a cumulative series must not fall\n"
       "2 files checked, 1 failed, 0 non-series entries\n",
       ""},
      {"a short series, a file named as such",
       [](const fs::path& w) { put(w / "export/instant/8.0", bytesOf(rising(999))); },
       {"check", "export/instant/8.0"},
       1,
       "export/instant/8.0: 999 records: fewer than 1000 (the export skips shorter series)\n"
       "1 file checked, 1 failed, 0 non-series entries\n",
       ""},
      {"a leftover temporary file and other entries fail nothing",
       [](const fs::path& w) {
         goodExport(w);
         put(w / "export/instant/.8.0.0123456789abcdef.tmp", "\x01");
         put(w / "export/cumulative/notes.txt", "x");
         fs::create_directory(w / "export/cumulative/old");
       },
       {"check", "export"},
       0,
       "export/cumulative/notes.txt: not a series file\n"
       "export/cumulative/old: not a series file\n"
       "export/instant/.8.0.0123456789abcdef.tmp: not a series file\n"
       "2 files checked, 0 failed, 3 non-series entries\n",
       ""},
      {"a file named on the command line needs a series name",
       [](const fs::path& w) { put(w / "cumulative/7.2.bak", bytesOf(rising(1000))); },
       {"check", "cumulative/7.2.bak"},
       1,
       "cumulative/7.2.bak: name is not ID.DIGITS\n"
       "1 file checked, 1 failed, 0 non-series entries\n",
       ""},
      {"a FIFO at a series name fails without hanging, a missing file too",
       [](const fs::path& w) {
         goodExport(w);
         ASSERT_EQ(::mkfifo((w / "export/instant/9.1").c_str(), 0600), 0);
       },
       {"check", "export", "cumulative/3.0"},
       1,
       "read export/instant/9.1: not a regular file\n"
       "open cumulative/3.0: no such file or directory\n"
       "4 files checked, 2 failed, 0 non-series entries\n",
       ""},
      {"one metric under two digit counts",
       [](const fs::path& w) {
         goodExport(w);
         put(w / "export/cumulative/7.3", bytesOf(rising(1000)));
       },
       {"check", "export"},
       1,
       "metric 7 has several series files: export/cumulative/7.2, export/cumulative/7.3\n"
       "3 files checked, 2 failed, 0 non-series entries\n",
       ""},
      {"one metric in both folders, one of its files failed already",
       [](const fs::path& w) {
         goodExport(w);
         put(w / "export/instant/7.2", bytesOf(rising(10)));
       },
       {"check", "export/cumulative", "export/instant"},
       1,
       "export/instant/7.2: 10 records: fewer than 1000 (the export skips shorter series)\n"
       "metric 7 has several series files: export/cumulative/7.2, export/instant/7.2\n"
       "3 files checked, 2 failed, 0 non-series entries\n",
       ""},
      {"one file named twice is one file; two exports may each hold a metric",
       [](const fs::path& w) {
         goodExport(w);
         put(w / "other/cumulative/7.2", bytesOf(rising(1000)));
       },
       {"check", "export", "export/cumulative/7.2", "other"},
       0,
       "4 files checked, 0 failed, 0 non-series entries\n",
       ""},
      {"a working folder without cumulative/ and instant/",
       [](const fs::path& w) { fs::create_directory(w / "export"); },
       {"check", "export"},
       1,
       "export: no series file, and no cumulative/ or instant/ folder in it\n"
       "0 files checked, 1 failed, 0 non-series entries\n",
       ""},
      {"the working folder itself, without a series file",
       [](const fs::path& w) { put(w / "notes.txt", "x"); },
       {"check", "."},
       1,
       "./notes.txt: not a series file\n"
       ".: no series file, and no cumulative/ or instant/ folder in it\n"
       "0 files checked, 1 failed, 1 non-series entry\n",
       ""},
      {"both folders without a series file",
       [](const fs::path& w) {
         fs::create_directories(w / "export/cumulative");
         put(w / "export/instant/.8.0.0123456789abcdef.tmp", "\x01");
       },
       {"check", "export"},
       1,
       "export/instant/.8.0.0123456789abcdef.tmp: not a series file\n"
       "export: no series file in cumulative/ or instant/\n"
       "0 files checked, 1 failed, 1 non-series entry\n",
       ""},
      {"names that would forge or erase lines are quoted",
       [](const fs::path& w) {
         goodExport(w);
         put(w / "export/instant/8.1\n3 files checked, 0 failed, 0 non-series entries", "x");
         put(w / "ex\x1bport/cumulative/7.2", bytesOf(rising(1000)) + "\x01");
       },
       {"check", "export", "ex\x1bport"},
       1,
       "\"export/instant/8.1\\n3 files checked, 0 failed, 0 non-series entries\": not a "
       "series file\n"
       "\"ex\\x1bport/cumulative/7.2\": torn last record: 1 bytes after 1000 whole records "
       "(size not a multiple of 12)\n"
       "3 files checked, 1 failed, 1 non-series entry\n",
       ""},
      {"a counter never corrected: the first problems and a count",
       [](const fs::path& w) {
         std::vector<Record> r = rising(5000);
         for (std::size_t i = 0; i < r.size(); ++i) r[i].Value = static_cast<double>(i % 100);
         put(w / "export/cumulative/7.2", bytesOf(r));
       },
       {"check", "export"},
       1,
       [] {
         std::string out;
         for (int k = 1; k <= 10; ++k) {
           out += "export/cumulative/7.2: record " + std::to_string(100 * k + 1) +
                  ": value 0 after 99: a cumulative series must not fall\n";
         }
         return out + "export/cumulative/7.2: ... and 39 more problems\n" +
                "1 file checked, 1 failed, 0 non-series entries\n";
       }(),
       ""},
  };
  RunCases(cases);
}

// A folder of an export that cannot be listed fails the check, and the
// other folder is checked all the same.
TEST_F(SeriesTest, CheckGoesOnPastAFolderItCannotList) {
  goodExport(work());
  fs::permissions(work() / "export/cumulative", fs::perms::none);
  if (platform::testkit::RunsAsRoot()) {
    for (const fs::path& open : {root(), work()}) fs::permissions(open, fs::perms(0755));
  }
  const Outcome o = platform::testkit::RunChild(platform::testkit::Unprivileged(
      CommandFor(SERIES_BIN, {"series", "check", "export"}, {})));
  fs::permissions(work() / "export/cumulative", fs::perms(0755));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out,
            "list export/cumulative: permission denied\n"
            "1 file checked, 1 failed, 0 non-series entries\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(SeriesTest, CatPrintsRecordsInUtcAndErrorsNamingTheFile) {
  const std::string twoLast =
      "2023-11-15T14:51:20Z 1700059880 249.5\n"
      "2023-11-15T14:52:20Z 1700059940 249.75\n";
  const Case cases[] = {
      {"the last two", goodExport, {"cat", "export/cumulative/7.2", "-n", "2"}, 0, twoLast, ""},
      {"all of a short file",
       [](const fs::path& w) {
         put(w / "a", bytesOf({{1700000000, -0.0}, {1700000060, 0.1}, {4294967295u, 1e300}}));
       },
       {"cat", "a"},
       0,
       "2023-11-14T22:13:20Z 1700000000 -0\n"
       "2023-11-14T22:14:20Z 1700000060 0.1\n"
       "2106-02-07T06:28:15Z 4294967295 1e+300\n",
       ""},
      {"several files with headers, -n larger than a file",
       [](const fs::path& w) {
         put(w / "a", bytesOf(rising(1)));
         put(w / "b", bytesOf(rising(2)));
       },
       {"cat", "-n", "5", "a", "b"},
       0,
       "==> a <==\n"
       "2023-11-14T22:13:20Z 1700000000 0\n"
       "\n"
       "==> b <==\n"
       "2023-11-14T22:13:20Z 1700000000 0\n"
       "2023-11-14T22:14:20Z 1700000060 0.25\n",
       ""},
      {"a torn file, a missing one and a folder",
       [](const fs::path& w) { put(w / "t", bytesOf(rising(2)) + "\x01\x02\x03"); },
       {"cat", "t", "missing", "."},
       1,
       "==> t <==\n"
       "2023-11-14T22:13:20Z 1700000000 0\n"
       "2023-11-14T22:14:20Z 1700000060 0.25\n"
       "\n"
       "==> missing <==\n"
       "\n"
       "==> . <==\n",
       "series: t: torn last record: 3 bytes after 2 whole records\n"
       "series: open missing: no such file or directory\n"
       "series: read .: not a regular file\n"},
      {"a name with a line feed or an escape is quoted",
       [](const fs::path& w) { put(w / "a\n", bytesOf(rising(1)) + "\x02"); },
       {"cat", "a\n", "\x1b[2Kgone"},
       1,
       "==> \"a\\n\" <==\n"
       "2023-11-14T22:13:20Z 1700000000 0\n"
       "\n"
       "==> \"\\x1b[2Kgone\" <==\n",
       "series: \"a\\n\": torn last record: 1 bytes after 1 whole records\n"
       "series: open \"\\x1b[2Kgone\": no such file or directory\n"},
      {"-n 0", goodExport, {"cat", "-n", "0", "export/instant/8.0"}, 0, "", ""},
  };
  RunCases(cases);
}

// A series file of 384 MiB, sparse but for its last record, against a
// limit of 128 MiB on the address space (where a build allows one) and of
// 100 MiB on resident memory: a program that held the file could not read
// it. Both commands read it whole or from its end and give their usual output.
TEST_F(SeriesTest, ReadsAFileLargerThanItsMemoryLimit) {
  constexpr std::uint64_t records = std::uint64_t{1} << 25;
  const fs::path file = work() / "export/cumulative/7.2";
  put(file, "");
  fs::resize_file(file, (records - 1) * RecordSize);
  {
    std::ofstream last(file, std::ios::binary | std::ios::app);
    last << bytesOf({{1700000000, 2.5}});
  }
  ASSERT_EQ(fs::file_size(file), records * RecordSize);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"series", "cat", "-n", "1", "export/cumulative/7.2"},
       "2023-11-14T22:13:20Z 1700000000 2.5\n"},
      {{"series", "check", "export"}, "1 file checked, 0 failed, 0 non-series entries\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    platform::testkit::Command command = CommandFor(SERIES_BIN, c.args, {});
    if (platform::testkit::AddressSpaceLimitsWork()) {
      command = platform::testkit::UnderAddressSpaceLimit(command, 128 * 1024);
    }
    const Outcome o = platform::testkit::RunChildInMemory(command, 100 * 1024);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
}

// A full disk under standard output is an error, not a silent loss. (Child
// and not RunChild, which would read the endless /dev/full back.)
TEST_F(SeriesTest, OutputThatCannotBeWrittenFails) {
  // Both commands succeed on this data when their output can be written, so the status 1 comes
  // from the failed write.
  goodExport(work());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"series", "cat", "export/cumulative/7.2"},
        std::vector<std::string>{"series", "check", "export"}}) {
    SCOPED_TRACE(args[1]);
    platform::testkit::Command command = CommandFor(SERIES_BIN, args, {});
    command.out = "/dev/full";
    platform::testkit::Child child(command);
    ASSERT_TRUE(child.Started());
    // The limit turns a hang into a failure. The error file is read after the wait, when the child
    // has finished writing it.
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 1);
    EXPECT_EQ(platform::testkit::ReadFile(command.err),
              "series: write standard output: no space left on device\n");
  }
}

TEST_F(SeriesTest, UsageOnHelpAndOnACommandLineError) {
  // Kept for the refusals below, which must print this same text after their own line.
  const Outcome help = Series({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: series cat [-n N] FILE...\n")) << help.out;
  EXPECT_EQ(help.err, "");
  struct Refusal {
    std::vector<std::string> args;
    std::string line;
  } refusals[] = {
      {{}, "series: no command given\n"},
      {{"dump", "x"}, "series: unknown command \"dump\"\n"},
      {{"check", "-n", "2", "x"}, "series: flag provided but not defined: -n\n"},
      {{"cat", "x", "-n", "two"}, "series: invalid value \"two\" for flag -n: parse error\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.line);
    const Outcome o = Series(r.args);
    // 2 sets a bad command line apart from the 1 that failed checks and unreadable files give.
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, r.line + help.out);
  }
}

}  // namespace
}  // namespace series
