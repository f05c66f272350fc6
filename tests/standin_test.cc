// End-to-end tests of the stand-in program's command line: what it refuses
// before it listens, with -series, run as a child process in a scratch
// directory that holds an export.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/testkit/process.h"

namespace {

namespace fs = std::filesystem;
using platform::log::HasStamp;
using platform::log::stampSize;
using platform::testkit::Outcome;
using platform::testkit::WriteFile;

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

TEST_F(StandinTest, RefusesWhatItCannotServeBeforeItListens) {
  MakeExport();
  struct Case {
    std::vector<std::string> args;
    std::string entry;
  };
  // The second case gives -seed before -first but expects them listed as -first, -seed, and -chunk
  // is not in that list. In the last case the folder exists but has no cumulative/ inside it,
  // hence the doubled name in the message.
  const Case cases[] = {
      {{"-series", "export", "-metrics", "4"},
       "vantor-standin: -series serves an export, so it excludes -metrics"},
      {{"-seed", "2", "-series=export", "-chunk", "3", "-first", "1"},
       "vantor-standin: -series serves an export, so it excludes -first, -seed"},
      // Even at their default values.
      {{"-series", "export", "-measures", "1000"},
       "vantor-standin: -series serves an export, so it excludes -measures"},
      {{"-series", ""}, "vantor-standin: -series needs a folder"},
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
    // This has to be an ASSERT: substr throws when the text is shorter than stampSize.
    ASSERT_TRUE(HasStamp(o.err)) << o.err;
    EXPECT_EQ(o.err.substr(stampSize), c.entry + "\n");
  }
}

TEST_F(StandinTest, RefusesAnExportWithTwoFilesForOneMetric) {
  MakeExport();
  // The clash crosses folders and fractional digits, 10001.2 against 10001.3, so only the number
  // before the dot can reveal it.
  WriteFile(work() / "export/instant/10001.3", "");
  const Outcome o = Standin({"-series", "export"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  ASSERT_TRUE(HasStamp(o.err)) << o.err;
  EXPECT_EQ(o.err.substr(stampSize),
            "vantor-standin: -series export: metric 10001 has two series files: "
            "export/cumulative/10001.2 and export/instant/10001.3\n");
}

}  // namespace
