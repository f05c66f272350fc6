#include <mysql.h>

#include <memory>
#include <mutex>

#include "platform/sql/mariadb/conn.h"
#include "platform/sql/mariadb/dsn.h"
#include "platform/sql/mariadb/mariadb.h"
#include "platform/sql/sql.h"

namespace platform::sql::mariadb {
namespace {

// Connector/C sets up its global state here; doing it before the first
// connection keeps mysql_init from doing it on several threads at once.
void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

class Connector final : public driver::Connector {
 public:
  explicit Connector(Config c) : c_(std::move(c)) {}

  Result<std::unique_ptr<driver::Conn>> Connect() override {
    initLibrary();
    MYSQL* mysql = mysql_init(nullptr);
    if (mysql == nullptr) return {nullptr, NewError("mysql: out of memory")};
    unsigned protocol = c_.unixSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    my_bool off = 0;
    mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &off);
    mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &off);
    const char* host = c_.unixSocket ? nullptr : c_.host.c_str();
    const char* socket = c_.unixSocket ? c_.socketPath.c_str() : nullptr;
    const char* password = c_.hasPassword ? c_.password.c_str() : nullptr;
    const char* db = c_.dbname.empty() ? nullptr : c_.dbname.c_str();
    if (mysql_real_connect(mysql, host, c_.user.c_str(), password, db, c_.port, socket, 0) ==
        nullptr) {
      platform::Error err = ConnectionError(mysql);
      mysql_close(mysql);
      return {nullptr, err};
    }
    return {std::make_unique<Conn>(mysql), platform::Error()};
  }

 private:
  const Config c_;
};

class Driver final : public driver::Driver {
 public:
  Result<std::unique_ptr<driver::Connector>> OpenConnector(std::string_view dsn) const override {
    auto [config, err] = ParseDSN(dsn);
    if (err) return {nullptr, err};
    return {std::make_unique<Connector>(std::move(config)), platform::Error()};
  }
};

}  // namespace

void Register() {
  initLibrary();
  sql::Register("mysql", std::make_shared<Driver>());
}

}  // namespace platform::sql::mariadb
