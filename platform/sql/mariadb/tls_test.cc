// Connections of the MySQL driver with TLS: to the test server, which offers
// it with a certificate for 127.0.0.1 signed by the CA of
// HALVIK_TEST_TLS_DIR, and to a private server, which offers none.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "platform/error.h"
#include "platform/net/address.h"
#include "platform/net/testkit/free_port.h"
#include "platform/sql/sql.h"
#include "platform/sql/target.h"
#include "platform/sql/testkit/db.h"
#include "platform/sql/testkit/testkit.h"
#include "platform/testkit/process.h"
#include "platform/testkit/scratch_dir.h"

namespace {

using platform::Error;
using platform::sql::Target;
using platform::sql::testkit::OpenDB;
using platform::sql::testkit::PrivateServer;
using platform::sql::testkit::TestDatabase;
using platform::sql::testkit::TestTLSFiles;
using platform::sql::testkit::TLSFiles;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What a first query through a setting met: the session's cipher (empty
// when the session is plain), or the error.
struct Session {
  std::string cipher;
  std::string err;
};

Session sessionOf(const std::string& dsn) {
  std::shared_ptr<platform::sql::DB> db = OpenDB(dsn);
  if (!db) return {"", "refused by Open"};
  std::string name, value;
  const Target targets[] = {Target::Of(name), Target::Of(value)};
  Error err = db->QueryRow("SHOW STATUS LIKE 'Ssl_cipher'").Scan(targets);
  if (err) return {"", err.Text()};
  return {value, ""};
}

struct TLSCase {
  const char* name;
  // A setting in which {user}, {ssl} and {x509} stand for the accounts,
  // {addr} for the server's host:port, {port} for its port, {db} for the
  // database and {ca}, {cert} and {key} for the TLS files.
  const char* dsn;
  bool encrypted;   // when err is empty
  const char* err;  // the whole error text, with the same names
};

void PrintTo(const TLSCase& c, std::ostream* os) { *os << c.name; }

class TLSTest : public ::testing::TestWithParam<TLSCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Ok());
    files_ = TestTLSFiles();
    ASSERT_FALSE(HasFailure());
    ssl_ = db_.AddReader("REQUIRE SSL");
    x509_ = db_.AddReader("REQUIRE X509");
    ASSERT_FALSE(HasFailure());
  }

  std::string Spelled(const char* form) const {
    auto [endpoint, err] =
        platform::net::ParseEndpoint(db_.Addr(), {.bracketsRequired = false}, "127.0.0.1");
    EXPECT_FALSE(err) << err.Text();
    return fmt::format(fmt::runtime(form), fmt::arg("user", "root"), fmt::arg("ssl", ssl_),
                       fmt::arg("x509", x509_), fmt::arg("addr", db_.Addr()),
                       fmt::arg("port", endpoint.port), fmt::arg("db", db_.Name()),
                       fmt::arg("ca", files_.ca), fmt::arg("cert", files_.cert),
                       fmt::arg("key", files_.key));
  }

  TestDatabase db_;
  TLSFiles files_;
  std::string ssl_, x509_;
};

TEST_P(TLSTest, ConnectsAsTheSettingSays) {
  const TLSCase& c = GetParam();
  const Session s = sessionOf(Spelled(c.dsn));
  if (*c.err != '\0') {
    EXPECT_EQ(s.err, Spelled(c.err));
    return;
  }
  EXPECT_EQ(s.err, "");
  if (c.encrypted) {
    EXPECT_THAT(s.cipher, Not(::testing::IsEmpty()));
  } else {
    EXPECT_EQ(s.cipher, "");
  }
}

constexpr const char* accessDeniedSSL =
    "Access denied for user '{ssl}'@'127.0.0.1' (using password: NO)";
constexpr const char* accessDeniedX509 =
    "Access denied for user '{x509}'@'127.0.0.1' (using password: NO)";

INSTANTIATE_TEST_SUITE_P(
    Settings, TLSTest,
    ::testing::Values(
        // No TLS parameter: no TLS, as before there were any.
        TLSCase{"Default", "{user}@tcp({addr})/{db}", false, ""},
        TLSCase{"False", "{user}@tcp({addr})/{db}?tls=false", false, ""},
        TLSCase{"Preferred", "{user}@tcp({addr})/{db}?tls=preferred", true, ""},
        TLSCase{"SkipVerify", "{user}@tcp({addr})/{db}?tls=skip-verify", true, ""},
        TLSCase{"VerifiedAgainstTheCA", "{user}@tcp({addr})/{db}?tls=true&tlsCA={ca}", true, ""},
        TLSCase{"CAAloneVerifies", "{user}@tcp({addr})/{db}?tlsCA={ca}", true, ""},
        // The test CA is none of the system's.
        TLSCase{"VerifiedAgainstTheSystemsCAs", "{user}@tcp({addr})/{db}?tls=true", false,
                "TLS/SSL error: self-signed certificate in certificate chain [tcp {addr}]"},
        // The certificate names 127.0.0.1 alone.
        TLSCase{
            "NameNotInTheCertificate", "{user}@tcp(localhost:{port})/{db}?tls=true&tlsCA={ca}",
            false,
            "TLS/SSL error: Validation of SSL server certificate failed [tcp localhost:{port}]"},

        TLSCase{"RequireSSLWithoutTLS", "{ssl}@tcp({addr})/{db}", false, accessDeniedSSL},
        TLSCase{"RequireSSLPreferred", "{ssl}@tcp({addr})/{db}?tls=preferred", true, ""},
        TLSCase{"RequireSSLSkipVerify", "{ssl}@tcp({addr})/{db}?tls=skip-verify", true, ""},
        TLSCase{"RequireSSLVerified", "{ssl}@tcp({addr})/{db}?tls=true&tlsCA={ca}", true, ""},
        TLSCase{"RequireX509WithoutCertificate", "{x509}@tcp({addr})/{db}?tls=true&tlsCA={ca}",
                false, accessDeniedX509},
        TLSCase{"RequireX509",
                "{x509}@tcp({addr})/{db}?tls=true&tlsCA={ca}&tlsCert={cert}&tlsKey={key}", true,
                ""},
        TLSCase{"RequireX509CertificateAloneVerifies",
                "{x509}@tcp({addr})/{db}?tlsCert={cert}&tlsKey={key}", false,
                "TLS/SSL error: self-signed certificate in certificate chain [tcp {addr}]"},
        TLSCase{"RequireX509SkipVerify",
                "{x509}@tcp({addr})/{db}?tls=skip-verify&tlsCert={cert}&tlsKey={key}", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Accounts of the ed25519 plugin log in through Connector/C's client plugin,
// found where the library's package installs it.
TEST(TLSAccountTest, Ed25519AccountLogsIn) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  db.Exec("INSTALL PLUGIN IF NOT EXISTS ed25519 SONAME 'auth_ed25519'");
  const std::string password = "ed-25519-pw";
  const std::string user =
      db.AddReader(fmt::format("IDENTIFIED VIA ed25519 USING PASSWORD('{}')", password));
  ASSERT_FALSE(HasFailure());

  Session s = sessionOf(fmt::format("{}:{}@tcp({})/{}", user, password, db.Addr(), db.Name()));
  EXPECT_EQ(s.err, "");
  s = sessionOf(
      fmt::format("{}:{}x@tcp({})/{}?tls=skip-verify", user, password, db.Addr(), db.Name()));
  EXPECT_EQ(s.err,
            fmt::format("Access denied for user '{}'@'127.0.0.1' (using password: YES)", user));
}

// A server without TLS: a setting that requires it is refused, after
// Connector/C's check or after the driver's own.
TEST(TLSPlainServerTest, RequiredTLSFailsAndPreferredGoesPlain) {
  PrivateServer server;
  ASSERT_FALSE(HasFailure());
  TestDatabase db(server.Addr());
  ASSERT_TRUE(db.Ok());
  const TLSFiles files = TestTLSFiles();
  ASSERT_FALSE(HasFailure());
  const std::string dsn = fmt::format("root@tcp({})/{}?", server.Addr(), db.Name());
  const std::string noTLS =
      fmt::format("the server offers no TLS, and tls={{}} requires it [tcp {}]", server.Addr());

  EXPECT_EQ(sessionOf(dsn + "tls=true&tlsCA=" + files.ca).err,
            fmt::format(fmt::runtime(noTLS), "true"));
  EXPECT_EQ(sessionOf(dsn + "tls=true").err, fmt::format(fmt::runtime(noTLS), "true"));
  EXPECT_EQ(sessionOf(dsn + "tls=skip-verify").err,
            fmt::format(fmt::runtime(noTLS), "skip-verify"));
  EXPECT_EQ(sessionOf(dsn + "tls=skip-verify&tlsCert=" + files.cert + "&tlsKey=" + files.key).err,
            fmt::format(fmt::runtime(noTLS), "skip-verify"));
  for (const char* plain : {"tls=preferred", "tls=false", ""}) {
    const Session s = sessionOf(dsn + plain);
    EXPECT_EQ(s.err, "") << plain;
    EXPECT_EQ(s.cipher, "") << plain;
  }
}

// The files are checked before any connection: nothing listens at the
// address, so any other error would be a refused connection.
TEST(TLSFilesTest, UnreadableFilesFailBeforeConnecting) {
  platform::testkit::ScratchDir scratch("tls_files_test");
  ASSERT_FALSE(scratch.path().empty());
  const std::filesystem::path dir = scratch.path();
  const std::string missing = (dir / "missing.pem").string();
  const std::string fifo = (dir / "fifo.pem").string();
  const std::string pem = (dir / "some.pem").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  platform::testkit::WriteFile(pem, "not looked at\n");
  const std::string dsn =
      fmt::format("root@tcp(127.0.0.1:{})/db?", platform::net::testkit::FreePort());

  struct {
    std::string params;
    std::string err;
  } const cases[] = {
      {"tlsCA=" + missing, "mysql: tlsCA: open " + missing + ": no such file or directory"},
      {"tls=skip-verify&tlsCert=" + dir.string() + "&tlsKey=" + pem,
       "mysql: tlsCert: " + dir.string() + ": not a regular file"},
      {"tlsCA=" + pem + "&tlsCert=" + pem + "&tlsKey=" + fifo,
       "mysql: tlsKey: " + fifo + ": not a regular file"},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionOf(dsn + c.params).err, c.err) << c.params;
}

// What Connector/C says of a key it cannot use names no part of the file.
TEST(TLSFilesTest, KeyContentNeverShows) {
  TestDatabase db;
  ASSERT_TRUE(db.Ok());
  platform::testkit::ScratchDir scratch("tls_files_test");
  ASSERT_FALSE(scratch.path().empty());
  const TLSFiles files = TestTLSFiles();
  ASSERT_FALSE(HasFailure());
  const std::string secret = "s3cret-key-material";
  const std::string key = (scratch.path() / "key.pem").string();
  platform::testkit::WriteFile(
      key, "-----BEGIN PRIVATE KEY-----\n" + secret + "\n-----END PRIVATE KEY-----\n");
  const Session s = sessionOf(fmt::format("root@tcp({})/{}?tls=skip-verify&tlsCert={}&tlsKey={}",
                                          db.Addr(), db.Name(), files.cert, key));
  EXPECT_THAT(s.err, StartsWith("TLS/SSL error: "));
  EXPECT_THAT(s.err, HasSubstr(fmt::format("[tcp {}]", db.Addr())));
  EXPECT_THAT(s.err, Not(HasSubstr(secret)));
}

}  // namespace
