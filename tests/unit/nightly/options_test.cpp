/*
 * Checks how the nightly's command line is turned into options, a refusal with its message, or a
 * request for help or version, and how a delete limit is judged and shown. Tables of cases drive
 * the tests: a row's words go through parse, which calls parse_options, and the returned request,
 * error and options are compared with the row. The limit tables call within and limit_text, the
 * first on limits built by hand, the second on limits that were parsed. The cases share no mutable
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "nightly/options.h"

namespace kavro::nightly {
namespace {

// Lets the tables hold owning strings while parse_options gets views. The views borrow the
// characters of words, so words must outlive the call, and the vector of views itself is gone once
// this returns.
Parsed parse(const std::vector<std::string>& words) {
    std::vector<std::string_view> views(words.begin(), words.end());
    return parse_options(views);
}

// One command line that must be taken, with the options it must give. The name becomes the suffix
// of the gtest case, so it has to be unique within its table and made of letters and digits, with
// no spaces or dashes.
struct Accepted {
    std::string name;
    std::vector<std::string> arguments;
    Options expected;
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it a failing
// case would be described by a dump of the struct's bytes instead of its name. The other case
// structs have theirs for the same reason.
void PrintTo(const Accepted& c, std::ostream* os) {
    *os << c.name;
}

// Builds the expected options from the defaults, so a row states only what its words change and a
// changed default in Options carries over to the rows. The hook is a plain function pointer: a
// lambda passed here cannot capture, and null means nothing beyond board and days.
Options with(std::string board, std::int32_t days, void (*more)(Options&) = nullptr) {
    Options o;
    o.board = std::move(board);
    o.days = days;
    if (more != nullptr) more(o);
    return o;
}

class AcceptedOptions : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedOptions, GiveTheOptions) {
    const Parsed p = parse(GetParam().arguments);
    const Options& want = GetParam().expected;
    // Stops here when the words were refused, with the parser's own message, since comparing the
    // options field by field after a refusal would only bury the cause.
    ASSERT_EQ(p.request, Request::run) << p.error;
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.options.board, want.board);
    EXPECT_EQ(p.options.days, want.days);
    EXPECT_EQ(p.options.preview, want.preview);
    EXPECT_EQ(p.options.summary, want.summary);
    EXPECT_EQ(p.options.keep, want.keep);
    EXPECT_EQ(p.options.backups, want.backups);
    EXPECT_EQ(p.options.log, want.log);
    // The limit is compared in its three parts because two limits can share a value and still
    // differ: 100 and 100% both hold 100, and only the percent flag tells them apart.
    EXPECT_EQ(p.options.max_delete.set, want.max_delete.set);
    EXPECT_EQ(p.options.max_delete.percent, want.max_delete.percent);
    EXPECT_EQ(p.options.max_delete.value, want.max_delete.value);
}

// The result shared by the three rows that spell the same options differently: values apart,
// values joined with an equals sign, and options mixed among the operands. Those rows must change
// together with these values. The limit's braces are set, percent, value, so this one is 5%.
void everything(Options& o) {
    o.preview = true;
    o.summary = true;
    o.keep = 3;
    o.backups = "/b";
    o.log = "/l";
    o.max_delete = {true, true, 5};
}

// Rows pair words with the outcome of one rule. For instance "--backups=a=b" is cut at the first
// equals sign, leaving "a=b" as the value, and after "--" the word "--preview" is no longer an
// option but the board, with 7 as the days. The numeric rows sit on the edges of the ranges: 1 and
// 999999 for keep, 1 and 2147483647 for days.
INSTANTIATE_TEST_SUITE_P(
    Nightly, AcceptedOptions,
    ::testing::Values(
        Accepted{"OperandsAloneKeepTheDefaults", {"/srv/b", "365"}, with("/srv/b", 365)},
        Accepted{"EveryOptionWithItsValueApart",
                 {"--preview", "--summary", "--keep", "3", "--backups", "/b", "--log", "/l",
                  "--max-delete", "5%", "/srv/b", "365"},
                 with("/srv/b", 365, everything)},
        Accepted{"EveryOptionWithItsValueJoined",
                 {"--preview", "--summary", "--keep=3", "--backups=/b", "--log=/l",
                  "--max-delete=5%", "/srv/b", "365"},
                 with("/srv/b", 365, everything)},
        Accepted{"OptionsBetweenAndAfterTheOperands",
                 {"/srv/b", "--keep", "3", "--preview", "--backups=/b", "365", "--summary", "--log",
                  "/l", "--max-delete=5%"},
                 with("/srv/b", 365, everything)},
        // A value is the next word whatever it looks like.
        Accepted{"AValueThatLooksLikeAnOption",
                 {"--log", "--preview", "/srv/b", "365"},
                 with("/srv/b", 365, [](Options& o) { o.log = "--preview"; })},
        Accepted{"AJoinedValueSplitAtTheFirstEquals",
                 {"--backups=a=b", "/srv/b", "365"},
                 with("/srv/b", 365, [](Options& o) { o.backups = "a=b"; })},
        Accepted{"DoubleDashEndsTheOptions",
                 {"--keep", "2", "--", "--preview", "7"},
                 with("--preview", 7, [](Options& o) { o.keep = 2; })},
        Accepted{"ALoneDashIsAnOperand", {"-", "7"}, with("-", 7)},
        Accepted{"LeadingZerosAreOnlyZeros",
                 {"--keep", "007", "/srv/b", "0365"},
                 with("/srv/b", 365, [](Options& o) { o.keep = 7; })},
        Accepted{"TheSmallestDaysAndKeep",
                 {"--keep=1", "/srv/b", "1"},
                 with("/srv/b", 1, [](Options& o) { o.keep = 1; })},
        Accepted{"TheLargestDaysAndKeep",
                 {"--keep=999999", "/srv/b", "2147483647"},
                 with("/srv/b", 2147483647, [](Options& o) { o.keep = 999999; })},
        Accepted{"MaxDeleteOfNoUsers",
                 {"--max-delete=0", "/srv/b", "365"},
                 with("/srv/b", 365,
                      [](Options& o) {
                          // A limit of zero is still a limit: set must be true, or it would be the
                          // same as giving no --max-delete, which lets any number of deletions
                          // pass.
                          o.max_delete = {true, false, 0};
                      })},
        Accepted{"MaxDeleteOfNoPercent",
                 {"--max-delete=0%", "/srv/b", "365"},
                 with("/srv/b", 365,
                      [](Options& o) {
                          // Zero percent refuses the same deletions as zero users, but the flag
                          // must survive because limit_text shows "0%" for one and "0" for the
                          // other.
                          o.max_delete = {true, true, 0};
                      })},
        Accepted{"MaxDeleteOfAHundredPercent",
                 {"--max-delete", "100%", "/srv/b", "365"},
                 with("/srv/b", 365,
                      [](Options& o) {
                          // The highest percentage taken; 101% is among the refused rows below.
                          o.max_delete = {true, true, 100};
                      })},
        // Without its sign a hundred is a count of users, which has no upper bound of 100.
        Accepted{"MaxDeleteOfAHundredUsers",
                 {"--max-delete", "100", "/srv/b", "365"},
                 with("/srv/b", 365,
                      [](Options& o) {
                          o.max_delete = {true, false, 100};
                      })},
        Accepted{"MaxDeleteOfTheLargestCount",
                 {"--max-delete=2147483647", "/srv/b", "365"},
                 with("/srv/b", 365,
                      [](Options& o) {
                          // The highest count taken; 2147483648, one more, is among the refused
                          // rows below.
                          o.max_delete = {true, false, 2147483647};
                      })},
        // A later --max-delete replaces the earlier one whole, its percent sign too.
        Accepted{"TheLastMaxDeleteCountsWhole",
                 {"--max-delete=5%", "--max-delete", "3", "/srv/b", "365"},
                 with("/srv/b", 365,
                      [](Options& o) {
                          // If only the number were replaced, the flag left by 5% would turn this
                          // limit of 3 users into 3%.
                          o.max_delete = {true, false, 3};
                      })}),
    [](const ::testing::TestParamInfo<Accepted>& info) { return info.param.name; });

// One command line that must be refused. The message is the entire error text, compared for
// equality, so rewording an error in the parser means changing its rows here.
struct Wrong {
    std::string name;
    std::vector<std::string> arguments;
    std::string message;
};

void PrintTo(const Wrong& c, std::ostream* os) {
    *os << c.name;
}

class WrongOptions : public ::testing::TestWithParam<Wrong> {};

TEST_P(WrongOptions, AreRefusedWithTheirMessage) {
    const Parsed p = parse(GetParam().arguments);
    // Not an assertion that stops the test, so that a wrongly accepted line also shows what its
    // error text was. The options are not looked at, as a refusal promises nothing about them.
    EXPECT_EQ(p.request, Request::wrong);
    EXPECT_EQ(p.error, GetParam().message);
}

// Both prefixes end in "not " with its blank, ready for the refused value in quotes.
constexpr std::string_view KeepWants = "--keep wants a number of copies from 1 to 999999, not ";
constexpr std::string_view MaxWants =
    "--max-delete wants a number of users, or a whole percentage from 0% to 100%, not ";

// Quotes the value just as it was given, so an empty one still shows: keep_wants("") ends in not
// "".
std::string keep_wants(std::string_view value) {
    return std::string(KeepWants) + "\"" + std::string(value) + "\"";
}
// The percent sign is part of the quoted value: max_wants("101%") ends in not "101%".
std::string max_wants(std::string_view value) {
    return std::string(MaxWants) + "\"" + std::string(value) + "\"";
}

// A missing value and an empty one are different mistakes: "--log" as the last word has no value,
// while "--log=" has an empty one, and the messages differ. TheFirstMistakeIsTold holds three
// mistakes, a keep of 0, an unknown option and days of "x", and must report the leftmost. A word
// such as "-1" is taken as the value after "--keep" and as an operand in the place of the days.
INSTANTIATE_TEST_SUITE_P(
    Nightly, WrongOptions,
    ::testing::Values(
        Wrong{"KeepZero", {"--keep", "0", "b", "1"}, keep_wants("0")},
        Wrong{"KeepOverTheLargest", {"--keep=1000000", "b", "1"}, keep_wants("1000000")},
        Wrong{"KeepNegative", {"--keep", "-1", "b", "1"}, keep_wants("-1")},
        Wrong{"KeepEmpty", {"--keep=", "b", "1"}, keep_wants("")},
        Wrong{"KeepWithASign", {"--keep=+3", "b", "1"}, keep_wants("+3")},
        Wrong{"KeepWithoutItsValue", {"b", "1", "--keep"}, "--keep wants a value"},
        Wrong{"LogWithoutItsValue", {"b", "1", "--log"}, "--log wants a value"},
        Wrong{"BackupsWithoutItsValue", {"b", "1", "--backups"}, "--backups wants a value"},
        Wrong{"MaxDeleteWithoutItsValue", {"b", "1", "--max-delete"}, "--max-delete wants a value"},
        Wrong{"LogEmpty", {"--log=", "b", "1"}, "--log wants a name, not an empty one"},
        Wrong{"BackupsEmpty",
              {"--backups", "", "b", "1"},
              "--backups wants a name, not an empty one"},
        Wrong{
            "MaxDeleteOverAHundredPercent", {"--max-delete", "101%", "b", "1"}, max_wants("101%")},
        Wrong{"MaxDeletePercentAlone", {"--max-delete=%", "b", "1"}, max_wants("%")},
        Wrong{"MaxDeleteTwoPercentSigns", {"--max-delete=5%%", "b", "1"}, max_wants("5%%")},
        Wrong{"MaxDeletePercentFirst", {"--max-delete=%5", "b", "1"}, max_wants("%5")},
        Wrong{"MaxDeleteFraction", {"--max-delete=5.5%", "b", "1"}, max_wants("5.5%")},
        Wrong{"MaxDeleteNegative", {"--max-delete=-1", "b", "1"}, max_wants("-1")},
        Wrong{"MaxDeleteWithASign", {"--max-delete=+5", "b", "1"}, max_wants("+5")},
        Wrong{"MaxDeleteWithABlank", {"--max-delete", " 5", "b", "1"}, max_wants(" 5")},
        Wrong{"MaxDeleteEmpty", {"--max-delete=", "b", "1"}, max_wants("")},
        Wrong{"MaxDeleteOverTheLargestCount",
              {"--max-delete=2147483648", "b", "1"},
              max_wants("2147483648")},
        Wrong{"FlagGivenAValue",
              {"--summary=no", "b", "1"},
              "--summary takes no value, but was given \"no\""},
        Wrong{"ShortHelpGivenAValue", {"-h=1"}, "-h takes no value, but was given \"1\""},
        Wrong{"UnknownOption", {"--frobnicate", "b", "1"}, "unknown option --frobnicate"},
        Wrong{"OptionsAreNotAbbreviated", {"--prev", "b", "1"}, "unknown option --prev"},
        Wrong{"OptionsHaveTheirCase", {"--PREVIEW", "b", "1"}, "unknown option --PREVIEW"},
        Wrong{"AValueGluedOn", {"--keep3", "b", "1"}, "unknown option --keep3"},
        // Given a value, an unknown option is still unknown, not one that takes none.
        Wrong{"UnknownOptionWithAValue", {"--keeps=3", "b", "1"}, "unknown option --keeps"},
        Wrong{"KavroIsGoneWithAValue",
              {"--kavro=/usr/bin/kavro", "b", "1"},
              "--kavro is gone: kavro-nightly runs the purge itself, with no kavro to start"},
        Wrong{"KavroIsGone",
              {"--kavro", "/usr/bin/kavro", "b", "1"},
              "--kavro is gone: kavro-nightly runs the purge itself, with no kavro to start"},
        Wrong{"TheFirstMistakeIsTold", {"--keep", "0", "--frobnicate", "b", "x"}, keep_wants("0")},
        Wrong{"NoOperands", {}, "wants a board folder and a number of days"},
        Wrong{
            "OneOperand", {"b"}, "wants a board folder and a number of days; only \"b\" was given"},
        Wrong{"ThreeOperands",
              {"b", "1", "x"},
              "wants a board folder and a number of days, not 3 words: \"b\" \"1\" \"x\""},
        Wrong{"AnEmptyBoard", {"", "1"}, "BOARD must name a folder, not be empty"},
        Wrong{"DaysZero", {"b", "0"}, "DAYS must be from 1 to 2147483647, not \"0\""},
        Wrong{"DaysOverTheLargest",
              {"b", "2147483648"},
              "DAYS must be from 1 to 2147483647, not \"2147483648\""},
        // A negative number is a day count to refuse, not an unknown option.
        Wrong{"DaysNegative",
              {"b", "-1"},
              "DAYS must be a positive whole number in decimal, not \"-1\""},
        Wrong{"DaysInHex",
              {"b", "0x10"},
              "DAYS must be a positive whole number in decimal, not \"0x10\""},
        Wrong{"DaysEmpty", {"b", ""}, "DAYS must be a positive whole number in decimal, not \"\""},
        Wrong{"DaysAfterDoubleDashNegative",
              {"--", "b", "-5"},
              "DAYS must be a positive whole number in decimal, not \"-5\""}),
    [](const ::testing::TestParamInfo<Wrong>& info) { return info.param.name; });

// One command line whose outcome is the request alone, mostly help or version, where the options
// do not matter.
struct Asked {
    std::string name;
    std::vector<std::string> arguments;
    Request request;
};

void PrintTo(const Asked& c, std::ostream* os) {
    *os << c.name;
}

class AskedOptions : public ::testing::TestWithParam<Asked> {};

TEST_P(AskedOptions, AreTheRequest) {
    const Parsed p = parse(GetParam().arguments);
    // The error goes with a mismatch to show why the line was refused; the next check wants it
    // empty even when an operand, such as days of "x", would be refused in a run.
    EXPECT_EQ(p.request, GetParam().request) << p.error;
    EXPECT_EQ(p.error, "");
}

// When both help and version are asked for, the first one given wins, which is why both orders
// have a row. In the last row "--" makes "--help" the board and 1 the days, so the outcome is an
// ordinary run.
INSTANTIATE_TEST_SUITE_P(
    Nightly, AskedOptions,
    ::testing::Values(Asked{"HelpAlone", {"--help"}, Request::help},
                      Asked{"ShortHelp", {"-h"}, Request::help},
                      // Help needs no operands, and wrong ones do not stop it.
                      Asked{"HelpAfterWrongOperands", {"b", "x", "--help"}, Request::help},
                      Asked{"VersionAlone", {"--version"}, Request::version},
                      Asked{"VersionWithOperands", {"b", "365", "--version"}, Request::version},
                      Asked{"HelpBeforeVersion", {"--help", "--version"}, Request::help},
                      Asked{"VersionBeforeHelp", {"--version", "--help"}, Request::version},
                      Asked{"HelpAfterDoubleDashIsAnOperand", {"--", "--help", "1"}, Request::run}),
    [](const ::testing::TestParamInfo<Asked>& info) { return info.param.name; });

// Pins the first line of the usage text in full, but looks for the options anywhere after it, so
// their order and descriptions can change freely.
TEST(NightlyUsage, NamesEveryOption) {
    const std::string_view usage = usage_text();
    EXPECT_TRUE(usage.starts_with("usage: kavro-nightly [options] BOARD DAYS\n"));
    // The placeholders are part of what is searched for, so that --max-delete must be shown in
    // both its forms, as a count and as a percentage. A new option has to be added to this list by
    // hand.
    for (std::string_view option :
         {"--preview", "--summary", "--max-delete N", "--max-delete P%", "--keep N",
          "--backups DIR", "--log FILE", "--help", "--version"}) {
        EXPECT_NE(usage.find(option), std::string_view::npos) << option;
    }
}

// One question to within: may this many users be deleted out of this many processed, under this
// limit? The field of the same name holds the expected answer.
struct Limit {
    std::string name;
    DeleteLimit limit;
    std::int32_t deleted;
    std::int32_t processed;
    bool within;
};

void PrintTo(const Limit& c, std::ostream* os) {
    *os << c.name;
}

class MaxDeleteLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(MaxDeleteLimit, PassesOrNot) {
    const Limit& c = GetParam();
    EXPECT_EQ(within(c.limit, c.deleted, c.processed), c.within)
        << c.deleted << " of " << c.processed << " against " << limit_text(c.limit);
}

// Relies on the defaults of DeleteLimit leaving set false. This is not Users(0), which refuses
// even one deletion.
constexpr DeleteLimit Unset{};
// The argument is 64 bits wide, and braces forbid narrowing, so this compiles only while the
// limit's value can hold 64 bits too.
constexpr DeleteLimit Users(std::int64_t n) {
    return {true, false, n};
}
constexpr DeleteLimit Percent(std::int64_t p) {
    return {true, true, p};
}

// The percentage rows can be checked without fractions: deleted times 100 may not exceed percent
// times processed. 3 of 60 at 5% is 300 against 300 and passes; 2 of 30 is 200 against 150 and
// does not. 1 of 19 is 100 against 95, and 1 of 3 is 100 against 99 at 33% but 102 at 34%. Nobody
// of nobody is 0 against 0, which passes with no division by zero. The largest total gives
// 214748364700 on both sides, far past 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Nightly, MaxDeleteLimit,
    ::testing::Values(
        Limit{"UnsetPassesEverything", Unset, 1000, 1000, true},
        Limit{"NoUsersPassesNone", Users(0), 0, 10, true},
        Limit{"NoUsersRefusesOne", Users(0), 1, 10, false},
        Limit{"UsersAtTheLimit", Users(10), 10, 20, true},
        Limit{"UsersOneOverTheLimit", Users(10), 11, 20, false},
        // A count is of users, not a share: 10 of a million passes a limit of 10.
        Limit{"UsersIgnoreTheTotal", Users(10), 10, 1000000, true},
        Limit{"TheLargestCount", Users(2147483647), 2147483647, 2147483647, true},
        Limit{"NoPercentPassesNone", Percent(0), 0, 1000, true},
        Limit{"NoPercentRefusesOne", Percent(0), 1, 1000, false},
        Limit{"AHundredPercentPassesAll", Percent(100), 1000, 1000, true},
        Limit{"FivePercentExactly", Percent(5), 5, 100, true},
        Limit{"FivePercentAndOneMore", Percent(5), 6, 100, false},
        Limit{"FivePercentOfSixtyExactly", Percent(5), 3, 60, true},
        Limit{"OneOfThirtyUnderFivePercent", Percent(5), 1, 30, true},
        Limit{"TwoOfThirtyOverFivePercent", Percent(5), 2, 30, false},
        // 5% of 19 is 0.95 users: one is more, though it rounds to the limit.
        Limit{"OneOfNineteenRoundsUpToFivePercent", Percent(5), 1, 19, false},
        // 33.3% truncated would be 33%.
        Limit{"OneOfThreeOverThirtyThreePercent", Percent(33), 1, 3, false},
        Limit{"OneOfThreeWithinThirtyFourPercent", Percent(34), 1, 3, true},
        Limit{"NobodyOfNobody", Percent(0), 0, 0, true},
        // Products past 32 bits.
        Limit{"AllOfTheLargestTotal", Percent(100), 2147483647, 2147483647, true},
        Limit{"OnePercentOfTwoThousandMillion", Percent(1), 20000000, 2000000000, true},
        Limit{"OverOnePercentOfTwoThousandMillion", Percent(1), 20000001, 2000000000, false}),
    [](const ::testing::TestParamInfo<Limit>& info) { return info.param.name; });

// A --max-delete value as typed and the text that limit_text must make of it.
struct Shown {
    std::string name;
    std::string given;
    std::string text;
};

void PrintTo(const Shown& c, std::ostream* os) {
    *os << c.name;
}

class MaxDeleteText : public ::testing::TestWithParam<Shown> {};

// The log's max-delete field: the limit as given, the sign kept, the zeros dropped.
TEST_P(MaxDeleteText, IsTheLimitAsGiven) {
    // Goes through the parser instead of building the limit by hand, so the row covers the way
    // from typed word to shown text. The list of words is a temporary that is gone after this
    // statement, so what is read from p below must not point into it.
    const Parsed p = parse({"--max-delete", GetParam().given, "b", "1"});
    ASSERT_EQ(p.request, Request::run) << p.error;
    EXPECT_EQ(limit_text(p.options.max_delete), GetParam().text);
}

// The given values must be ones the parser takes, as the test stops at a refusal. "007%" is parsed
// to 7 with the percent flag and comes back as "7%", while a lone zero keeps its digit.
INSTANTIATE_TEST_SUITE_P(
    Nightly, MaxDeleteText,
    ::testing::Values(Shown{"NoUsers", "0", "0"}, Shown{"NoPercent", "0%", "0%"},
                      Shown{"AHundredUsers", "100", "100"},
                      Shown{"AHundredPercent", "100%", "100%"}, Shown{"LeadingZeros", "007%", "7%"},
                      Shown{"TheLargestCount", "2147483647", "2147483647"}),
    [](const ::testing::TestParamInfo<Shown>& info) { return info.param.name; });

}  // namespace
}  // namespace kavro::nightly
