#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ageing/ageing.h"
#include "nightly/fitting.h"

namespace kavro::nightly {
namespace {

// Ages of records 2 onward, as a pass meets them.
struct Ages {
    std::string name;
    std::vector<std::int32_t> ages;
    bool full;
    std::int32_t largest;  // where full
};

void PrintTo(const Ages& c, std::ostream* os) {
    *os << c.name;
}

// Users a purge of `days` keeps, by the purge's own rule, record 1 among them.
std::int64_t kept_by(const std::vector<std::int32_t>& ages, std::int32_t days) {
    std::int64_t kept = ageing::keeps(1, 0, days) ? 1 : 0;
    for (std::size_t i = 0; i < ages.size(); ++i)
        kept += ageing::keeps(static_cast<std::int32_t>(i + 2), ages[i], days) ? 1 : 0;
    return kept;
}

// The ages from `from` to `to`, either way, both included.
std::vector<std::int32_t> run(std::int64_t from, std::int64_t to) {
    std::vector<std::int32_t> ages;
    const std::int64_t step = from <= to ? 1 : -1;
    for (std::int64_t a = from; a != to + step; a += step)
        ages.push_back(static_cast<std::int32_t>(a));
    return ages;
}

std::vector<std::int32_t> joined(std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::int32_t> shuffled(std::vector<std::int32_t> ages) {
    std::mt19937 random(20261222);
    std::shuffle(ages.begin(), ages.end(), random);
    return ages;
}

std::vector<Ages> cases() {
    return {
        {"AscendingDistinct", run(1, 1500), true, 1000},
        {"DescendingDistinct", run(1500, 1), true, 1000},
        {"ShuffledDistinct", shuffled(run(1, 1500)), true, 1000},
        // The youngest come last, each to replace one of the oldest held.
        {"TheYoungestLast", joined(run(5000, 3001), run(1, 1000)), true, 1000},
        {"AllOfOneAge", std::vector<std::int32_t>(1500, 400), true, 400},
        // 999 of today and record 1 fill the 1000: the next age is the answer.
        {"NineHundredNinetyNineOfToday",
         joined(std::vector<std::int32_t>(999, 0), std::vector<std::int32_t>(600, 700)), true, 700},
        // A thousand of today: no day count fits (the preview says so).
        {"AThousandOfToday",
         joined(std::vector<std::int32_t>(1000, 0), std::vector<std::int32_t>(600, 700)), true, 0},
        // Last calls dated later than today have ages below 0.
        {"AThousandInTheFuture", shuffled(joined(std::vector<std::int32_t>(1000, -3), run(1, 500))),
         true, -3},
        {"ExactlyAThousand", shuffled(run(10, 1009)), true, 1009},
        {"OneShortOfAThousand", run(10, 1008), false, 0},
        {"TheLargestAges", shuffled(run(2147483647 - 1199, 2147483647)), true, 2147483647 - 200},
    };
}

class FittingDays : public ::testing::TestWithParam<Ages> {};

TEST_P(FittingDays, IsTheLargestThatKeepsAtMostAThousand) {
    const Ages& c = GetParam();
    static SmallestAges smallest;  // as the preview has it, a fresh one per case
    smallest = SmallestAges{};
    for (std::int32_t age : c.ages)
        smallest.note(age);
    ASSERT_EQ(smallest.full(), c.full);
    if (!c.full) return;
    const std::int32_t days = smallest.largest();
    EXPECT_EQ(days, c.largest);
    if (days < 1) return;
    // What the purge itself would keep with it, and with one day more.
    EXPECT_LE(kept_by(c.ages, days), userfile::MaxKeptRecords);
    if (days < 2147483647) {
        EXPECT_GT(kept_by(c.ages, days + 1), userfile::MaxKeptRecords);
    }
}

INSTANTIATE_TEST_SUITE_P(Nightly, FittingDays, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Ages>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace kavro::nightly
