/*
 * Feeds texts to convert_free_form_number and checks the failure code, whether a value came out,
 * and the value itself. One table holds the accepted texts and another the refused ones, and both
 * run through the same test body. A single test at the end covers texts that fill the longest
 * value that can be held.
 */
#include <gtest/gtest.h>

#include <string>

#include "../support/case_names.h"
#include "console/input.h"

namespace kavro::console {
namespace {

struct Case {
    std::string text;
    // False with failure 0 is a result of its own: "4*" is accepted but gives no value.
    bool has_value;
    std::int32_t value;
    int failure;
};

class FreeFormNumberTable : public ::testing::TestWithParam<Case> {};

// GoogleTest finds this by argument-dependent lookup and shows the text in place of the struct's
// raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << "'" << c.text << "'";
}

// Each case is named after its text.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    // GoogleTest needs unique names without punctuation, which texts such as "+" and "-" are not.
    return testing::name_for_text(info.param.text);
}

TEST_P(FreeFormNumberTable, Converts) {
    const Case& c = GetParam();
    FreeFormNumber got = convert_free_form_number(c.text, false);
    EXPECT_EQ(got.failure, c.failure) << "'" << c.text << "'";
    EXPECT_EQ(got.has_value, c.has_value) << "'" << c.text << "'";
    // The value is compared only where there is one.
    if (c.has_value) {
        EXPECT_EQ(got.value, c.value) << "'" << c.text << "'";
    }
}

// Digits run past 9 into letters of either case: 36#zZ is 35 * 36 + 35 = 1295. The sign stands
// before the base: -8#17 is -(8 + 7) = -15.
INSTANTIATE_TEST_SUITE_P(Accepted, FreeFormNumberTable,
                         ::testing::Values(Case{"96", true, 96, 0}, Case{"+96", true, 96, 0},
                                           Case{"-5", true, -5, 0}, Case{"0096", true, 96, 0},
                                           Case{"+", true, 0, 0}, Case{"-", true, 0, 0},
                                           Case{"2147483647", true, 2147483647, 0},
                                           Case{"-2147483647", true, -2147483647, 0},
                                           // repeat counts
                                           Case{"3*96", true, 96, 0}, Case{"1*-7", true, -7, 0},
                                           Case{"1*2*5", true, 5, 0}, Case{"65537*4", true, 4, 0},
                                           Case{"4*", false, 0, 0},
                                           // bases; an empty base or base 0 is 16
                                           Case{"16#ff", true, 255, 0}, Case{"16#FF", true, 255, 0},
                                           Case{"#1F", true, 31, 0}, Case{"0#10", true, 16, 0},
                                           Case{"2#1011", true, 11, 0},
                                           Case{"36#zZ", true, 1295, 0},
                                           Case{"-8#17", true, -15, 0}, Case{"2*16#A", true, 10, 0},
                                           Case{"16#7FFFFFFF", true, 2147483647, 0}),
                         case_name);

// The limit is on the magnitude, so -2147483648 is refused although 32 bits could hold it. A
// repeat count of 65536 is refused like 0, while 65537 passes in the other table, as if only the
// low 16 bits counted. A second count may follow a 1, as in 1*2*5, but not a 2.
INSTANTIATE_TEST_SUITE_P(
    Refused, FreeFormNumberTable,
    ::testing::Values(
        Case{"abc", false, 0, 6101}, Case{"96.5", false, 0, 6101}, Case{"9x", false, 0, 6101},
        Case{"1e2", false, 0, 6101}, Case{std::string("9\0", 2), false, 0, 6101},
        Case{"--5", false, 0, 6101}, Case{"2147483648", false, 0, 6100},
        Case{"-2147483648", false, 0, 6100}, Case{"99999999999999999999999", false, 0, 6100},
        Case{"16#80000000", false, 0, 6100}, Case{"1#0", false, 0, 6303},
        Case{"37#1", false, 0, 6303}, Case{"999#1", false, 0, 6303}, Case{"8#9", false, 0, 6101},
        Case{"x#1", false, 0, 6101}, Case{"16#1#2", false, 0, 6302}, Case{"'96'", false, 0, 6504},
        Case{"\"96\"", false, 0, 6504}, Case{"(96)", false, 0, 6504}, Case{"2*'x'", false, 0, 6504},
        Case{"0*5", false, 0, 6502}, Case{"65536*5", false, 0, 6502}, Case{"2*3*4", false, 0, 6503},
        Case{"*5", false, 0, 6101}, Case{"-2*5", false, 0, 6101},
        Case{"2147483648*5", false, 0, 6100}),
    case_name);

// With the flag set, even a text of zeros is refused with 6100 instead of giving 0. A bad
// character still gets its own code, 6101.
TEST(FreeFormNumber, AValueTooLongToHoldIsNeverANumber) {
    EXPECT_EQ(convert_free_form_number(std::string(MaxValueLength, '0'), true).failure, 6100);
    EXPECT_EQ(convert_free_form_number(std::string(MaxValueLength, 'x'), true).failure, 6101);
}

}  // namespace
}  // namespace kavro::console
