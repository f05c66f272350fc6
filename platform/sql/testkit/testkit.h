#pragma once

// Equipment for the tests that need a real MariaDB server. It speaks to the
// server through Connector/C directly, beneath the project's own SQL layer,
// so that the tests of that layer do not depend on what they test.
//
// The shared server of a test run is named by HALVIK_TEST_MYSQL_ADDR
// (host:port; scripts/test.sh starts one). Each test makes a TestDatabase of
// its own in it, so tests of several processes can share the server; a test
// that kills or restarts a server makes a PrivateServer instead.
//
// Every failure here (no server address, a statement the server refuses, a
// server that does not start) is a fatal failure of the current test, at the
// line of the call: check with ASSERT_TRUE(db.Ok()) or
// ASSERT_NO_FATAL_FAILURE(...) where going on would make no sense.

#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

struct st_mysql;
struct st_mysql_res;

namespace platform::sql::testkit {

// The value of HALVIK_TEST_MYSQL_ADDR. When it is not set, the current test
// fails with a message that says how to get a server, and the result is
// empty: these tests never pass, or skip, without a server.
std::string TestServerAddr(std::source_location where = std::source_location::current());

// The test server's TLS files, in the folder HALVIK_TEST_TLS_DIR names
// (scripts/mariadb.sh tls-files makes it, scripts/test.sh sets it): the CA
// that signed the server's certificate, whose only name is IP 127.0.0.1,
// and a client certificate with its key that the same CA signed.
struct TLSFiles {
  std::string ca;    // ca.pem
  std::string cert;  // client-cert.pem
  std::string key;   // client-key.pem
};

// The files of HALVIK_TEST_TLS_DIR. When it is not set, the current test
// fails with a message that says how to get it, and the paths are empty.
TLSFiles TestTLSFiles(std::source_location where = std::source_location::current());

// A database with a name no other test uses, on the server at an address,
// dropped again when the object goes. Its own connection (TCP, user root
// without a password) comes back by itself after the server or the
// connection was killed, so that a fault test can still check what is left.
class TestDatabase {
 public:
  explicit TestDatabase(std::source_location where = std::source_location::current());
  explicit TestDatabase(std::string addr,
                        std::source_location where = std::source_location::current());
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // Whether the database was made; when not, the test has failed already.
  bool Ok() const { return made_; }
  const std::string& Name() const { return name_; }
  const std::string& Addr() const { return addr_; }
  // root@tcp(ADDR)/NAME, the form the project's own connections take.
  std::string DSN() const;

  // Runs one statement in this database; a statement the server refuses
  // fails the test with the server's message and the statement.
  void Exec(std::string_view sql, std::source_location where = std::source_location::current());
  void ExecAll(std::initializer_list<std::string_view> sqls,
               std::source_location where = std::source_location::current());
  // The first column of the first row of a query, as an integer (a count,
  // a sum, a connection id). No row, NULL or a non-number fails the test
  // and gives -1.
  std::int64_t QueryInt(std::string_view sql,
                        std::source_location where = std::source_location::current());

  // Makes an account on the server, 'NAME'@'127.0.0.1', that may SELECT in
  // this database and nothing else, with how appended to its CREATE USER
  // ("REQUIRE SSL", "IDENTIFIED VIA ed25519 USING PASSWORD('...')"), and
  // gives its name; it goes with the database. Empty after a failure.
  std::string AddReader(std::string_view how,
                        std::source_location where = std::source_location::current());

  // Kills every client connection of the server but this object's own, as a
  // network or server fault would cut them. It reaches the connections of
  // other tests as well, so it belongs with a PrivateServer.
  void KillOtherConnections(std::source_location where = std::source_location::current());

 private:
  struct Result {
    bool ok = true;
    unsigned code = 0;  // the server's or Connector/C's error number
    std::string error;
  };

  void Create(std::source_location where);
  Result Connect();
  // Runs sql, connecting first when there is no connection; rows, when not
  // null, receives the result set of a query (the caller frees it).
  Result Run(std::string_view sql, st_mysql_res** rows);
  bool Usable(std::source_location where);
  bool Execute(std::string_view sql, std::source_location where);

  std::string addr_;
  std::string name_;
  st_mysql* conn_ = nullptr;
  bool made_ = false;
  std::vector<std::string> readers_;
};

// A MariaDB server of a test's own (scripts/mariadb.sh), in a fresh
// temporary folder on a free loopback port (net::testkit::FreePort, in the
// range HALVIK_PORT_FROM sets), stopped and removed when the object goes. Kill and Restart keep the folder, so the data survives them.
class PrivateServer {
 public:
  explicit PrivateServer(std::source_location where = std::source_location::current());
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // 127.0.0.1:PORT, for TestDatabase and the DSNs of the code under test.
  std::string Addr() const;
  int Port() const { return port_; }
  // The server's Unix socket, for unix(PATH) settings.
  std::string SocketPath() const { return dir_ + "/mysqld.sock"; }

  // SIGKILL of the server: connections break at once, new ones are refused.
  void Kill(std::source_location where = std::source_location::current());
  // Starts the server again on the same folder and port, after Kill or Stop.
  void Restart(std::source_location where = std::source_location::current());
  // A clean shutdown.
  void Stop(std::source_location where = std::source_location::current());

 private:
  void Script(std::string_view command, std::source_location where);

  std::string dir_;
  int port_ = 0;
};

}  // namespace platform::sql::testkit
