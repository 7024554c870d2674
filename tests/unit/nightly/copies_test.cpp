/*
 * Checks how nightly copies are named, recognised, counted and pruned. A name is built from a UTC
 * second and a count; the same form then decides which files are copies at all, which count comes
 * next within a second, and which copies are the oldest beyond the number to keep. Each test runs
 * over a table of structs, whose name member becomes the test's name and whose last member is the
 * expected result. The functions get plain values and lists of names, so no folder or clock is
 * involved.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "nightly/copies.h"

namespace kavro::nightly {
namespace {

using platform::CivilTime;

// One call of copy_name: utc and count go in, leaf is the whole name expected.
struct Named {
    std::string name;
    // Filled in the order year, month, day, hour, minute, second.
    CivilTime utc;
    int count;
    std::string leaf;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const Named& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state; it exists because a table of cases is bound to a fixture class, so each table
// needs its own.
class CopyName : public ::testing::TestWithParam<Named> {};

TEST_P(CopyName, IsTheSecondAndCount) {
    const Named& c = GetParam();
    const std::string leaf = copy_name(c.utc, c.count);
    EXPECT_EQ(leaf, c.leaf);
    // Ties the two functions together: if the form changes in copy_name alone, new copies would no
    // longer be recognised and so never be pruned.
    EXPECT_TRUE(is_copy_name(leaf));
}

// Every part is padded with zeros to a fixed width, so 4:05:06 on 2 January 2027 with count 7
// gives 20270102-040506Z-07. With fixed widths, the byte order of names is also their order in
// time. The names given by the lambda must be unique within the suite and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Nightly, CopyName,
    ::testing::Values(
        Named{"TheFirstOfASecond", {2026, 12, 22, 3, 30, 1}, 1, "USERLIST-20261222-033001Z-01.BBS"},
        Named{"SingleDigitsPadded", {2027, 1, 2, 4, 5, 6}, 7, "USERLIST-20270102-040506Z-07.BBS"},
        Named{"TheLastOfADay", {2026, 12, 31, 23, 59, 59}, 10, "USERLIST-20261231-235959Z-10.BBS"},
        Named{"TheLastCountOfASecond",
              {2028, 2, 29, 0, 0, 0},
              99,
              "USERLIST-20280229-000000Z-99.BBS"}),
    [](const ::testing::TestParamInfo<Named>& info) { return info.param.name; });

// A file name and whether it has the form of a copy.
struct Recognised {
    std::string name;
    std::string leaf;
    bool copy;
};

void PrintTo(const Recognised& c, std::ostream* os) {
    *os << c.name;
}

class CopyNames : public ::testing::TestWithParam<Recognised> {};

// Only names of the copies' own form count towards --keep, and only those may be deleted.
TEST_P(CopyNames, AreRecognised) {
    EXPECT_EQ(is_copy_name(GetParam().leaf), GetParam().copy) << GetParam().leaf;
}

INSTANTIATE_TEST_SUITE_P(
    Nightly, CopyNames,
    ::testing::Values(Recognised{"ACopy", "USERLIST-20261222-033001Z-01.BBS", true},
                      Recognised{"AnyDigitsOfTheForm", "USERLIST-00000000-000000Z-00.BBS", true},
                      Recognised{"TheList", "USERLIST.BBS", false},
                      Recognised{"ARunFile", "KV001234.CPY", false}, Recognised{"Empty", "", false},
                      Recognised{"LowerCase", "userlist-20261222-033001z-01.bbs", false},
                      Recognised{"LowerCaseSuffix", "USERLIST-20261222-033001Z-01.bbs", false},
                      Recognised{"LocalTimeWithoutZone", "USERLIST-20261222-033001-01.BBS", false},
                      Recognised{"WithoutCount", "USERLIST-20261222-033001Z.BBS", false},
                      Recognised{"OneDigitCount", "USERLIST-20261222-033001Z-1.BBS", false},
                      Recognised{"ThreeDigitCount", "USERLIST-20261222-033001Z-100.BBS", false},
                      Recognised{"ALetterForADigit", "USERLIST-2026122a-033001Z-01.BBS", false},
                      Recognised{"ABlankForADigit", "USERLIST-20261222-03300 Z-01.BBS", false},
                      Recognised{"Compressed", "USERLIST-20261222-033001Z-01.BBS.gz", false},
                      Recognised{"AnOlderScriptsCopy", "USERLIST.BBS.20261222-033001", false},
                      Recognised{"APrefixedCopy", "xUSERLIST-20261222-033001Z-01.BBS", false}),
    [](const ::testing::TestParamInfo<Recognised>& info) { return info.param.name; });

// The copies already present, the second of the new run, and the first count it may use.
struct First {
    std::string name;
    std::vector<std::string> copies;
    CivilTime utc;
    int count;
};

void PrintTo(const First& c, std::ostream* os) {
    *os << c.name;
}

class FirstCount : public ::testing::TestWithParam<First> {};

// The result is one more than the highest count found for that very second, or 1 where there is
// none.
TEST_P(FirstCount, IsPastTheHighestOfTheSecond) {
    EXPECT_EQ(first_copy_count(GetParam().copies, GetParam().utc), GetParam().count);
}

// The second shared by the table below; the names there that must not count differ from it by one
// second, one day or one year.
constexpr CivilTime Second{2026, 12, 22, 3, 30, 1};

// The order of the list does not matter: 05 before 02 still gives 6. After 99 the result is 100,
// which has three digits and so no longer fits the form of a copy's name; a caller has to take it
// as no count left. Date and time are compared together, so count 40 at the same time a day
// earlier has no effect.
INSTANTIATE_TEST_SUITE_P(
    Nightly, FirstCount,
    ::testing::Values(
        First{"NoCopies", {}, Second, 1},
        First{"OneOfTheSecond", {"USERLIST-20261222-033001Z-01.BBS"}, Second, 2},
        // A count freed by --keep is not taken again: it would sort below newer copies.
        First{"PastAGap",
              {"USERLIST-20261222-033001Z-05.BBS", "USERLIST-20261222-033001Z-02.BBS"},
              Second,
              6},
        First{"TensDigitCounts", {"USERLIST-20261222-033001Z-19.BBS"}, Second, 20},
        First{"PastNinetyNineNoneIsLeft", {"USERLIST-20261222-033001Z-99.BBS"}, Second, 100},
        First{"ACountOfZero", {"USERLIST-20261222-033001Z-00.BBS"}, Second, 1},
        First{"OtherSecondsDoNotCount",
              {"USERLIST-20261222-033000Z-50.BBS", "USERLIST-20261222-033002Z-07.BBS"},
              Second,
              1},
        First{"TheSameTimeOnAnotherDay",
              {"USERLIST-20261221-033001Z-40.BBS", "USERLIST-20251222-033001Z-40.BBS"},
              Second,
              1},
        First{"TheSecondAmongOthers",
              {"USERLIST-20261222-033002Z-30.BBS", "USERLIST-20261222-033001Z-03.BBS",
               "USERLIST-20261222-033000Z-90.BBS"},
              Second,
              4}),
    [](const ::testing::TestParamInfo<First>& info) { return info.param.name; });

// The input and result of one pruning: mine is the copy this run made, keep includes it, and
// beyond lists what is to go.
struct Pruned {
    std::string name;
    std::vector<std::string> copies;  // as a folder lists them, in no order
    std::string mine;
    std::int32_t keep;
    std::vector<std::string> beyond;
};

void PrintTo(const Pruned& c, std::ostream* os) {
    *os << c.name;
}

class KeepCopies : public ::testing::TestWithParam<Pruned> {};

TEST_P(KeepCopies, PrunesTheOldestBeyondKeep) {
    const Pruned& c = GetParam();
    // Comparing vectors checks the order too: the copies to go are expected newest first.
    EXPECT_EQ(copies_beyond(c.copies, c.mine, c.keep), c.beyond);
}

// Takes the date and time without the Z, which is added here; nothing is checked or padded, so the
// count must come with both digits.
std::string at(const std::string& day_and_second, const std::string& count) {
    return "USERLIST-" + day_and_second + "Z-" + count + ".BBS";
}

// Mine takes one of the places and the newest others fill the rest. With keep 3 and copies of the
// 18th to the 22nd, mine being the 22nd, the 21st and 20th stay, and the 19th and 18th go. Where
// mine is from 2026 and keep is 2, the one other place goes to 23 December 2030, so even the copy
// of the day before it is listed.
INSTANTIATE_TEST_SUITE_P(
    Nightly, KeepCopies,
    ::testing::Values(Pruned{"KeepOneLeavesOnlyMine",
                             {at("20261220-033001", "01"), at("20261222-033001", "01"),
                              at("20261221-033001", "01")},
                             at("20261222-033001", "01"),
                             1,
                             {at("20261221-033001", "01"), at("20261220-033001", "01")}},
                      Pruned{"KeepThreeLeavesMineAndTheTwoNewest",
                             {at("20261219-033001", "01"), at("20261222-033001", "01"),
                              at("20261220-033001", "01"), at("20261218-033001", "01"),
                              at("20261221-033001", "01")},
                             at("20261222-033001", "01"),
                             3,
                             {at("20261219-033001", "01"), at("20261218-033001", "01")}},
                      Pruned{"FewerThanKeepLeavesAll",
                             {at("20261221-033001", "01"), at("20261222-033001", "01")},
                             at("20261222-033001", "01"),
                             14,
                             {}},
                      Pruned{"ExactlyKeepLeavesAll",
                             {at("20261221-033001", "01"), at("20261222-033001", "01")},
                             at("20261222-033001", "01"),
                             2,
                             {}},
                      // Within one second the count orders them: 10 is newer than 09.
                      Pruned{"WithinASecondByCount",
                             {at("20261222-033001", "09"), at("20261222-033001", "11"),
                              at("20261222-033001", "01"), at("20261222-033001", "10"),
                              at("20261222-033001", "12")},
                             at("20261222-033001", "12"),
                             3,
                             {at("20261222-033001", "09"), at("20261222-033001", "01")}},
                      // The last count of a second is older than the first of the next.
                      Pruned{"TheSecondBeforeTheCount",
                             {at("20261222-033001", "99"), at("20261222-033002", "01"),
                              at("20261222-033001", "98")},
                             at("20261222-033002", "01"),
                             2,
                             {at("20261222-033001", "98")}},
                      Pruned{"AcrossMidnightAndTheYear",
                             {at("20270101-000000", "01"), at("20261231-235959", "05"),
                              at("20270101-000001", "01"), at("20261231-235958", "99")},
                             at("20270101-000001", "01"),
                             2,
                             {at("20261231-235959", "05"), at("20261231-235958", "99")}},
                      // A clock set back: the copies newer than this run's own are kept before
                      // older ones, and this run's own stays even with --keep 1.
                      Pruned{"MineOlderThanOthersStays",
                             {at("20261222-033001", "01"), at("20301222-033001", "01"),
                              at("20301223-033001", "01"), at("20261221-033001", "01")},
                             at("20261222-033001", "01"),
                             2,
                             {at("20301222-033001", "01"), at("20261221-033001", "01")}},
                      Pruned{"MineOldestWithKeepOne",
                             {at("20261222-033001", "01"), at("20301222-033001", "01")},
                             at("20261222-033001", "01"),
                             1,
                             {at("20301222-033001", "01")}}),
    [](const ::testing::TestParamInfo<Pruned>& info) { return info.param.name; });

}  // namespace
}  // namespace kavro::nightly
