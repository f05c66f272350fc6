// ledra-gen's script piped into the mariadb client, the way the demo and the
// benchmarks load it, on a server of the test's own: the default database
// bears the name of the production source, and a script must not drop it
// unless told to.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sql/testkit/testkit.h"
#include "platform/testkit/process.h"

namespace ledra {
namespace {

using platform::sql::testkit::PrivateServer;
using platform::sql::testkit::TestDatabase;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view refusal = "database ledra exists and is left alone";

class PipedLoadTest : public platform::testkit::ScratchTest {
 protected:
  PipedLoadTest() : ScratchTest("ledra-piped-load") {}

  void SetUp() override {
    ScratchTest::SetUp();
    sh_ = platform::testkit::OnPath("sh");
    client_ = platform::testkit::OnPath("mariadb");
    ASSERT_TRUE(sh_ && client_) << "sh and the mariadb client must be on PATH";
  }

  // ledra-gen ARGS | mariadb, into the private server: the client's exit
  // status, and what both wrote to standard error.
  platform::testkit::Outcome load(std::string_view args) {
    std::string pipeline = fmt::format(
        "'{}' -seed 3 -measures 40 {} | '{}' --no-defaults --host=127.0.0.1"
        " --port={} --user=root --batch",
        LEDRA_GEN_BIN, args, client_->string(), server_.Port());
    return platform::testkit::RunChild(CommandFor(
        sh_->string(), {"sh", "-c", pipeline},
        platform::testkit::InheritedEnv({"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})));
  }

  std::int64_t count(std::string_view table) {
    return probe_.QueryInt(fmt::format("SELECT COUNT(*) FROM {}", table));
  }
  std::int64_t tables(std::string_view database) {
    return probe_.QueryInt(fmt::format(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '{}'", database));
  }

  PrivateServer server_;
  TestDatabase probe_{server_.Addr()};

 private:
  std::optional<std::filesystem::path> sh_;
  std::optional<std::filesystem::path> client_;
};

TEST_F(PipedLoadTest, TheDefaultDatabaseIsDroppedOnlyWithReplace) {
  ASSERT_TRUE(probe_.Ok());
  {
    SCOPED_TRACE("no ledra yet: made");
    platform::testkit::Outcome o = load("-metrics 4");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, Not(HasSubstr("the script drops")));
    EXPECT_EQ(tables("ledra"), 4);
    EXPECT_EQ(count("ledra.metrics"), 4);
  }
  // The data of a source that must survive.
  probe_.ExecAll({"CREATE TABLE ledra.keep (n INT)", "INSERT INTO ledra.keep VALUES (7)"});

  {
    SCOPED_TRACE("ledra exists: refused before any change");
    platform::testkit::Outcome o = load("-metrics 6");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_THAT(o.err, HasSubstr(refusal));
    EXPECT_THAT(o.err, Not(HasSubstr("the script drops")));
    EXPECT_EQ(tables("ledra"), 5);
    EXPECT_EQ(count("ledra.keep"), 1);
    EXPECT_EQ(count("ledra.metrics"), 4);
  }
  {
    SCOPED_TRACE("-database other: ledra untouched");
    platform::testkit::Outcome o = load("-metrics 6 -database other");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, HasSubstr("ledra-gen: the script drops database other\n"));
    EXPECT_EQ(tables("other"), 4);
    EXPECT_EQ(count("other.metrics"), 6);
    EXPECT_EQ(count("ledra.keep"), 1);
    EXPECT_EQ(count("ledra.metrics"), 4);
  }
  {
    SCOPED_TRACE("-replace: ledra made again, other untouched");
    platform::testkit::Outcome o = load("-metrics 5 -replace");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.err, HasSubstr("ledra-gen: the script drops database ledra\n"));
    EXPECT_EQ(tables("ledra"), 4);
    EXPECT_EQ(count("ledra.metrics"), 5);
    EXPECT_EQ(count("other.metrics"), 6);
  }
}

}  // namespace
}  // namespace ledra
