// The MySQL driver against a real server (the shared one of the test run):
// accounts, servers that cannot be reached or never greet, and time-outs.
#include "platform/sql/mariadb/mariadb.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error.h"
#include "platform/net/testkit/loopback_socket.h"
#include "platform/reflect/any.h"
#include "platform/sql/sql.h"
#include "platform/sql/testkit/db.h"
#include "platform/sql/testkit/scan.h"
#include "platform/sql/testkit/testkit.h"

namespace {

using platform::Error;
using platform::net::testkit::LoopbackSocket;
using platform::reflect::Any;
using platform::sql::DB;
using platform::sql::mariadb::ServerError;
using platform::sql::testkit::OpenDB;
using platform::sql::testkit::ScanRow;
using platform::sql::testkit::QueryInt;
using platform::sql::testkit::TestDatabase;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

std::string randomPassword() {
  static constexpr std::string_view chars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, chars.size() - 1);
  std::string s(24, ' ');
  for (char& c : s) c = chars[pick(rd)];
  return s;
}

// An account of the test's own, allowed to read tdb's database, with a
// password made up here and never printed, not even by a failing check;
// dropped when the object goes. options follow CREATE USER's password
// ("WITH MAX_USER_CONNECTIONS 1").
class Account {
 public:
  Account(DB& root, TestDatabase& tdb, std::string_view options = "")
      : tdb_(tdb), user_(fmt::format("u{}", tdb.Name())), password_(randomPassword()) {
    // The account takes the password's hash, made by the server from a
    // bound value, so that the password is in no statement text a failure
    // would print.
    std::string hash;
    EXPECT_FALSE(ScanRow(root, "SELECT PASSWORD(?)", {{Any(password_)}}, hash));
    tdb.Exec(fmt::format("CREATE USER {} IDENTIFIED BY PASSWORD '{}' {}", Name(), hash, options));
    tdb.Exec(fmt::format("GRANT SELECT ON `{}`.* TO {}", tdb.Name(), Name()));
  }
  ~Account() { tdb_.Exec(fmt::format("DROP USER IF EXISTS {}", Name())); }
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  std::string Name() const { return fmt::format("'{}'@'127.0.0.1'", user_); }
  const std::string& Password() const { return password_; }
  std::string DSN(const std::string& password) const {
    return fmt::format("{}:{}@tcp({})/{}", user_, password, tdb_.Addr(), tdb_.Name());
  }
  std::string DSN() const { return DSN(password_); }

 private:
  TestDatabase& tdb_;
  std::string user_;
  std::string password_;
};

TEST(MariadbTest, AWrongPasswordFailsAtTheFirstQueryWithoutShowingIt) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto root = OpenDB(tdb.DSN());
  ASSERT_TRUE(root);
  const Account account(*root, tdb);
  ASSERT_FALSE(HasFailure());
  const std::string& right = account.Password();
  const std::string wrong = randomPassword();
  ASSERT_TRUE(right != wrong);

  // The account works: the refusal below is the password's doing.
  auto good = OpenDB(account.DSN());
  ASSERT_TRUE(good);
  EXPECT_EQ(QueryInt(*good, "SELECT 7"), 7);

  auto [bad, openErr] = platform::sql::Open("mysql", account.DSN(wrong));
  ASSERT_FALSE(openErr);
  EXPECT_EQ(bad->GetStats().dialed, 0u);
  auto [rows, err] = bad->Query("SELECT 7");
  ASSERT_TRUE(err);
  const auto* e = err.As<ServerError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Number, 1045u);
  const std::string text = err.Text();
  EXPECT_THAT(text, HasSubstr("Access denied"));
  EXPECT_TRUE(text.find(right) == std::string::npos) << "the error shows the account's password";
  EXPECT_TRUE(text.find(wrong) == std::string::npos) << "the error shows the password tried";
  EXPECT_EQ(bad->GetStats().open, 0u);
}

// An account that may hold one connection: the server refuses a second
// with its error of a user's limit, and a query that meets it waits for the
// pool's connection in use.
TEST(MariadbTest, AQueryAtTheUsersConnectionLimitWaitsForThePoolsConnection) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  auto root = OpenDB(tdb.DSN());
  ASSERT_TRUE(root);
  const Account account(*root, tdb, "WITH MAX_USER_CONNECTIONS 1");
  ASSERT_FALSE(HasFailure());
  auto db = OpenDB(account.DSN());
  ASSERT_TRUE(db);
  auto other = OpenDB(account.DSN());
  ASSERT_TRUE(other);

  auto [held, err] = db->Query("SELECT seq FROM seq_1_to_3");
  ASSERT_FALSE(err) << err.Text();
  // Another pool of the account, with no connection of its own, fails.
  auto [refused, limitErr] = other->Query("SELECT 1");
  const auto* e = limitErr.As<ServerError>();
  ASSERT_NE(e, nullptr) << limitErr.Text();
  EXPECT_EQ(e->Number, 1226u) << limitErr.Text();
  EXPECT_THAT(limitErr.Text(), HasSubstr("max_user_connections"));

  auto waiting = std::async(std::launch::async, [db] { return QueryInt(*db, "SELECT 7"); });
  // Bounded: a query that never waits, or never ends, fails the test.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (db->GetStats().waited == 0 && std::chrono::steady_clock::now() < deadline &&
         waiting.wait_for(1ms) != std::future_status::ready) {
  }
  EXPECT_EQ(db->GetStats().waited, 1u);
  held.Close();
  if (waiting.wait_for(30s) != std::future_status::ready) {
    db->Close();  // ends the wait, so that the thread can be joined
    FAIL() << "the query still waits 30 s after the connection came back";
  }
  EXPECT_EQ(waiting.get(), 7);
  const DB::Stats stats = db->GetStats();
  EXPECT_EQ(stats.dialed, 1u);
  EXPECT_EQ(stats.open, 1u);
}

// A descriptor closed when it goes.
struct Closer {
  int fd;
  ~Closer() { close(fd); }
};

// A Unix socket bound to a path under a fresh folder. Until it listens,
// connecting there is refused.
struct BoundUnixSocket {
  BoundUnixSocket() : fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    EXPECT_GE(fd, 0);
    folder = std::filesystem::temp_directory_path() /
             fmt::format("halvik-mariadb-test-{}-{}", getpid(), fd);
    std::filesystem::create_directories(folder);
    path = (folder / "mysqld.sock").string();
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.data(), path.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  }
  ~BoundUnixSocket() { std::filesystem::remove_all(folder); }

  int fd;
  Closer closer{fd};
  std::filesystem::path folder;
  std::string path;
};

TEST(MariadbTest, AServerThatCannotBeReachedFailsAtTheFirstQueryAndSaysWhy) {
  // Ports and sockets bound but not listening refuse connections for as
  // long as they are held, so nothing else can answer there meanwhile.
  const LoopbackSocket tcp;
  const BoundUnixSocket unixSocket;
  ASSERT_FALSE(HasFailure());
  const std::string missingSocket = (unixSocket.folder / "none.sock").string();
  struct Case {
    std::string dsn;
    std::string head;  // Connector/C's own text starts so
    std::string tail;  // the address and the system's reason
  } cases[] = {
      {fmt::format("root@tcp(127.0.0.1:{})/", tcp.Port()), "Can't connect to server on '127.0.0.1'",
       fmt::format(" [tcp 127.0.0.1:{}: connection refused]", tcp.Port())},
      {fmt::format("root@unix({})/", missingSocket), "Can't connect to local server through socket",
       fmt::format(" [unix {}: no such file or directory]", missingSocket)},
      {fmt::format("root@unix({})/", unixSocket.path),
       "Can't connect to local server through socket",
       fmt::format(" [unix {}: connection refused]", unixSocket.path)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto db = OpenDB(c.dsn);
    ASSERT_TRUE(db);
    auto [rows, err] = db->Query("SELECT 1");
    ASSERT_TRUE(err);
    const auto* e = err.As<ServerError>();
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_TRUE(platform::sql::mariadb::ConnectionLost(e->Number)) << err.Text();
    EXPECT_THAT(err.Text(), StartsWith(c.head));
    EXPECT_THAT(err.Text(), EndsWith(c.tail));
    EXPECT_EQ(db->GetStats().dialed, 0u);
  }
}

// A listener that never accepts: the system completes the client's connect
// all the same, and then nothing is ever sent.
TEST(MariadbTest, AServerThatNeverGreetsFailsAfterTheConnectTimeOut) {
  LoopbackSocket silent;
  silent.Listen();
  ASSERT_FALSE(HasFailure());
  auto db = OpenDB(fmt::format("root@tcp(127.0.0.1:{})/?timeout=1s", silent.Port()));
  ASSERT_TRUE(db);
  auto failure = std::async(std::launch::async, [db] {
    auto [rows, err] = db->Query("SELECT 1");
    return err;
  });
  // The bound keeps a hang from hanging the test run; a query still waiting
  // then is left behind with the process.
  if (failure.wait_for(60s) != std::future_status::ready) {
    std::thread([f = std::move(failure)]() mutable { f.wait(); }).detach();
    FAIL() << "the query still waits for the greeting after 60 s";
  }
  const Error err = failure.get();
  ASSERT_TRUE(err);
  const auto* e = err.As<ServerError>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_TRUE(platform::sql::mariadb::ConnectionLost(e->Number)) << err.Text();
  EXPECT_THAT(err.Text(), EndsWith(fmt::format(
                              " [tcp 127.0.0.1:{}: no answer within the connect time-out of 1s]",
                              silent.Port())));
  EXPECT_EQ(db->GetStats().open, 0u);
}

// The connect time-out is the connection's alone: a statement waits for its
// rows as long as it takes, unless the setting bounds reads too. The
// statements wait for a table that the test holds locked, so the server
// answers only when the test lets it.
TEST(MariadbTest, AStatementWaitsWithoutLimitUnlessTheSettingSetsOne) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  tdb.ExecAll({"CREATE TABLE t (n INT)", "LOCK TABLES t WRITE"});
  ASSERT_FALSE(HasFailure());
  constexpr std::string_view blocked = "SELECT COUNT(*) FROM t";
  const std::string waiting = fmt::format(
      "SELECT COUNT(*) FROM information_schema.processlist WHERE db = '{}'"
      " AND state LIKE 'Waiting for table%lock'",
      tdb.Name());

  auto patient = OpenDB(tdb.DSN() + "?timeout=1s");
  ASSERT_TRUE(patient);
  auto answer = std::async(std::launch::async, [patient, blocked] { return QueryInt(*patient, blocked); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (tdb.QueryInt(waiting) != 1 && std::chrono::steady_clock::now() < deadline &&
         answer.wait_for(10ms) != std::future_status::ready) {
  }
  EXPECT_EQ(tdb.QueryInt(waiting), 1) << "the statement is not waiting for the lock";
  // Held past the connect time-out, as long as any clock takes to pass it.
  std::this_thread::sleep_for(2s);
  tdb.Exec("UNLOCK TABLES");
  EXPECT_EQ(answer.get(), 0);

  tdb.Exec("LOCK TABLES t WRITE");
  auto hasty = OpenDB(tdb.DSN() + "?readTimeout=1s");
  ASSERT_TRUE(hasty);
  EXPECT_EQ(QueryInt(*hasty, "SELECT 7"), 7);
  auto failure = std::async(std::launch::async, [hasty, blocked] {
    auto [rows, err] = hasty->Query(blocked);
    return err;
  });
  // The lock stays until the statement has given up: only its time-out can
  // end it.
  const bool gaveUp = failure.wait_for(60s) == std::future_status::ready;
  tdb.Exec("UNLOCK TABLES");
  ASSERT_TRUE(gaveUp) << "the statement still waits 60 s past its read time-out";
  const Error err = failure.get();
  const auto* e = err.As<ServerError>();
  ASSERT_NE(e, nullptr) << err.Text();
  EXPECT_TRUE(platform::sql::mariadb::ConnectionLost(e->Number)) << err.Text();
  // Broken before any row: run once more on a new connection, which the
  // time-out cuts as well.
  const DB::Stats stats = hasty->GetStats();
  EXPECT_EQ(stats.retried, 1u);
  EXPECT_EQ(stats.dialed, 2u);
  EXPECT_EQ(stats.open, 0u);
}

// However short, a positive read time-out bounds a statement: it waits the
// driver's least, a second, and never becomes none.
TEST(MariadbTest, ATinyReadTimeOutStillCutsASlowStatement) {
  TestDatabase tdb;
  ASSERT_TRUE(tdb.Ok());
  for (const char* timeout : {"1ns", "0.5ns", "0.0000000001s"}) {
    SCOPED_TRACE(timeout);
    auto db = OpenDB(tdb.DSN() + "?readTimeout=" + timeout);
    ASSERT_TRUE(db);
    EXPECT_EQ(QueryInt(*db, "SELECT 7"), 7);
    auto [rows, err] = db->Query("SELECT SLEEP(3)");
    const auto* e = err.As<ServerError>();
    ASSERT_NE(e, nullptr) << "the statement ran to its end: " << err.Text();
    EXPECT_TRUE(platform::sql::mariadb::ConnectionLost(e->Number)) << err.Text();
  }
}

}  // namespace
