// End-to-end tests of prepare over TLS: exports through the accounts that
// only TLS lets in, against the test server (which offers TLS, its CA and a
// client certificate in HALVIK_TEST_TLS_DIR), and a private server that
// offers none.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "platform/sql/testkit/testkit.h"
#include "platform/testkit/process.h"
#include "tests/testkit/prepare_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::sql::testkit::PrivateServer;
using platform::sql::testkit::TestTLSFiles;
using platform::sql::testkit::TLSFiles;
using platform::testkit::Outcome;
using platform::testkit::ReadFile;
using platform::testkit::RunChild;
using platform::testkit::Unprivileged;
using tests::testkit::AddMetric;
using tests::testkit::CreateSchema;
using tests::testkit::ExpectStdout;
using tests::testkit::Exports;
using tests::testkit::Generated;
using tests::testkit::LogEntries;
using tests::testkit::Monotonic;
using tests::testkit::PrepareTest;
using tests::testkit::TestDatabase;

double rising(int i) { return 1.5 + 0.25 * i; }
double wavy(int i) { return (i % 5 - 2) * 0.75; }

class PrepareTLSTest : public PrepareTest {
 protected:
  void SetUp() override {
    PrepareTest::SetUp();
    files_ = TestTLSFiles();
    ASSERT_FALSE(HasFailure());
  }

  // Two metrics worth a file each in db, and the files they make.
  static Exports Fill(TestDatabase& db) {
    CreateSchema(db);
    Exports want;
    AddMetric(db, 1, {2, 1}, Generated(1000, rising));
    want.Add(1, 2, true, Monotonic(Generated(1000, rising)));
    AddMetric(db, 2, {3, 8}, Generated(1200, wavy));
    want.Add(2, 3, false, Generated(1200, wavy));
    return want;
  }

  void ExpectExport(const std::string& dsn, const Exports& want) const {
    const Outcome o = Prepare(dsn);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    ExpectStdout(o.out, 2, want.Lines());
    ExpectFiles(want);
  }

  // prepare ends with exit status 1 and one entry that starts with message.
  static void ExpectFatal(const Outcome& o, const std::string& message) {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    const std::multiset<std::string> entries = LogEntries(o.err);
    ASSERT_EQ(entries.size(), 1u) << o.err;
    EXPECT_TRUE(entries.begin()->starts_with(message)) << o.err;
  }

  void ExpectNoFiles() const {
    EXPECT_TRUE(Files("cumulative").empty());
    EXPECT_TRUE(Files("instant").empty());
  }

  std::string Setting(const TestDatabase& db, const std::string& user,
                      const std::string& params) const {
    return fmt::format("{}@tcp({})/{}{}", user, db.Addr(), db.Name(), params);
  }

  TLSFiles files_;
};

TEST_F(PrepareTLSTest, ExportsThroughAccountsThatRequireTLS) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  const Exports want = Fill(db);
  const std::string ssl = db.AddReader("REQUIRE SSL");
  const std::string x509 = db.AddReader("REQUIRE X509");
  ASSERT_FALSE(HasFailure());

  ExpectExport(Setting(db, ssl, "?tls=true&tlsCA=" + files_.ca), want);
  ExpectExport(Setting(db, ssl, "?tls=skip-verify"), want);
  ExpectExport(Setting(db, x509,
                       fmt::format("?tls=true&tlsCA={}&tlsCert={}&tlsKey={}", files_.ca,
                                   files_.cert, files_.key)),
               want);
}

TEST_F(PrepareTLSTest, ExportsThroughAnEd25519Account) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  const Exports want = Fill(db);
  db.Exec("INSTALL PLUGIN IF NOT EXISTS ed25519 SONAME 'auth_ed25519'");
  const std::string password = "Ed-pw:25519";
  const std::string user =
      db.AddReader(fmt::format("IDENTIFIED VIA ed25519 USING PASSWORD('{}')", password));
  ASSERT_FALSE(HasFailure());

  ExpectExport(Setting(db, user + ":" + password, ""), want);
  ExpectExport(Setting(db, user + ":" + password, "?tls=true&tlsCA=" + files_.ca), want);
}

TEST_F(PrepareTLSTest, RefusedWithoutTheTLSTheSettingNeeds) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  Fill(db);
  const std::string ssl = db.AddReader("REQUIRE SSL");
  const std::string x509 = db.AddReader("REQUIRE X509");
  ASSERT_FALSE(HasFailure());
  const std::string selfSigned = fmt::format(
      "TLS/SSL error: self-signed certificate in certificate chain [tcp {}]\n", db.Addr());

  struct {
    std::string dsn;
    std::string message;
  } const cases[] = {
      // No TLS parameter is no TLS: the server turns the account away.
      {Setting(db, ssl, ""),
       fmt::format("Access denied for user '{}'@'127.0.0.1' (using password: NO)\n", ssl)},
      {Setting(db, x509, "?tls=true&tlsCA=" + files_.ca),
       fmt::format("Access denied for user '{}'@'127.0.0.1' (using password: NO)\n", x509)},
      // The test CA is none of the system's.
      {Setting(db, ssl, "?tls=true"), selfSigned},
      {Setting(db, x509, fmt::format("?tlsCert={}&tlsKey={}", files_.cert, files_.key)),
       selfSigned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    ExpectFatal(Prepare(c.dsn), c.message);
    ExpectNoFiles();
  }
}

TEST_F(PrepareTLSTest, ServerWithoutTLS) {
  PrivateServer server;
  ASSERT_FALSE(HasFailure());
  TestDatabase db(server.Addr());
  ASSERT_TRUE(db.Ok());
  const Exports want = Fill(db);

  ExpectFatal(
      Prepare(Setting(db, "root", "?tls=true&tlsCA=" + files_.ca)),
      fmt::format("the server offers no TLS, and tls=true requires it [tcp {}]\n", server.Addr()));
  ExpectFatal(Prepare(Setting(db, "root", "?tls=skip-verify")),
              fmt::format("the server offers no TLS, and tls=skip-verify requires it [tcp {}]\n",
                          server.Addr()));
  ExpectNoFiles();
  ExpectExport(Setting(db, "root", "?tls=preferred"), want);
}

// A key that the user who runs prepare may not read is told before any
// connection, by its parameter and path, and nothing of it shows.
TEST_F(PrepareTLSTest, UnreadableKeyFailsBeforeConnecting) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  Fill(db);
  const std::string x509 = db.AddReader("REQUIRE X509");
  ASSERT_FALSE(HasFailure());
  // Copies that the unprivileged user may read, but for the key.
  const fs::path ca = root() / "ca.pem", cert = root() / "cert.pem", key = root() / "key.pem";
  fs::copy_file(files_.ca, ca);
  fs::copy_file(files_.cert, cert);
  fs::copy_file(files_.key, key);
  fs::permissions(key, fs::perms::none);
  ASSERT_NO_FATAL_FAILURE(OpenToUnprivileged());

  const Outcome o = RunChild(Unprivileged(PrepareCommand(Setting(
      db, x509,
      fmt::format("?tlsCA={}&tlsCert={}&tlsKey={}", ca.string(), cert.string(), key.string())))));
  ExpectFatal(o, fmt::format("mysql: tlsKey: open {}: permission denied\n", key.string()));
  const std::string content = ReadFile(files_.key);
  const std::string keyLine = content.substr(content.find('\n') + 1, 40);
  ASSERT_EQ(keyLine.size(), 40u);
  EXPECT_EQ(o.err.find(keyLine), std::string::npos) << o.err;
  ExpectNoFiles();
}

}  // namespace
