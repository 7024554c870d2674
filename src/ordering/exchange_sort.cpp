#include <cstring>

#include "ordering/ordering.h"

namespace kavro::ordering {
namespace {

using userfile::MaxKeptRecords;

constexpr std::size_t HeadLength = 8;

// Working storage of one sort. Every entry a sort reads it has written first, so nothing is
// carried from one sort to the next and nothing needs putting back.
struct SortStorage {
    // A key depends on nothing but its entry's name, so each is built once and travels with its
    // entry; the exchanges move small positions and the entries move once, at the end.
    std::array<SortKey, MaxKeptRecords> keys;
    std::array<std::uint16_t, MaxKeptRecords> order;
    // The first eight bytes of the key at each position, read as a number that orders as the
    // bytes do: most comparisons end there, without touching the key itself.
    std::array<std::uint64_t, MaxKeptRecords> heads;
    std::array<userfile::NamePart, MaxKeptRecords> names_before;
    std::array<userfile::MidPart, MaxKeptRecords> mids_before;
    std::array<userfile::TailPart, MaxKeptRecords> tails_before;
};
SortStorage storage;

std::uint64_t head_of(const SortKey& key) {
    std::uint64_t head = 0;
    for (std::size_t b = 0; b < HeadLength; ++b)
        head = head << 8 | key[b];
    return head;
}

// Whether the key of entry a is above that of entry b, given equal heads.
bool tail_greater(std::uint16_t a, std::uint16_t b) {
    return std::memcmp(storage.keys[a].data() + HeadLength, storage.keys[b].data() + HeadLength,
                       storage.keys[a].size() - HeadLength) > 0;
}

}  // namespace

SortKey make_sort_key(const userfile::NamePart& name) {
    SortKey key;
    key.fill(' ');
    const void* blank = std::memchr(name.data(), ' ', name.size());
    std::size_t from =
        blank == nullptr ? 0
                         : static_cast<std::size_t>(static_cast<const char*>(blank) - name.data());
    std::memcpy(key.data(), name.data() + from, name.size() - from);
    std::int32_t length = static_cast<std::int32_t>(key.size());
    while (length > 0 && key[static_cast<std::size_t>(length - 1)] == ' ')
        --length;
    upcase_key(key, length);
    return key;
}

void upcase_key(SortKey& key, std::int32_t length) {
    std::int32_t last = length < 40 ? length : 40;
    for (std::int32_t p = 0; p < last; ++p) {
        unsigned char& c = key[static_cast<std::size_t>(p)];
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c & ~0x20u);
    }
}

void exchange_sort(NameParts names, MidParts mids, TailParts tails, const std::int32_t& count) {
    if (count <= 2) return;
    const std::size_t n = count < MaxKeptRecords ? static_cast<std::size_t>(count)
                                                 : static_cast<std::size_t>(MaxKeptRecords);
    for (std::size_t i = 0; i < n; ++i) {
        storage.keys[i] = make_sort_key(names[i]);
        storage.order[i] = static_cast<std::uint16_t>(i);
        storage.heads[i] = head_of(storage.keys[i]);
    }
    // Positions 2 to N of the procedure are indexes 1 to n - 1.
    for (std::size_t i = 1; i + 1 < n; ++i) {
        std::uint64_t head_i = storage.heads[i];
        for (std::size_t j = i + 1; j < n; ++j) {
            const std::uint64_t head_j = storage.heads[j];
            if (head_i < head_j) continue;
            if (head_i == head_j && !tail_greater(storage.order[i], storage.order[j])) continue;
            std::swap(storage.order[i], storage.order[j]);
            storage.heads[j] = head_i;
            storage.heads[i] = head_i = head_j;
        }
    }
    std::memcpy(storage.names_before.data(), names.data(), n * sizeof names[0]);
    std::memcpy(storage.mids_before.data(), mids.data(), n * sizeof mids[0]);
    std::memcpy(storage.tails_before.data(), tails.data(), n * sizeof tails[0]);
    for (std::size_t i = 1; i < n; ++i) {
        names[i] = storage.names_before[storage.order[i]];
        mids[i] = storage.mids_before[storage.order[i]];
        tails[i] = storage.tails_before[storage.order[i]];
    }
}

}  // namespace kavro::ordering
