/*
 * Checks the test equipment against a real MariaDB server, looking at its effects from outside the
 * object under test: through a second database's connection, information_schema or a bare TCP
 * connect. Where a failure is the expected result, a reporter in an inner block collects it, and
 * the checks come after that block, when failures count for the running test again. The tests that
 * kill a server or cut connections start a PrivateServer first, which leaves the shared one alone.
 * Databases on it are declared after it, so they go while it still exists.
 */
#include "platform/sql/testkit/testkit.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using platform::sql::testkit::PrivateServer;
using platform::sql::testkit::TestDatabase;
using platform::sql::testkit::TestServerAddr;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::ScopedFakeTestPartResultReporter;
using ::testing::TestPartResultArray;

std::string schemaCount(const std::string& name) {
  return fmt::format("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '{}'",
                     name);
}

// The errno of a TCP connect to the loopback port, 0 when it is accepted.
int connectErrno(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return errno;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // errno is read before close, which may overwrite it.
  int err = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno;
  close(fd);
  return err;
}

TEST(TestDatabaseTest, MakesAUniqueDatabaseAndDropsIt) {
  TestDatabase probe;
  ASSERT_TRUE(probe.Ok());
  std::string name;
  {
    TestDatabase db;
    ASSERT_TRUE(db.Ok());
    name = db.Name();
    EXPECT_NE(name, probe.Name());
    EXPECT_EQ(db.Addr(), TestServerAddr());
    EXPECT_EQ(db.DSN(), fmt::format("root@tcp({})/{}", db.Addr(), name));
    EXPECT_EQ(probe.QueryInt(schemaCount(name)), 1);
  }
  // The block has destroyed db, so the question goes through probe, which outlives it: the count
  // falls from 1 to 0.
  EXPECT_EQ(probe.QueryInt(schemaCount(name)), 0);
}

TEST(TestDatabaseTest, ExecRunsInItsDatabaseAndFailuresSayWhy) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  db.ExecAll(
      {"CREATE TABLE t (n BIGINT PRIMARY KEY)", "INSERT INTO t VALUES (1), (2), (9000000000)"});
  // 1 + 2 + 9000000000 is beyond 32 bits, so a result cut to an int on the way would show here.
  EXPECT_EQ(db.QueryInt("SELECT SUM(n) FROM t"), 9000000003);
  EXPECT_EQ(db.QueryInt(fmt::format("SELECT COUNT(*) FROM information_schema.tables"
                                    " WHERE table_schema = '{}' AND table_name = 't'",
                                    db.Name())),
            1);

  TestPartResultArray failures;
  {
    ScopedFakeTestPartResultReporter intercept(
        ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    db.Exec("INSERT INTO missing VALUES (1)");
    // This check runs under the reporter too: a value other than -1 would not fail the test here
    // but add a third entry, which the size check below catches.
    EXPECT_EQ(db.QueryInt("SELECT NULL"), -1);
  }
  ASSERT_EQ(failures.size(), 2);
  const auto& exec = failures.GetTestPartResult(0);
  EXPECT_TRUE(exec.fatally_failed());
  // The default source_location argument is evaluated at the call, so the failure must carry this
  // file's name and not that of the kit.
  EXPECT_THAT(exec.file_name(), EndsWith("testkit_test.cc"));
  EXPECT_THAT(exec.message(), AllOf(HasSubstr("missing' doesn't exist"),
                                    HasSubstr("INSERT INTO missing VALUES (1)")));
  EXPECT_THAT(failures.GetTestPartResult(1).message(),
              AllOf(HasSubstr("NULL"), HasSubstr("SELECT NULL")));
}

TEST(TestDatabaseTest, WithoutAServerAddressTheTestFails) {
  // A copy, since the pointer from getenv may not outlive unsetenv.
  std::optional<std::string> saved;
  if (const char* v = std::getenv("HALVIK_TEST_MYSQL_ADDR")) saved = v;
  unsetenv("HALVIK_TEST_MYSQL_ADDR");
  TestPartResultArray failures;
  {
    ScopedFakeTestPartResultReporter intercept(
        ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // Both constructor and destructor run while the reporter listens, so a failure from either is
    // counted.
    TestDatabase db;
    EXPECT_FALSE(db.Ok());
  }
  // Put back before the first ASSERT, which may leave the function, as later tests in this process
  // read the variable.
  if (saved) setenv("HALVIK_TEST_MYSQL_ADDR", saved->c_str(), 1);
  // One failure, not a second one for the database that could not be made.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
  EXPECT_THAT(failures.GetTestPartResult(0).message(),
              HasSubstr("HALVIK_TEST_MYSQL_ADDR is not set: these tests need a MariaDB server"));
}

TEST(PrivateServerTest, KillRefusesConnectionsAndRestartKeepsTheData) {
  PrivateServer server;
  // A fatal failure inside a constructor ends only that constructor, so the test has to ask for it
  // before it goes on.
  ASSERT_FALSE(HasFatalFailure());
  TestDatabase db(server.Addr());
  ASSERT_TRUE(db.Ok());
  db.ExecAll({"CREATE TABLE t (n INT PRIMARY KEY)", "INSERT INTO t VALUES (1), (2), (3)"});

  server.Kill();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(connectErrno(server.Port()), ECONNREFUSED);

  server.Restart();
  ASSERT_FALSE(HasFatalFailure());
  // Through db's own connection, which the kill broke.
  EXPECT_EQ(db.QueryInt("SELECT COUNT(*) FROM t"), 3);
}

TEST(PrivateServerTest, KillOtherConnectionsCutsAllButItsOwn) {
  PrivateServer server;
  ASSERT_FALSE(HasFatalFailure());
  TestDatabase keeper(server.Addr());
  TestDatabase victim(server.Addr());
  ASSERT_TRUE(keeper.Ok() && victim.Ok());
  std::int64_t keeperId = keeper.QueryInt("SELECT CONNECTION_ID()");
  std::int64_t victimId = victim.QueryInt("SELECT CONNECTION_ID()");

  keeper.KillOtherConnections();
  // An unchanged id proves that the connection survived; a successful query alone would not, since
  // a TestDatabase reconnects by itself.
  EXPECT_EQ(keeper.QueryInt("SELECT CONNECTION_ID()"), keeperId);
  EXPECT_EQ(keeper.QueryInt(fmt::format(
                "SELECT COUNT(*) FROM information_schema.processlist WHERE id = {}", victimId)),
            0);
  // The victim's next statement finds its connection gone and makes a new one.
  EXPECT_NE(victim.QueryInt("SELECT CONNECTION_ID()"), victimId);
}

}  // namespace
