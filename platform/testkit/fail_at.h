#pragma once

// Fails the current test at the caller's line rather than inside the test
// equipment, so that a failure points at the test that asked.

#include <gtest/gtest.h>

#include <source_location>
#include <string>

namespace platform::testkit {

inline void FailAt(const std::source_location& where, const std::string& message) {
  GTEST_FAIL_AT(where.file_name(), static_cast<int>(where.line())) << message;
}

}  // namespace platform::testkit
