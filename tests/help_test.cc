// Each program answers -h with its usage; when the usage cannot be written
// (its stream on a full device) the request fails with exit status 1.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/testkit/process.h"

namespace {

struct HelpCase {
  const char* program;
  std::string path;
  bool onStandardOutput;  // where the usage goes; standard error otherwise
  std::string notWritten;  // the line on standard error when the usage cannot be written
};

class HelpTest : public platform::testkit::ScratchTest {
 protected:
  HelpTest() : ScratchTest("help_test") {}

  // The exit status of program -h with its output and error into files,
  // /dev/full in place of one of them. (Child and not RunChild, which would
  // read the endless /dev/full back.)
  int Help(const HelpCase& c, bool fullOut, bool fullErr) {
    platform::testkit::Command command = CommandFor(c.path, {c.program, "-h"}, {});
    if (fullOut) command.out = "/dev/full";
    if (fullErr) command.err = "/dev/full";
    platform::testkit::Child child(command);
    EXPECT_TRUE(child.Started());
    return child.Wait(std::chrono::seconds(60));
  }
};

TEST_F(HelpTest, UsageThatCannotBeWrittenFails) {
  const HelpCase cases[] = {
      {"series", SERIES_BIN, true, "series: write standard output: no space left on device\n"},
      {"prepare", PREPARE_BIN, true, "prepare: write standard output: no space left on device\n"},
      {"vantor-standin", STANDIN_BIN, false, ""},
      {"play", PLAY_BIN, false, ""},
      {"ledra-gen", LEDRA_BIN, false, ""},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(Help(c, false, false), 0);
    const std::string usage =
        platform::testkit::ReadFile(root() / (c.onStandardOutput ? "stdout" : "stderr"));
    EXPECT_NE(usage, "");
    EXPECT_EQ(platform::testkit::ReadFile(root() / (c.onStandardOutput ? "stderr" : "stdout")), "");

    EXPECT_EQ(Help(c, c.onStandardOutput, !c.onStandardOutput), 1);
    if (c.onStandardOutput) {
      EXPECT_EQ(platform::testkit::ReadFile(root() / "stderr"), c.notWritten);
    }
    // The stream that does not take the usage may be full: nothing is written there.
    EXPECT_EQ(Help(c, !c.onStandardOutput, c.onStandardOutput), 0);
  }
}

}  // namespace
