#include <mysql.h>

#include <memory>
#include <mutex>

#include "platform/sql/mariadb/connect.h"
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
    return mariadb::Connect(c_);
  }

  bool AtConnectionLimit(const platform::Error& err) const override {
    return mariadb::AtConnectionLimit(err);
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
