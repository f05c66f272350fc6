#pragma once

// Equipment of the pool's tests over the fake driver: a table of numbers
// scripted for one query, a database opened on a driver of the test's own,
// and checks of its errors and counts.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/sql.h"
#include "platform/sql/testkit/fake_driver.h"

namespace platform::sql::testkit {

using Number = std::pair<std::int64_t, std::string>;

inline constexpr std::string_view NumbersQuery = "SELECT n, name FROM numbers";
inline constexpr int NumberRows = 3;

inline const Error FirstFailure = NewError("fake: first failure");
inline const Error SecondFailure = NewError("fake: second failure");

// A driver name of the test's own: registrations outlive the test.
inline std::string DriverName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return fmt::format("fake-{}.{}", info->test_suite_name(), info->name());
}

inline std::vector<Number> NumberRecords(int n) {
  std::vector<Number> out;
  for (int i = 1; i <= n; ++i) out.emplace_back(i * 10, fmt::format("name-{}", i));
  return out;
}

inline void ScriptNumbers(FakeDriver& fake, std::string_view query, int n) {
  std::vector<Number> numbers = NumberRecords(n);
  Table table{{"n", "name"}, {}};
  for (const auto& [i, name] : numbers) table.rows.push_back({Value::Int(i), Value::Text(name)});
  fake.Script(std::string(query), std::move(table));
}

// The rest of rows, scanned as numbers.
inline std::vector<Number> ReadAll(Rows& rows) {
  std::vector<Number> out;
  while (rows.Next()) {
    Number x;
    std::array targets{Target::Of(x.first), Target::Of(x.second)};
    Error err = rows.Scan(targets);
    EXPECT_FALSE(err) << err.Text();
    out.push_back(std::move(x));
  }
  return out;
}

inline std::string Show(const DB::Stats& s) {
  return fmt::format("open={} idle={} dialed={} retried={} waited={}", s.open, s.idle, s.dialed,
                     s.retried, s.waited);
}

inline void ExpectSame(const Error& got, const Error& want) {
  EXPECT_TRUE(got == want) << "got \"" << got.Text() << "\", want \"" << want.Text() << "\"";
}

inline Fault NotBroken(Fault f) {
  f.broken = false;
  return f;
}


class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = FakeDriver::Register(DriverName());
    ScriptNumbers(*fake_, NumbersQuery, NumberRows);
    auto [db, err] = Open(DriverName(), "any");
    ASSERT_FALSE(err) << err.Text();
    db_ = std::move(db);
  }

  void TearDown() override { EXPECT_THAT(fake_->Misuses(), ::testing::IsEmpty()); }

  Rows Query(std::string_view query = NumbersQuery) {
    auto [rows, err] = db_->Query(query);
    EXPECT_FALSE(err) << err.Text();
    return std::move(rows);
  }

  std::shared_ptr<FakeDriver> fake_;
  std::shared_ptr<DB> db_;
};


}  // namespace platform::sql::testkit
