/*
 * Checks the category mapping without a database: each value from -2 to 27, which takes in the
 * constants and some neighbours, then both ends of the 64-bit range.
 */
#include "prepare/catalogue.h"

#include <gtest/gtest.h>

#include <limits>

namespace prepare {
namespace {

TEST(CategoryToMetricTypeTest, CumulativeOnlyForVolumeEnergyMassDuration) {
  for (std::int64_t c = -2; c <= 27; c++) {
    const bool cumulative = c == 1 || c == 3 || c == 5 || c == 19;
    EXPECT_EQ(CategoryToMetricType(static_cast<MetricCategory>(c)),
              cumulative ? MetricTypeCumulative : MetricTypeInstant)
        << "category " << c;
  }
  // The enum's fixed underlying type makes even these casts well defined.
  for (std::int64_t c :
       {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(CategoryToMetricType(static_cast<MetricCategory>(c)), MetricTypeInstant);
  }
}

}  // namespace
}  // namespace prepare
