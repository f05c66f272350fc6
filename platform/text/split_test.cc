/*
 * Runs Split over a small table with a comma as separator: empty text, separators at both ends and
 * in a row, and blanks that must stay in their pieces.
 */
#include "platform/text/split.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace platform::text {
namespace {

TEST(SplitTest, KeepsEmptyPieces) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    std::string_view s;
    Pieces want;
  } cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {",a,,b,", {"", "a", "", "b", ""}},
      {" a , b ", {" a ", " b "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(Split(c.s, ','), c.want);
  }
}

}  // namespace
}  // namespace platform::text
