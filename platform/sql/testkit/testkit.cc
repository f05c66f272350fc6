#include "platform/sql/testkit/testkit.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/net/address.h"
#include "platform/net/testkit/free_port.h"
#include "platform/testkit/fail_at.h"
#include "platform/testkit/process.h"

extern char** environ;

namespace platform::sql::testkit {
namespace {

using platform::testkit::FailAt;

constexpr const char* addrVariable = "HALVIK_TEST_MYSQL_ADDR";
constexpr const char* tlsDirVariable = "HALVIK_TEST_TLS_DIR";
constexpr const char* mariadbScript = HALVIK_SCRIPTS_DIR "/mariadb.sh";

// Connector/C sets itself up on the first mysql_init, which is not safe when
// two threads make their first connection at once.
void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// host:port, [v6]:port or :port (this machine).
platform::Result<net::Endpoint> parseAddr(std::string_view addr) {
  return net::ParseEndpoint(addr, {.bracketsRequired = false}, "127.0.0.1");
}

// Errors after which the connection is gone, not the statement wrong.
bool connectionLost(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == ER_CONNECTION_KILLED ||
         code == ER_NET_READ_INTERRUPTED;
}

bool unreachable(unsigned code) {
  return connectionLost(code) || code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR;
}

std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  // The pid tells apart the test processes that run at once, the counter the
  // databases of one process, and the salt the runs of a reused pid.
  return fmt::format("t_{}_{}_{:08x}", getpid(), counter.fetch_add(1), salt);
}

std::string backQuoted(std::string_view name) { return fmt::format("`{}`", name); }

}  // namespace

std::string TestServerAddr(std::source_location where) {
  const char* addr = std::getenv(addrVariable);
  if (addr && *addr) return addr;
  FailAt(where,
         "HALVIK_TEST_MYSQL_ADDR is not set: these tests need a MariaDB server; run "
         "scripts/test.sh, or start one with scripts/mariadb.sh start DIR PORT and export "
         "HALVIK_TEST_MYSQL_ADDR=127.0.0.1:PORT");
  return "";
}

TLSFiles TestTLSFiles(std::source_location where) {
  const char* dir = std::getenv(tlsDirVariable);
  if (dir == nullptr || *dir == '\0') {
    FailAt(where,
           "HALVIK_TEST_TLS_DIR is not set: these tests need the TLS files of a test server "
           "that offers TLS; run scripts/test.sh, or make them with scripts/mariadb.sh "
           "tls-files TLS_DIR, start the server with scripts/mariadb.sh start DIR PORT TLS_DIR "
           "and export HALVIK_TEST_MYSQL_ADDR=127.0.0.1:PORT HALVIK_TEST_TLS_DIR=TLS_DIR");
    return {};
  }
  const std::filesystem::path d(dir);
  return {(d / "ca.pem").string(), (d / "client-cert.pem").string(),
          (d / "client-key.pem").string()};
}

TestDatabase::TestDatabase(std::source_location where) : addr_(TestServerAddr(where)) {
  if (!addr_.empty()) Create(where);
}

TestDatabase::TestDatabase(std::string addr, std::source_location where) : addr_(std::move(addr)) {
  Create(where);
}

TestDatabase::~TestDatabase() {
  for (const std::string& reader : readers_) {
    Result r = Run(fmt::format("DROP USER IF EXISTS '{}'@'127.0.0.1'", reader), nullptr);
    if (!r.ok && !unreachable(r.code))
      ADD_FAILURE() << "dropping account " << reader << ": " << r.error;
  }
  if (made_) {
    Result r = Run(fmt::format("DROP DATABASE IF EXISTS {}", backQuoted(name_)), nullptr);
    // A server that is gone (a fault test left it down) takes the database
    // with it, or the run fails for its absence anyway.
    if (!r.ok && !unreachable(r.code))
      ADD_FAILURE() << "dropping test database " << name_ << ": " << r.error;
  }
  if (conn_) mysql_close(conn_);
}

std::string TestDatabase::DSN() const { return fmt::format("root@tcp({})/{}", addr_, name_); }

void TestDatabase::Create(std::source_location where) {
  if (parseAddr(addr_).err) {
    FailAt(where, fmt::format("test server address \"{}\" is not host:port", addr_));
    return;
  }
  name_ = uniqueName();
  Result r = Run(fmt::format("CREATE DATABASE {}", backQuoted(name_)), nullptr);
  if (!r.ok) {
    FailAt(where, fmt::format("making test database {} on {}: {}", name_, addr_, r.error));
    return;
  }
  if (mysql_select_db(conn_, name_.c_str()) != 0) {
    FailAt(where,
           fmt::format("selecting test database {} on {}: {}", name_, addr_, mysql_error(conn_)));
    Run(fmt::format("DROP DATABASE IF EXISTS {}", backQuoted(name_)), nullptr);
    return;
  }
  made_ = true;
}

TestDatabase::Result TestDatabase::Connect() {
  initLibrary();
  const net::Endpoint hp = parseAddr(addr_).value;
  conn_ = mysql_init(nullptr);
  if (!conn_) return {false, CR_OUT_OF_MEMORY, "mysql_init: out of memory"};
  unsigned connectTimeout = 10;
  // Bounds a statement on a server that hangs, below the test's own time-out.
  unsigned ioTimeout = 60;
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(conn_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  mysql_optionsv(conn_, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_optionsv(conn_, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  mysql_optionsv(conn_, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const char* db = made_ ? name_.c_str() : nullptr;
  if (mysql_real_connect(conn_, hp.host.c_str(), "root", "", db, hp.port, nullptr, 0)) return {};
  Result r{false, mysql_errno(conn_),
           fmt::format("connecting to {}: {}", addr_, mysql_error(conn_))};
  mysql_close(conn_);
  conn_ = nullptr;
  return r;
}

TestDatabase::Result TestDatabase::Run(std::string_view sql, st_mysql_res** rows) {
  // One more go after a lost connection: a fault test kills the server or
  // the connections under this object, and still has to look at the data
  // afterwards. (A statement whose answer was lost may run twice.)
  for (int attempt = 0;; ++attempt) {
    if (!conn_) {
      Result r = Connect();
      if (!r.ok) return r;
    }
    if (mysql_real_query(conn_, sql.data(), sql.size()) == 0) {
      MYSQL_RES* res = mysql_store_result(conn_);
      if (res || mysql_field_count(conn_) == 0) {
        if (rows)
          *rows = res;
        else if (res)
          mysql_free_result(res);
        return {};
      }
    }
    unsigned code = mysql_errno(conn_);
    Result r{false, code,
             fmt::format("{} (error {})\n  statement: {}", mysql_error(conn_), code, sql)};
    if (!connectionLost(code) || attempt > 0) return r;
    mysql_close(conn_);
    conn_ = nullptr;
  }
}

bool TestDatabase::Usable(std::source_location where) {
  if (made_) return true;
  FailAt(where, "the test database was not made (see the failure above)");
  return false;
}

bool TestDatabase::Execute(std::string_view sql, std::source_location where) {
  if (!Usable(where)) return false;
  Result r = Run(sql, nullptr);
  if (!r.ok) FailAt(where, fmt::format("in test database {}: {}", name_, r.error));
  return r.ok;
}

void TestDatabase::Exec(std::string_view sql, std::source_location where) { Execute(sql, where); }

void TestDatabase::ExecAll(std::initializer_list<std::string_view> sqls,
                           std::source_location where) {
  // The statements build on each other: after a failed one the rest would
  // only add noise.
  for (std::string_view sql : sqls)
    if (!Execute(sql, where)) return;
}

std::int64_t TestDatabase::QueryInt(std::string_view sql, std::source_location where) {
  if (!Usable(where)) return -1;
  MYSQL_RES* res = nullptr;
  Result r = Run(sql, &res);
  if (!r.ok) {
    FailAt(where, fmt::format("in test database {}: {}", name_, r.error));
    return -1;
  }
  std::string problem;
  std::int64_t value = -1;
  MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
  if (!res) {
    problem = "it is not a query";
  } else if (!row) {
    problem = "no row";
  } else if (!row[0]) {
    problem = "NULL";
  } else {
    std::string_view text = row[0];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
      problem = fmt::format("\"{}\" is not an integer", text);
      value = -1;
    }
  }
  if (res) mysql_free_result(res);
  if (!problem.empty()) FailAt(where, fmt::format("QueryInt: {}\n  statement: {}", problem, sql));
  return value;
}

std::string TestDatabase::AddReader(std::string_view how, std::source_location where) {
  if (!Usable(where)) return "";
  std::string reader = fmt::format("{}_r{}", name_, readers_.size());
  if (!Execute(fmt::format("CREATE USER '{}'@'127.0.0.1' {}", reader, how), where)) return "";
  readers_.push_back(reader);
  if (!Execute(fmt::format("GRANT SELECT ON {}.* TO '{}'@'127.0.0.1'", backQuoted(name_), reader),
               where)) {
    return "";
  }
  return reader;
}

void TestDatabase::KillOtherConnections(std::source_location where) {
  if (!Usable(where)) return;
  constexpr std::string_view others =
      "SELECT id FROM information_schema.processlist"
      " WHERE id <> CONNECTION_ID() AND command <> 'Daemon'";
  MYSQL_RES* res = nullptr;
  Result r = Run(others, &res);
  if (!r.ok) {
    FailAt(where, r.error);
    return;
  }
  std::vector<std::string> ids;
  while (MYSQL_ROW row = mysql_fetch_row(res)) ids.emplace_back(row[0]);
  mysql_free_result(res);
  for (const std::string& id : ids) {
    r = Run(fmt::format("KILL CONNECTION {}", id), nullptr);
    // A connection that ended meanwhile is as good as killed.
    if (!r.ok && r.code != ER_NO_SUCH_THREAD) {
      FailAt(where, r.error);
      return;
    }
  }
  if (ids.empty()) return;
  // KILL only marks a connection; a test that goes on at once must not find
  // one of them still serving.
  std::string left = fmt::format(
      "SELECT COUNT(*) FROM information_schema.processlist WHERE id IN ({})", fmt::join(ids, ","));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::int64_t n = QueryInt(left, where);
    if (n <= 0) return;
    if (std::chrono::steady_clock::now() > deadline) {
      FailAt(where, fmt::format("{} killed connections still there after 10 s", n));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PrivateServer::PrivateServer(std::source_location where) {
  // Short: the server's socket lives in this folder, and the path of a Unix
  // socket is limited to about a hundred bytes.
  std::string pattern = (std::filesystem::temp_directory_path() / "halvik-mariadb.XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    FailAt(where, fmt::format("making a folder for a private server: {}", SystemErrorText(errno)));
    return;
  }
  dir_ = pattern;
  port_ = net::testkit::FreePort(where);
  if (port_ == 0) return;
  Script("start", where);
}

PrivateServer::~PrivateServer() {
  if (dir_.empty()) return;
  if (port_ != 0) Script("stop", std::source_location::current());
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string PrivateServer::Addr() const { return fmt::format("127.0.0.1:{}", port_); }

void PrivateServer::Kill(std::source_location where) { Script("kill", where); }

void PrivateServer::Restart(std::source_location where) { Script("start", where); }

void PrivateServer::Stop(std::source_location where) { Script("stop", where); }

void PrivateServer::Script(std::string_view command, std::source_location where) {
  if (dir_.empty() || port_ == 0) {
    FailAt(where, "the private server was not set up (see the failure above)");
    return;
  }
  // Through bash rather than the script's own mode bits, which a copy of the
  // tree may have lost; in the test's own environment, whose PATH finds the
  // server's programs.
  std::optional<std::filesystem::path> bash = platform::testkit::OnPath("bash");
  if (!bash) {
    FailAt(where, "no bash on the PATH to run " + std::string(mariadbScript));
    return;
  }
  platform::testkit::Command run;
  run.program = bash->string();
  run.argv = {"bash", mariadbScript, std::string(command), dir_};
  if (command == "start") run.argv.push_back(std::to_string(port_));
  for (char** e = environ; *e != nullptr; ++e) run.env.emplace_back(*e);
  run.dir = dir_;
  run.out = std::filesystem::path(dir_) / "script.out";
  run.err = std::filesystem::path(dir_) / "script.err";
  const platform::testkit::Outcome o = platform::testkit::RunChild(run, std::chrono::minutes(2));
  if (o.status == 0) return;
  // The script's own report, the server's error log on a failed start among it.
  FailAt(where, fmt::format("{} {} {} failed with exit status {}:\n{}{}", mariadbScript, command,
                            dir_, o.status, o.out, o.err));
}

}  // namespace platform::sql::testkit
