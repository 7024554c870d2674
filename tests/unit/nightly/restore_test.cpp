// Who a restore puts back, and which copy `latest` is: matched by name as a multiset, read from
// the log as the run writes it.
#include "nightly/restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nightly/copies.h"
#include "nightly/log.h"

namespace kavro::nightly {
namespace {

// A record: the name blank-padded into its field, and a byte past it to tell records apart.
std::string record(const std::string& name, char mark = 'a') {
    std::string r(userfile::RecordLength, ' ');
    r.replace(0, name.size(), name);
    r[100] = mark;
    return r;
}

struct Offer {
    std::string record;
    bool eligible = true;
};

struct PlanCase {
    const char* name;
    std::vector<std::string> list;
    std::vector<Offer> copy;  // record numbers 1, 2, ... in order
    std::vector<std::int32_t> back;
};

class Plan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(Plan, PutsBackWhatTheListLacks) {
    const PlanCase& c = GetParam();
    RestorePlan plan;
    for (const std::string& r : c.list)
        plan.listed(r.data());
    std::int32_t number = 0;
    for (const Offer& o : c.copy)
        plan.offered(++number, o.record.data(), o.eligible);
    EXPECT_EQ(plan.choose(), c.back);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    ::testing::Values(
        PlanCase{"NothingMissing",
                 {record("SYSOP"), record("ANN")},
                 {{record("SYSOP"), false}, {record("ANN")}},
                 {}},
        PlanCase{
            "TheDeletedComeBackInTheCopysOrder",
            {record("SYSOP"), record("CY")},
            {{record("SYSOP"), false}, {record("BOB")}, {record("CY"), false}, {record("ANN")}},
            {2, 4}},
        // Deleted since by the board's editor, not by the purge: it stays deleted.
        PlanCase{"OnlyTheEligibleComeBack",
                 {record("SYSOP")},
                 {{record("SYSOP"), false}, {record("KEPT"), false}, {record("GONE")}},
                 {3}},
        PlanCase{"NamesMatchIgnoringCaseAndTrailingBlanksAndNuls",
                 {record("SYSOP"), record("olga kavanore"), record(std::string("BOB\0\0", 5))},
                 {{record("SYSOP"), false}, {record("OLGA KAVANORE")}, {record("bob")}},
                 {}},
        PlanCase{"ALeadingBlankIsPartOfTheName",
                 {record("SYSOP"), record(" BOB")},
                 {{record("SYSOP"), false}, {record("BOB")}},
                 {2}},
        // Three namesakes in the copy, one in the list: two come back.
        PlanCase{"NamesakesComeBackAsOftenAsTheCopyHoldsThemMore",
                 {record("SYSOP"), record("Baudrunner", '1')},
                 {{record("SYSOP"), false},
                  {record("Baudrunner", '1')},
                  {record("Baudrunner", '2')},
                  {record("Baudrunner", '3')}},
                 {3, 4}},
        // The one that is byte for byte the list's stays out: the others are the missing ones.
        PlanCase{"RecordsNotInTheListArePreferred",
                 {record("SYSOP"), record("Baudrunner", '2')},
                 {{record("SYSOP"), false},
                  {record("Baudrunner", '1')},
                  {record("Baudrunner", '2')},
                  {record("Baudrunner", '3')}},
                 {2, 4}},
        // Logged in since: the list's newer record stays, and the copy's does not come back.
        PlanCase{"ALoginSinceKeepsTheNewerRecord",
                 {record("SYSOP"), record("ANN", 'n')},
                 {{record("SYSOP"), false}, {record("ANN", 'o')}},
                 {}},
        // Registered since: stays, and takes no namesake's place.
        PlanCase{"ARegistrationSinceStays",
                 {record("SYSOP"), record("NEWBIE")},
                 {{record("SYSOP"), false}, {record("OLDIE")}},
                 {2}},
        PlanCase{"AnEmptyListGetsRecordOneFirst",
                 {},
                 {{record("SYSOP"), false}, {record("ANN"), false}, {record("BOB")}},
                 {1, 3}},
        // Record 1 taken for the list counts as the list's: a namesake of it comes back only
        // as far as the copy holds the name more often.
        PlanCase{"AnEmptyListsRecordOneCountsAsListed",
                 {},
                 {{record("SYSOP", '1'), false}, {record("sysop", '2')}},
                 {1, 2}},
        PlanCase{"AnEmptyCopyGivesNothing", {record("SYSOP")}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The multiset rule worked out the plain way, on the names themselves: the plan's keys, its
// directory of them and its bits must choose the same on boards too large for the cases above.
std::string plain_name(const std::string& record) {
    std::string name = record.substr(0, userfile::NameLength);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.pop_back();
    for (char& c : name)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

std::vector<std::int32_t> plainly_chosen(const std::vector<std::string>& list,
                                         const std::vector<Offer>& copy) {
    std::map<std::string, std::int64_t> listed;
    std::set<std::string> bytes(list.begin(), list.end());
    for (const std::string& r : list)
        ++listed[plain_name(r)];
    std::vector<std::int32_t> back;
    std::map<std::string, std::vector<std::int32_t>> offers;  // the name's, eligible or not
    for (std::size_t i = 0; i < copy.size(); ++i) {
        const auto number = static_cast<std::int32_t>(i + 1);
        if (list.empty() && number == 1) {
            back.push_back(1);
            ++listed[plain_name(copy[0].record)];
            offers[plain_name(copy[0].record)].push_back(0);
            continue;
        }
        offers[plain_name(copy[i].record)].push_back(number);
    }
    for (auto& [name, numbers] : offers) {
        auto room = static_cast<std::int64_t>(numbers.size()) - listed[name];
        std::stable_sort(numbers.begin(), numbers.end(), [&](std::int32_t a, std::int32_t b) {
            auto order = [&](std::int32_t n) {
                if (n == 0 || !copy[static_cast<std::size_t>(n - 1)].eligible) return 2;
                return bytes.count(copy[static_cast<std::size_t>(n - 1)].record) != 0 ? 1 : 0;
            };
            return order(a) < order(b);
        });
        for (std::int32_t n : numbers) {
            if (room-- <= 0 || n == 0 || !copy[static_cast<std::size_t>(n - 1)].eligible) break;
            back.push_back(n);
        }
    }
    std::sort(back.begin(), back.end());
    return back;
}

TEST(Plan, ChoosesOnLargeBoardsAsThePlainRuleDoes) {
    std::mt19937 random(28);
    auto pick = [&](int below) {
        return static_cast<int>(random() % static_cast<unsigned>(below));
    };
    // A few hundred names, each spelled in varied case and padding, so that namesakes abound.
    auto some_record = [&]() {
        std::string name = "USER " + std::to_string(pick(700));
        for (char& c : name) {
            if (pick(3) == 0) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string r = record(name, static_cast<char>('a' + pick(3)));
        if (pick(4) == 0)
            std::fill(r.begin() + static_cast<std::ptrdiff_t>(name.size()),
                      r.begin() + userfile::NameLength, '\0');
        return r;
    };
    for (const std::size_t listed : {std::size_t{0}, std::size_t{3000}, std::size_t{9000}}) {
        std::vector<std::string> list;
        for (std::size_t i = 0; i < listed; ++i)
            list.push_back(some_record());
        std::vector<Offer> copy;
        for (int i = 0; i < 12000; ++i) {
            // Some of the list's own records, byte for byte.
            const bool again = !list.empty() && pick(5) == 0;
            copy.push_back({again ? list[static_cast<std::size_t>(pick(static_cast<int>(listed)))]
                                  : some_record(),
                            pick(6) != 0});
        }
        RestorePlan plan;
        for (const std::string& r : list)
            plan.listed(r.data());
        std::int32_t number = 0;
        for (const Offer& o : copy)
            plan.offered(++number, o.record.data(), o.eligible);
        const std::vector<std::int32_t> chosen = plan.choose();
        EXPECT_EQ(chosen, plainly_chosen(list, copy)) << listed << " listed";
        EXPECT_EQ(plan.count(), static_cast<std::int32_t>(chosen.size()));
        for (std::int32_t n = 1; n <= number; ++n) {
            const bool in = std::binary_search(chosen.begin(), chosen.end(), n);
            ASSERT_EQ(plan.chosen(n), in) << n;
        }
        EXPECT_FALSE(chosen.empty());
    }
}

TEST(NameKey, IgnoresOnlyAsciiCaseAndTrailingBlanksAndNuls) {
    EXPECT_EQ(name_key("Olga Kavanore"), name_key(std::string("OLGA KAVANORE  \0 \0", 18)));
    EXPECT_NE(name_key("OLGA"), name_key("OLGA\t"));
    EXPECT_NE(name_key("\xE9T\xC9"), name_key("\xC9T\xC9"));  // no case outside ASCII
    EXPECT_NE(name_key("AB"), name_key("A B"));
    EXPECT_EQ(name_key(""), name_key("   "));
}

TEST(LogLine, ReadsTheFieldsTheLogWrites) {
    Fields f;
    f.number("days", 30).text("ending", "sorted").text("report", "a \"quoted\" \\ value\x01");
    f.text("board", "/srv/b");
    LogEntry e;
    ASSERT_TRUE(parse_log_line("1991-03-15 12:00:00 +0100 " + f.str(), e));
    EXPECT_EQ(e.date, "1991-03-15");
    ASSERT_NE(e.value("report"), nullptr);
    EXPECT_EQ(*e.value("report"), "a \"quoted\" \\ value\x01");
    EXPECT_EQ(*e.value("days"), "30");
    EXPECT_EQ(*e.value("board"), "/srv/b");
    EXPECT_EQ(e.value("deleted"), nullptr);
    EXPECT_FALSE(parse_log_line("not a line", e));
    EXPECT_FALSE(parse_log_line("1991-03-15 12:00:00 +0100 report=\"torn", e));
}

std::string line(const std::string& fields) {
    return "1991-03-15 03:00:00 +0000 " + fields + "\n";
}

constexpr const char* Backups = "/b/kavro-backups";

TEST(Latest, IsTheCopyBeforeTheNewestRunThatDeleted) {
    const std::string a = "/b/kavro-backups/USERLIST-19910314-030000Z-01.BBS";
    const std::string b = "/b/kavro-backups/USERLIST-19910315-030000Z-01.BBS";
    const std::string r = "/b/kavro-backups/USERLIST-19910315-040000Z-01.BBS";
    const std::string log =
        line("days=30 ending=sorted status=0 processed=9 deleted=2 kept=7 copy=" + a +
             " board=/b") +
        line("days=30 ending=sorted status=0 processed=7 deleted=1 kept=6 copy=" + b +
             " board=/b") +
        // A later night that deleted nobody, a restore, another board's purge, a torn line.
        line(
            "days=30 ending=nothing-to-do status=3 processed=6 deleted=0 kept=6 copy=none "
            "board=/b") +
        line("ending=restored status=0 restored=1 listed=6 from=" + b + " copy=" + r +
             " board=/b") +
        line("days=30 ending=sorted status=0 processed=7 deleted=1 kept=6 copy=" + r +
             " board=/other") +
        "1991-03-16 03:00:00 +0000 days=30 ending=sorted status=0 deleted=5 copy=";
    const std::vector<LogEntry> entries = parse_log(log);
    EXPECT_EQ(latest_copy(entries, "/b", Backups), "USERLIST-19910315-030000Z-01.BBS");
    const LogEntry* run = run_of_copy(entries, "/b", b);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(*run->value("deleted"), "1");
    EXPECT_EQ(run_of_copy(entries, "/b", "/b/kavro-backups/USERLIST.BAK"), nullptr);
}

TEST(Latest, IsNoneRatherThanAnOlderCopy) {
    const std::vector<LogEntry> cases[] = {
        parse_log(""),
        // The newest run that deleted kept no copy the backups folder holds.
        parse_log(line("days=9 ending=sorted status=0 deleted=1 copy=/b/kavro-backups/"
                       "USERLIST-19910314-030000Z-01.BBS board=/b") +
                  line("days=9 ending=sorted status=0 deleted=1 copy=/elsewhere/"
                       "USERLIST-19910315-030000Z-01.BBS board=/b")),
        // A purge that failed after it counted deleted nobody.
        parse_log(line("days=9 ending=failure status=1 processed=5 deleted=0 would-delete=2 "
                       "copy=/b/kavro-backups/USERLIST-19910314-030000Z-01.BBS board=/b")),
    };
    for (const std::vector<LogEntry>& entries : cases)
        EXPECT_EQ(latest_copy(entries, "/b", Backups), "");
}

TEST(BoardNote, ReadsBackWhatIsWritten) {
    const BoardNote note{2049, 131074, "/srv/my board"};
    BoardNote read;
    ASSERT_TRUE(parse_board_note(board_note_text(note), read));
    EXPECT_EQ(read.device, note.device);
    EXPECT_EQ(read.number, note.number);
    EXPECT_EQ(read.path, note.path);
    for (const char* bad : {"", "kavro-board 1 ", "kavro-board 1 12 /b", "kavro-board 2 1 2 /b",
                            "kavro-recovery 1 1 2 3 4 5 6"}) {
        EXPECT_FALSE(parse_board_note(bad, read)) << bad;
    }
}

}  // namespace
}  // namespace kavro::nightly
