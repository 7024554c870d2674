// The exchange sort done the slow, literal way: both keys rebuilt at every comparison, whole
// entries exchanged, positions counted from 1. It is the yardstick that the fast sort must match
// byte for byte, and the baseline of the sort benchmark.
#pragma once

#include <cstdint>
#include <cstring>

#include "ordering/ordering.h"
#include "userfile/record.h"

namespace kavro::literal {

using ordering::SortKey;
using userfile::MidPart;
using userfile::NamePart;
using userfile::TailPart;

inline constexpr std::int32_t KeyLength = 41;

// Positions 1 to min(length, 40): a to z lose bit 0x20.
inline void upcase_key(SortKey& key, std::int32_t length) {
    std::int32_t last = length < 40 ? length : 40;
    for (std::int32_t p = 1; p <= last; ++p) {
        unsigned char& c = key[static_cast<std::size_t>(p - 1)];
        if (c >= 0x61 && c <= 0x7A) c = static_cast<unsigned char>(c & 0xDF);
    }
}

inline void make_sort_key(const NamePart& name, SortKey& key) {
    auto at = [&name](std::int32_t p) {
        return static_cast<unsigned char>(name[static_cast<std::size_t>(p - 1)]);
    };
    std::int32_t k = 0;
    for (std::int32_t p = 1; p <= KeyLength; ++p) {
        if (at(p) == 0x20) {
            k = p;
            break;
        }
    }
    if (k > 0) {
        // Bytes k to 41 to the front, then k - 1 blanks.
        std::int32_t q = 1;
        for (std::int32_t p = k; p <= KeyLength; ++p)
            key[static_cast<std::size_t>(q++ - 1)] = at(p);
        for (; q <= KeyLength; ++q)
            key[static_cast<std::size_t>(q - 1)] = 0x20;
    } else {
        for (std::int32_t p = 1; p <= KeyLength; ++p)
            key[static_cast<std::size_t>(p - 1)] = at(p);
    }
    std::int32_t length = KeyLength;
    while (length > 0 && key[static_cast<std::size_t>(length - 1)] == 0x20)
        --length;
    upcase_key(key, length);
}

// Negative, zero or positive as a is below, equal to or above b, byte by byte unsigned.
inline int compare_keys(const SortKey& a, const SortKey& b) {
    for (std::int32_t p = 1; p <= KeyLength; ++p) {
        unsigned char x = a[static_cast<std::size_t>(p - 1)];
        unsigned char y = b[static_cast<std::size_t>(p - 1)];
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Entry p of the procedure is index p - 1 of each array.
inline void exchange_sort(NamePart* names, MidPart* mids, TailPart* tails,
                          const std::int32_t& count) {
    if (count <= 2) return;
    SortKey key_i;
    SortKey key_j;
    NamePart name_temp;
    MidPart mid_temp;
    TailPart tail_temp;
    for (std::int32_t i = 2; i <= count - 1; ++i) {
        for (std::int32_t j = i + 1; j <= count; ++j) {
            auto a = static_cast<std::size_t>(i - 1);
            auto b = static_cast<std::size_t>(j - 1);
            make_sort_key(names[a], key_i);
            make_sort_key(names[b], key_j);
            if (compare_keys(key_i, key_j) > 0) {
                std::memcpy(name_temp.data(), names[a].data(), name_temp.size());
                std::memcpy(mid_temp.data(), mids[a].data(), mid_temp.size());
                std::memcpy(tail_temp.data(), tails[a].data(), tail_temp.size());
                std::memcpy(names[a].data(), names[b].data(), name_temp.size());
                std::memcpy(mids[a].data(), mids[b].data(), mid_temp.size());
                std::memcpy(tails[a].data(), tails[b].data(), tail_temp.size());
                std::memcpy(names[b].data(), name_temp.data(), name_temp.size());
                std::memcpy(mids[b].data(), mid_temp.data(), mid_temp.size());
                std::memcpy(tails[b].data(), tail_temp.data(), tail_temp.size());
            }
        }
    }
}

inline void exchange_sort(userfile::KeptTable& table, const std::int32_t& count) {
    exchange_sort(table.name_part.data(), table.mid_part.data(), table.tail_part.data(), count);
}

}  // namespace kavro::literal
