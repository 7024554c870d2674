// One user as the board stores it, its bytes, and the table of kept users the sort works on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kavro::userfile {

inline constexpr std::size_t RecordLength = 152;
inline constexpr std::int32_t MaxKeptRecords = 1000;

// One user as the board stores it. Only the name and the last-call date mean anything here; the
// other fields are carried through byte for byte.
struct UserRecord {
    std::array<char, 41> name;  // field 1
    std::array<char, 16> field2;
    std::array<char, 31> field3;
    std::array<char, 15> field4;
    std::array<char, 15> field5;
    std::array<char, 1> field6;
    std::array<char, 2> field7;
    std::array<char, 1> field8;
    std::array<char, 2> field9;
    std::array<char, 2> field10;
    std::array<char, 2> field11;
    std::array<char, 2> last_call_date;  // field 12, a packed date, little-endian
    std::array<char, 2> field13;
    std::array<char, 2> field14;
    std::array<char, 2> field15;
    std::array<char, 2> field16;
    std::array<char, 4> field17;
    std::array<char, 2> field18;
    std::array<char, 4> field19;
    std::array<char, 4> field20;
};
static_assert(sizeof(UserRecord) == RecordLength);
static_assert(offsetof(UserRecord, field7) == 119);
static_assert(offsetof(UserRecord, last_call_date) == 128);
static_assert(offsetof(UserRecord, field20) == 148);

std::uint16_t last_call_date(const UserRecord& record);

// The record's bytes as stored, and the record read back from them.
void store_record(const UserRecord& record, char* out);
void load_record(const char* in, UserRecord& record);

inline constexpr std::size_t NameLength = 41;
inline constexpr std::size_t MidLength = 55;
inline constexpr std::size_t TailLength = 56;
static_assert(NameLength + MidLength + TailLength == RecordLength);

using NamePart = std::array<char, NameLength>;
using MidPart = std::array<char, MidLength>;
using TailPart = std::array<char, TailLength>;

// Kept users, split at bytes 41 and 96 of their records; entry i of the table is index i - 1.
struct KeptTable {
    std::array<NamePart, MaxKeptRecords> name_part;
    std::array<MidPart, MaxKeptRecords> mid_part;
    std::array<TailPart, MaxKeptRecords> tail_part;
};

// Fixed storage for the whole run.
UserRecord& working_record();
KeptTable& kept_table();

}  // namespace kavro::userfile
