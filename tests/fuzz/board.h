// Small boards for the run targets, and the checks every run's user file must pass.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../support/literal_sort.h"
#include "../support/records.h"
#include "fake_platform.h"

namespace kavro::fuzzing {

using testing::make_record;
using testing::pack_date;
using testing::RecordBytes;

// Four users, two of them old on 15 March 1991.
inline std::string small_board() {
    return make_record("SYSOP ONE", 1990, 3, 15, '1') + make_record("ZED ZULU", 1991, 3, 5, '2') +
           make_record("OLD TIMER", 1990, 1, 1, '3') + make_record("ANN ABLE", 1991, 3, 1, '4');
}

inline std::vector<std::string> records_of(const std::string& bytes) {
    std::vector<std::string> r;
    for (std::size_t at = 0; at + RecordBytes <= bytes.size(); at += RecordBytes)
        r.push_back(bytes.substr(at, RecordBytes));
    return r;
}

// The key as the literal procedure builds it, not as the sort under test does.
inline ordering::SortKey key_of(const std::string& rec) {
    userfile::NamePart name;
    std::memcpy(name.data(), rec.data(), name.size());
    ordering::SortKey key{};
    literal::make_sort_key(name, key);
    return key;
}

// The user file after a run is its old bytes or a rewrite of them: whole records only, the
// first record first, the rest a sub-multiset of the old ones in key order, at most 1000. With
// `cut_allowed` (a failure in the middle of an in-place rewrite) it may also be the start of
// such a rewrite, down to nothing at all.
inline bool old_or_rewritten(const std::string& before, const std::string& after, bool& rewritten,
                             bool cut_allowed = false) {
    rewritten = after != before;
    if (!rewritten) return true;
    std::vector<std::string> old = records_of(before);
    std::vector<std::string> now = records_of(after);
    const std::string partial = after.substr(now.size() * RecordBytes);
    if (!cut_allowed && (!partial.empty() || now.empty())) return false;
    if (old.empty() || now.size() > 1000 || now.size() > old.size()) return false;
    if (!now.empty() && now[0] != old[0]) return false;
    if (!partial.empty()) {
        // What reached the file of the next record.
        bool found = now.empty() ? old[0].starts_with(partial) : false;
        for (std::size_t i = 1; i < old.size() && !found; ++i)
            found = old[i].starts_with(partial);
        if (!found) return false;
    }
    for (std::size_t i = 2; i < now.size(); ++i) {
        if (literal::compare_keys(key_of(now[i - 1]), key_of(now[i])) > 0) return false;
    }
    if (now.size() <= 1) return true;
    std::sort(old.begin() + 1, old.end());
    std::vector<std::string> rest(now.begin() + 1, now.end());
    std::sort(rest.begin(), rest.end());
    return std::includes(old.begin() + 1, old.end(), rest.begin(), rest.end());
}

// The kept count the sort-start line shows, or -1. Names are printed as stored and may hold
// the same words; the real line is the last one.
inline long sorted_count(const std::string& out) {
    std::size_t at = out.rfind("\r\nBeginning sort of");
    if (at == std::string::npos) return -1;
    return std::stol(out.substr(at + 19, 11));
}

}  // namespace kavro::fuzzing
