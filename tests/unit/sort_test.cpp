#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ordering/ordering.h"

namespace kavro::ordering {
namespace {

using userfile::KeptTable;
using userfile::NamePart;

NamePart name_part(const std::string& bytes, char pad = ' ') {
    NamePart n;
    n.fill(pad);
    std::memcpy(n.data(), bytes.data(), std::min(bytes.size(), n.size()));
    return n;
}

std::string key_text(const SortKey& k) {
    return {k.begin(), k.end()};
}

std::string padded(const std::string& s, char pad = ' ') {
    std::string r = s;
    r.resize(41, pad);
    return r;
}

TEST(SortKey, IsTheNameFromItsFirstBlankUpperCased) {
    struct Case {
        std::string name;
        char pad;
        std::string key;
    };
    const Case cases[] = {
        {"ANN BELL", ' ', padded(" BELL")},
        {"ann bell", ' ', padded(" BELL")},
        {"ANN MARIE BELL", ' ', padded(" MARIE BELL")},
        {"SYSOP", ' ', padded("")},                     // one word padded with blanks
        {"BELL", '\0', padded("BELL", '\0')},           // no blank at all: the whole name
        {" lead", ' ', padded(" LEAD")},                // a blank first: the whole name
        {"A b\xe9z", ' ', padded(" B\xe9Z")},           // bytes above 0x7F stay as they are
        {std::string(40, 'X') + " ", ' ', padded("")},  // the only blank at position 41
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key_text(make_sort_key(name_part(c.name, c.pad))), c.key) << c.name;
    }
}

TEST(SortKey, LeavesThe41stByteAlone) {
    // With no blank, the key is all 41 bytes; only the first 40 are upper-cased.
    NamePart n = name_part(std::string(40, 'a') + "b");
    EXPECT_EQ(key_text(make_sort_key(n)), std::string(40, 'A') + "b");
}

TEST(UpcaseKey, StopsAtTheGivenLength) {
    SortKey k;
    std::memcpy(k.data(), "abc def                                  ", 41);
    upcase_key(k, 2);
    EXPECT_EQ(key_text(k).substr(0, 7), "ABc def");
    upcase_key(k, 0);
    upcase_key(k, -3);
    EXPECT_EQ(key_text(k).substr(0, 7), "ABc def");
}

// A table whose entry i carries i in its other pieces, so that whole entries can be traced.
struct Table {
    KeptTable t{};
    std::int32_t n = 0;
    void add(const std::string& name, char pad = ' ') {
        auto i = static_cast<std::size_t>(n++);
        t.name_part[i] = name_part(name, pad);
        t.mid_part[i].fill(static_cast<char>('A' + i));
        t.tail_part[i].fill(static_cast<char>('a' + i));
    }
    void sort() { exchange_sort(t.name_part, t.mid_part, t.tail_part, n); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < n; ++i) {
            const NamePart& p = t.name_part[static_cast<std::size_t>(i)];
            std::string s(p.begin(), p.end());
            s.erase(s.find_last_not_of(" \0", std::string::npos, 2) + 1);
            out.push_back(s);
        }
        return out;
    }
    // The original positions, read back from the carried pieces.
    std::vector<int> origins() const {
        std::vector<int> out;
        for (std::int32_t i = 0; i < n; ++i) {
            auto u = static_cast<std::size_t>(i);
            int mid = t.mid_part[u][0] - 'A';
            EXPECT_EQ(t.tail_part[u][0] - 'a', mid) << "pieces of one entry moved apart";
            out.push_back(mid);
        }
        return out;
    }
};

struct SortCase {
    const char* what;
    std::vector<std::string> names;
    std::vector<int> origins;  // where each sorted entry stood before
};

TEST(ExchangeSort, OrdersEntriesTwoOnward) {
    const SortCase cases[] = {
        {"nothing to sort", {}, {}},
        {"one entry", {"ZED"}, {0}},
        {"two entries never move", {"SYS OP", "ZED ZULU"}, {0, 1}},
        {"three: one comparison", {"SYS OP", "ZED ZULU", "ANN ABLE"}, {0, 2, 1}},
        {"entry 1 stays first", {"ZZ ZZ", "B B", "A A"}, {0, 2, 1}},
        // the first pass exchanges 2 and 4, the second finds equal keys: they come out reversed
        {"equal keys reversed", {"SYS OP", "ANN BELL", "BOB BELL", "CY ABLE"}, {0, 3, 2, 1}},
        {"case does not matter", {"SYS OP", "BOB BELL", "ann bell"}, {0, 1, 2}},
        {"everything from the first blank", {"SYS OP", "ANN MARIE BELL", "BOB BELL"}, {0, 2, 1}},
        {"one-word names gather at the front", {"SYS OP", "AL B", "ZED", "MOE"}, {0, 2, 3, 1}},
        {"high bytes sort above ASCII", {"SYS OP", "A \xc4RNI", "A ZED"}, {0, 2, 1}},
    };
    for (const SortCase& c : cases) {
        Table t;
        for (const std::string& name : c.names)
            t.add(name);
        t.sort();
        EXPECT_EQ(t.origins(), c.origins) << c.what;
    }
}

TEST(ExchangeSort, NulPaddingSortsBeforeBlankPadding) {
    Table t;
    t.add("SYS OP");
    t.add("A BELL");         // blank-padded
    t.add("A BELL", '\0');   // NUL-padded: its key has NUL bytes after BELL
    t.add("NOBLANK", '\0');  // no blank: keyed by the whole name, after every blank-led key
    t.sort();
    EXPECT_EQ(t.origins(), (std::vector<int>{0, 2, 1, 3}));
}

TEST(ExchangeSort, KeepsNamesAsStored) {
    Table t;
    t.add("SYS OP");
    t.add("zed zulu");
    t.add("Ann Able");
    t.sort();
    EXPECT_EQ(t.names(), (std::vector<std::string>{"SYS OP", "Ann Able", "zed zulu"}));
}

TEST(ExchangeSort, IgnoresCountsOfTwoOrLess) {
    for (std::int32_t count : {-5, 0, 1, 2}) {
        Table t;
        t.add("SYS OP");
        t.add("Z Z");
        t.add("A A");
        std::int32_t n = count;
        exchange_sort(t.t.name_part, t.t.mid_part, t.t.tail_part, n);
        EXPECT_EQ(t.origins(), (std::vector<int>{0, 1, 2})) << count;
    }
}

}  // namespace
}  // namespace kavro::ordering
