#include "platform/sql/mariadb/tls.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/io/file.h"

namespace platform::sql::mariadb {
namespace {

Error checkFile(std::string_view key, const std::string& path) {
  if (path.empty()) return Error();
  // Not blocking: a FIFO opens at once, to be refused below.
  auto [file, err] = io::File::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (err) return Errorf("mysql: {}: {}", key, err);
  auto [st, serr] = file->Stat();
  if (serr) return Errorf("mysql: {}: {}", key, serr);
  if (!S_ISREG(st.st_mode)) return Errorf("mysql: {}: {}: not a regular file", key, path);
  return Error();
}

void setFile(MYSQL* mysql, mysql_option option, const std::string& path) {
  if (!path.empty()) mysql_optionsv(mysql, option, path.c_str());
}

}  // namespace

Error CheckTLSFiles(const Config& c) {
  if (Error err = checkFile("tlsCA", c.tlsCA)) return err;
  if (Error err = checkFile("tlsCert", c.tlsCert)) return err;
  return checkFile("tlsKey", c.tlsKey);
}

void SetTLSOptions(MYSQL* mysql, const Config& c) {
  if (c.tls == TLSMode::Off) return;
  // Any TLS option makes Connector/C take TLS when the server offers it.
  // Enforcing is asked for where it is meant, but Connector/C 3.3 goes on
  // in plain with a server that offers no TLS all the same unless it
  // verifies (MissingTLS catches that); preferred only asks for TLS.
  if (c.tls == TLSMode::Preferred) {
    mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr);
  } else {
    my_bool enforce = 1;
    mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &enforce);
  }
  // Said either way: later versions of the library verify by default.
  my_bool verify = c.tls == TLSMode::Verify ? 1 : 0;
  mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  setFile(mysql, MYSQL_OPT_SSL_CA, c.tlsCA);
  setFile(mysql, MYSQL_OPT_SSL_CERT, c.tlsCert);
  setFile(mysql, MYSQL_OPT_SSL_KEY, c.tlsKey);
}

bool MissingTLS(MYSQL* mysql, const Config& c, bool connected) {
  if (c.tls != TLSMode::Verify && c.tls != TLSMode::SkipVerify) return false;
  if (connected) return mysql_get_ssl_cipher(mysql) == nullptr;
  // After a failed connect the handle still holds the capabilities of the
  // server's greeting; none when no greeting came.
  unsigned long capabilities = 0;
  if (mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) != 0) {
    return false;
  }
  return capabilities != 0 && (capabilities & CLIENT_SSL) == 0;
}

}  // namespace platform::sql::mariadb
