/*
 * Checks the pieces a log line is made of: the time stamp, the quoting of a single value, and the
 * joining of named fields. Stamps and values run through tables of exact results. A further test
 * puts every possible byte into a value and walks the written field as a reader would, to show
 * that it cannot break the line or end early. The last tests chain numbers and texts on a Fields
 * object and read the whole text back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "nightly/log.h"

namespace kavro::nightly {
namespace {

using platform::CivilTime;
using platform::WallClock;

struct Stamped {
    std::string name;
    // Filled as UTC time, local time, then the offset in minutes, positive to the east.
    WallClock clock;
    std::string stamp;
};

void PrintTo(const Stamped& c, std::ostream* os) {
    *os << c.name;
}

class LogStamp : public ::testing::TestWithParam<Stamped> {};

TEST_P(LogStamp, IsLocalTimeAndItsOffset) {
    EXPECT_EQ(stamp(GetParam().clock), GetParam().stamp);
}

// The offset is split into hours and minutes with the sign put in front: 345 is 5 * 60 + 45 and
// gives +0545, and -210 gives -0330, not -04 and something.
INSTANTIATE_TEST_SUITE_P(
    Nightly, LogStamp,
    ::testing::Values(Stamped{"UniversalTime",
                              {{2026, 12, 22, 3, 30, 1}, {2026, 12, 22, 3, 30, 1}, 0},
                              "2026-12-22 03:30:01 +0000"},
                      Stamped{"SingleDigitsPadded",
                              {{2027, 1, 2, 3, 4, 5}, {2027, 1, 2, 3, 4, 5}, 0},
                              "2027-01-02 03:04:05 +0000"},
                      // The local date, where it is already the next day and year.
                      Stamped{"EastPastMidnight",
                              {{2026, 12, 31, 23, 30, 5}, {2027, 1, 1, 0, 30, 5}, 60},
                              "2027-01-01 00:30:05 +0100"},
                      // The local date, where it is still the day before.
                      Stamped{"WestBeforeMidnight",
                              {{2027, 1, 1, 2, 15, 0}, {2026, 12, 31, 21, 15, 0}, -300},
                              "2026-12-31 21:15:00 -0500"},
                      Stamped{"WestHalfAnHour",
                              {{2026, 6, 1, 12, 0, 0}, {2026, 6, 1, 8, 30, 0}, -210},
                              "2026-06-01 08:30:00 -0330"},
                      // Less than an hour west: no whole hours, yet negative.
                      Stamped{"WestUnderAnHour",
                              {{2026, 6, 1, 12, 0, 0}, {2026, 6, 1, 11, 30, 0}, -30},
                              "2026-06-01 11:30:00 -0030"},
                      Stamped{"EastQuarterHours",
                              {{2026, 6, 1, 12, 0, 0}, {2026, 6, 1, 17, 45, 0}, 345},
                              "2026-06-01 17:45:00 +0545"},
                      Stamped{"FarthestEast",
                              {{2026, 6, 1, 10, 0, 0}, {2026, 6, 2, 0, 0, 0}, 840},
                              "2026-06-02 00:00:00 +1400"},
                      Stamped{"FarthestWest",
                              {{2026, 6, 1, 11, 59, 59}, {2026, 5, 31, 23, 59, 59}, -720},
                              "2026-05-31 23:59:59 -1200"},
                      Stamped{"ALeapDay",
                              {{2028, 2, 29, 0, 0, 0}, {2028, 2, 29, 1, 0, 0}, 60},
                              "2028-02-29 01:00:00 +0100"}),
    [](const ::testing::TestParamInfo<Stamped>& info) { return info.param.name; });

struct Value {
    std::string name;
    // Some literals below are split in two because a hex escape takes in every hex digit that
    // follows: "\x9B2J" in one piece would read 9B2 as one number.
    std::string value;
    // The expected field, quotes included. The report case needs the R"x( delimiter because its
    // text ends in a parenthesis and a quote, which would close a plain raw string.
    std::string field;
};

void PrintTo(const Value& c, std::ostream* os) {
    *os << c.name;
}

class LogFieldValue : public ::testing::TestWithParam<Value> {};

TEST_P(LogFieldValue, IsWrittenSo) {
    EXPECT_EQ(field_value(GetParam().value), GetParam().field);
}

// A value is quoted if it is empty or holds a blank, a quote, an equals sign or a control. Inside
// quotes, backslashes and quotes get a backslash, and controls become \x with two uppercase hex
// digits. So the four bytes a, backslash, quote, b grow to seven between the quotes. The NUL case
// passes a length, since a string built from the bare literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Nightly, LogFieldValue,
    ::testing::Values(
        Value{"AWord", "sorted", "sorted"}, Value{"Empty", "", R"("")"},
        Value{"APath", "/srv/moltrax", "/srv/moltrax"},
        // Not quoted, a backslash stands as it is.
        Value{"BackslashesUnquoted", R"(C:\MOLTRAX\BBS)", R"(C:\MOLTRAX\BBS)"},
        Value{"ABlank", "My Board", R"("My Board")"},
        Value{"BackslashesQuoted", R"(C:\My Board)", R"("C:\\My Board")"},
        Value{"AQuote", R"(say"hi)", R"("say\"hi")"},
        Value{"AQuoteAndABackslash", R"(a\"b)", R"("a\\\"b")"},
        Value{"AnEqualsSign", "a=b", R"("a=b")"}, Value{"ATab", "a\tb", R"("a\x09b")"},
        Value{"ALineEnd", "a\nb", R"("a\x0Ab")"}, Value{"ACarriageReturn", "a\rb", R"("a\x0Db")"},
        Value{"AnEscape", "\x1B[2J", R"("\x1B[2J")"},
        Value{"AUnitSeparator", "a\x1F", R"("a\x1F")"}, Value{"ADelete", "a\x7F", R"("a\x7F")"},
        Value{"ANul", std::string("a\0b", 3), R"("a\x00b")"},
        // Bytes past ASCII are a name's own letters, as they are.
        Value{"BytesPastAscii", "caf\xC3\xA9", "caf\xC3\xA9"}, Value{"TheLastByte", "\xFF", "\xFF"},
        // C1 controls, as bytes and as UTF-8: a terminal showing the log takes them as commands.
        Value{"AControlSequenceIntroducer",
              "a\x9B"
              "2J",
              R"("a\x9B2J")"},
        Value{"TheFirstC1", "\x80", R"("\x80")"}, Value{"TheLastC1", "\x9F", R"("\x9F")"},
        Value{"ControlSequenceIntroducerAsUtf8",
              "a\xC2\x9B"
              "2J",
              R"("a\xC2\x9B2J")"},
        Value{"TheLastC1AsUtf8", "\xC2\x9F", R"("\xC2\x9F")"},
        // Past the C1 controls, C2 leads a letter as it is.
        Value{"ANoBreakSpace",
              "a\xC2\xA0"
              "b",
              "a\xC2\xA0"
              "b"},
        Value{"ALeadAtTheEnd", "a\xC2", "a\xC2"},
        Value{"AByteBeforeTheC1s", "\x7E\xA0\xFF", "\x7E\xA0\xFF"},
        Value{"AReport", "run-time error F6414: OPEN(USERLIST.BBS)",
              R"x("run-time error F6414: OPEN(USERLIST.BBS)")x"}),
    [](const ::testing::TestParamInfo<Value>& info) { return info.param.name; });

// Whatever a value holds, its field stays on one line and within itself: no control byte
// reaches the log, an unquoted value has no blank, quote or equals sign, and a quoted one ends
// at its last byte alone.
TEST(LogFieldValue, NoByteBreaksTheLine) {
    // An int, because an unsigned char would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        // A letter on each side puts the byte inside the value, away from both ends.
        const std::string value = std::string("a") + static_cast<char>(b) + "b";
        const std::string field = field_value(value);
        for (char c : field) {
            // Where char is signed, bytes from 0x80 up are negative and would pass for controls
            // below 0x20.
            const auto u = static_cast<unsigned char>(c);
            EXPECT_FALSE(u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
                << "byte " << b << ": " << field;
        }
        // An unquoted field has no escapes to walk, so the check for separators is enough.
        if (field.front() != '"') {
            EXPECT_EQ(field.find_first_of(" \"="), std::string::npos) << "byte " << b;
            continue;
        }
        // A lone quote would be both first and last byte and pass the next check.
        ASSERT_GE(field.size(), 2U);
        EXPECT_EQ(field.back(), '"');
        // Every quote inside is escaped, and every backslash inside is the start of an escape.
        for (std::size_t i = 1; i + 1 < field.size(); ++i) {
            if (field[i] == '\\') {
                // The escaped byte must come before the closing quote; otherwise that last quote
                // would itself be escaped and the field left open.
                ASSERT_LT(i + 2, field.size()) << "byte " << b << ": " << field;
                const char next = field[i + 1];
                EXPECT_TRUE(next == '\\' || next == '"' || next == 'x') << "byte " << b;
                // An \x escape is four bytes and the others two; the loop's own step adds the last
                // one. A backslash at 2 with x after it moves on to 6.
                i += next == 'x' ? 3 : 1;
            } else {
                EXPECT_NE(field[i], '"') << "byte " << b << ": " << field;
            }
        }
    }
}

// One blank goes between fields, none before the first or after the last. The text is read from f,
// not from the chain's result, so each call must add to f itself.
TEST(LogFields, NumbersAndTextsInOrder) {
    Fields f;
    EXPECT_EQ(f.str(), "");
    f.number("days", 365)
        .text("ending", "busy")
        .number("status", 6)
        .text("copy", "none")
        .text("report", "run-time error F6414: OPEN(USERLIST.BBS)")
        .text("board", "/srv/moltrax");
    EXPECT_EQ(f.str(),
              "days=365 ending=busy status=6 copy=none report=\"run-time error F6414: "
              "OPEN(USERLIST.BBS)\" board=/srv/moltrax");
}

// 2147483648 is one past the 32-bit range. The lowest 64-bit value has no positive counterpart, so
// negating it before printing would overflow.
TEST(LogFields, NumbersWholeHoweverLarge) {
    Fields f;
    f.number("processed", 10000)
        .number("deleted", 2147483648LL)
        .number("kept", std::numeric_limits<std::int64_t>::max())
        .number("low", std::numeric_limits<std::int64_t>::min())
        .number("none", 0);
    EXPECT_EQ(f.str(),
              "processed=10000 deleted=2147483648 kept=9223372036854775807 "
              "low=-9223372036854775808 none=0");
}

// An empty text still writes its name and a pair of quotes, so the field is present and the next
// one is set off by a blank.
TEST(LogFields, ATextFirstAndEmpty) {
    Fields f;
    f.text("copy", "").number("status", 1);
    EXPECT_EQ(f.str(), "copy=\"\" status=1");
}

}  // namespace
}  // namespace kavro::nightly
