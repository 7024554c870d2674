// The fast exchange sort against the literal procedure on random tables: the same table must come
// out, every byte of every entry, equal keys included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../support/literal_sort.h"
#include "ordering/ordering.h"

namespace kavro::ordering {
namespace {

using userfile::KeptTable;
using userfile::MaxKeptRecords;
using userfile::NamePart;

using Rng = std::mt19937;

std::size_t pick(Rng& rng, std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

char pick_from(Rng& rng, std::string_view bytes) {
    return bytes[pick(rng, bytes.size())];
}

// Name makers, each aimed at a different corner of the key.
using NameMaker = void (*)(Rng&, NamePart&);

void write_padded(NamePart& n, std::string_view text, char pad) {
    n.fill(pad);
    std::memcpy(n.data(), text.data(), std::min(text.size(), n.size()));
}

// First and last names from small pools, in either case: many equal keys.
void board_name(Rng& rng, NamePart& n) {
    static const char* const first[] = {"ANN", "bob", "Cy", "DEE", "ed", "FAY"};
    static const char* const last[] = {"BELL", "bell", "ABLE", "Zorn", "MARIE BELL", "\xc4RNI"};
    std::string s = first[pick(rng, 6)];
    if (pick(rng, 5) != 0) s += std::string(" ") + last[pick(rng, 6)];
    write_padded(n, s, pick(rng, 4) == 0 ? '\0' : ' ');
}

// Every byte from a handful that matter: blank, NUL, letters of both cases, high bytes.
void tiny_alphabet(Rng& rng, NamePart& n) {
    static constexpr std::string_view bytes{" \0aAbBzZ\x80\xff\x1f{`@", 14};
    for (char& c : n)
        c = pick_from(rng, bytes);
}

// No blank anywhere: the key is the whole name.
void no_blank(Rng& rng, NamePart& n) {
    static constexpr std::string_view bytes{"\0aAqQ\x7f\x80\xc4\xff", 9};
    for (char& c : n)
        c = pick_from(rng, bytes);
}

// The 41st byte alone tells these apart, and only by its case (a blank first or none at all).
void case_at_41(Rng& rng, NamePart& n) {
    n.fill(pick(rng, 2) == 0 ? 'x' : 'X');
    if (pick(rng, 2) == 0) n[0] = ' ';
    n[40] = pick_from(rng, "aAbB");
}

// The only blank somewhere late, often at position 41.
void late_blank(Rng& rng, NamePart& n) {
    for (char& c : n)
        c = pick_from(rng, "mMnN");
    std::size_t at = pick(rng, 3) == 0 ? 40 : 30 + pick(rng, 11);
    n[at] = ' ';
}

// Any bytes at all.
void any_bytes(Rng& rng, NamePart& n) {
    for (char& c : n)
        c = static_cast<char>(pick(rng, 256));
}

// One name for everyone: every comparison is a tie.
void all_equal(Rng&, NamePart& n) {
    write_padded(n, "SAME NAME", ' ');
}

struct Maker {
    const char* what;
    NameMaker make;
};

constexpr Maker makers[] = {
    {"board names", board_name}, {"tiny alphabet", tiny_alphabet}, {"no blank", no_blank},
    {"case at 41", case_at_41},  {"late blank", late_blank},       {"any bytes", any_bytes},
    {"all equal", all_equal},
};

// A table whose other pieces carry random bytes and the entry's own number, so that a lost,
// doubled or torn entry shows.
std::unique_ptr<KeptTable> random_table(Rng& rng, NameMaker make) {
    auto t = std::make_unique<KeptTable>();
    for (std::size_t i = 0; i < static_cast<std::size_t>(MaxKeptRecords); ++i) {
        make(rng, t->name_part[i]);
        for (char& c : t->mid_part[i])
            c = static_cast<char>(pick(rng, 256));
        for (char& c : t->tail_part[i])
            c = static_cast<char>(pick(rng, 256));
        std::memcpy(t->mid_part[i].data(), &i, sizeof i);
        std::memcpy(t->tail_part[i].data(), &i, sizeof i);
    }
    return t;
}

bool same_table(const KeptTable& a, const KeptTable& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::int32_t first_difference(const KeptTable& a, const KeptTable& b) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(MaxKeptRecords); ++i) {
        if (a.name_part[i] != b.name_part[i] || a.mid_part[i] != b.mid_part[i] ||
            a.tail_part[i] != b.tail_part[i]) {
            return static_cast<std::int32_t>(i + 1);
        }
    }
    return 0;
}

void expect_same_as_literal(Rng& rng, const Maker& maker, std::int32_t count) {
    std::unique_ptr<KeptTable> fast = random_table(rng, maker.make);
    auto slow = std::make_unique<KeptTable>(*fast);
    exchange_sort(fast->name_part, fast->mid_part, fast->tail_part, count);
    literal::exchange_sort(*slow, count);
    EXPECT_TRUE(same_table(*fast, *slow))
        << maker.what << ", " << count << " entries: first differs at entry "
        << first_difference(*fast, *slow);
}

TEST(SortEquivalence, KeysMatchTheLiteralSteps) {
    Rng rng(3);
    for (const Maker& maker : makers) {
        for (int round = 0; round < 2000; ++round) {
            NamePart name;
            maker.make(rng, name);
            SortKey expected;
            literal::make_sort_key(name, expected);
            ASSERT_EQ(make_sort_key(name), expected)
                << maker.what << ": " << std::string(name.begin(), name.end());
        }
    }
}

TEST(SortEquivalence, SmallTablesOfEveryKind) {
    Rng rng(20240611);
    for (const Maker& maker : makers) {
        for (std::int32_t count = -1; count <= 40; ++count)
            expect_same_as_literal(rng, maker, count);
    }
}

TEST(SortEquivalence, LargeTablesUpToTheCapacity) {
    Rng rng(7);
    for (const Maker& maker : makers) {
        for (std::int32_t count :
             {MaxKeptRecords, MaxKeptRecords - 1, static_cast<std::int32_t>(41 + pick(rng, 960))}) {
            expect_same_as_literal(rng, maker, count);
        }
    }
}

// Tables already in order, and in reverse order, before the sort: the ties among them must end
// up where the procedure leaves them.
TEST(SortEquivalence, OrderedAndReversedInput) {
    Rng rng(99);
    for (const Maker& maker : {makers[0], makers[1], makers[6]}) {
        for (bool reversed : {false, true}) {
            std::unique_ptr<KeptTable> fast = random_table(rng, maker.make);
            literal::exchange_sort(*fast, MaxKeptRecords);
            if (reversed) {
                std::reverse(fast->name_part.begin() + 1, fast->name_part.end());
                std::reverse(fast->mid_part.begin() + 1, fast->mid_part.end());
                std::reverse(fast->tail_part.begin() + 1, fast->tail_part.end());
            }
            auto slow = std::make_unique<KeptTable>(*fast);
            exchange_sort(fast->name_part, fast->mid_part, fast->tail_part, MaxKeptRecords);
            literal::exchange_sort(*slow, MaxKeptRecords);
            EXPECT_TRUE(same_table(*fast, *slow))
                << maker.what << (reversed ? ", reversed" : ", in order")
                << ": first differs at entry " << first_difference(*fast, *slow);
        }
    }
}

}  // namespace
}  // namespace kavro::ordering
