// The sort key cut from a user's name and the exchange sort of the kept users; entry 1 (the
// board's first record) never moves.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "userfile/record.h"

namespace kavro::ordering {

using SortKey = std::array<unsigned char, userfile::NameLength>;

SortKey make_sort_key(const userfile::NamePart& name);
// Upper-cases the ASCII letters among positions 1 to min(length, 40).
void upcase_key(SortKey& key, std::int32_t length);

using NameParts = std::span<userfile::NamePart, userfile::MaxKeptRecords>;
using MidParts = std::span<userfile::MidPart, userfile::MaxKeptRecords>;
using TailParts = std::span<userfile::TailPart, userfile::MaxKeptRecords>;

void exchange_sort(NameParts names, MidParts mids, TailParts tails, const std::int32_t& count);

}  // namespace kavro::ordering
