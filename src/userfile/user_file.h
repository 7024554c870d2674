// The board's user file, the kept table, the run's scratch file and the rewrite.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The user file. Its name, as the run built it, is given the host's meaning once, and every
// later step uses that meaning; reports name the file by its name without blanks.
void name_user_file(std::string_view file_spec);
// Whether the name leads to a file, links followed.
bool user_file_exists();
void open_user_file();
bool read_user_record(std::int32_t number, UserRecord& record);
void close_user_file();

// A preview of a run: the user file opened as the run opens it but for reading alone, held with
// a shared lock so that a run starting meanwhile finds the board busy, and read by
// `read_user_record`; nothing is created, deleted or written. It stops as the run's open would.
void open_user_file_to_preview();
// The first checks of the rewrite, for the preview of a run that would sort: the file could be
// written, and no other program has it open now (the lease taken and let go at once).
void probe_rewrite();

// Run once the user file is open, before anything is made: a recovery copy left by an in-place
// rewrite cut short stops the run (the file may be torn); files that dead runs left are removed.
void refuse_interrupted_rewrite();
void remove_dead_leftovers();

// The scratch file in the current directory.
inline constexpr std::string_view ScratchNameTemplate = "ZZXXXXXX";
// Candidate `index` (0 to 26) of a run-file name for a process number: `prefix` and six digits,
// the third character lettered a to z for candidates 1 to 26.
void make_candidate_name(std::string_view prefix, std::uint32_t process, int index, char* out);
void create_scratch_file();
std::string_view scratch_name();
void append_kept_record(const UserRecord& record);
void rewind_scratch_file();
void reload_kept_records(KeptTable& table, std::int32_t kept);
void close_scratch_file();

// Replaces the user file's content with entries 1 to `kept` of the table: a new file beside it
// takes the old one's place whole where that keeps what the file is, else the file is rewritten
// in place.
void rewrite_user_file(const KeptTable& table, std::int32_t kept);

// Puts the module as it is at the start of a process, for tests that make many runs in one.
void reset_userfile_state();

}  // namespace kavro::userfile
