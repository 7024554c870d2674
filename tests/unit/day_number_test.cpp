#include <gtest/gtest.h>
#include "ageing/ageing.h"
TEST(DayNumber, Reference) {
    EXPECT_EQ(kavro::ageing::day_number(1980, 1, 1), 723181);
}
