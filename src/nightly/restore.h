// --restore: the users a purge deleted put back from a copy of the list, appended after the
// list's last record, everyone the list holds now kept as it is; --copies: the dated copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/purge.h"
#include "nightly/nightly.h"
#include "userfile/user_file.h"

namespace kavro::nightly {

// --- Who comes back.

// A user's name as a restore matches it: ASCII letter case, and trailing blanks and NULs,
// aside.
std::uint64_t name_key(std::string_view name);

// The list's users and the copy's, matched by name as a multiset: a name comes back as many
// times as the copy holds it more often than the list, taken from the records that may come
// back (those the purge deleted, or all), those not byte for byte in the list first. An empty
// list gets the copy's record 1 first.
//
// Only names the list holds need weighing: a record of any other name that may come back does,
// at once. So a restore into an emptied list keeps a bit per record of the copy, and one into a
// full list eight bytes per record of each.
class RestorePlan {
  public:
    // How many records the list and the copy hold, where known: room is then taken once.
    void expect(std::size_t listed, std::size_t offered);
    // Each record of the list, then each of the copy in its order, numbered from 1.
    void listed(const char* record);
    void offered(std::int32_t number, const char* record, bool eligible);
    // Who comes back is settled. Once, after the last record offered.
    void settle();
    // Once settled: the records that come back, by their numbers in the copy.
    [[nodiscard]] std::int32_t count() const { return count_; }
    [[nodiscard]] bool chosen(std::int32_t number) const;
    // The first record at or after `number` that comes back; 0 where none does.
    [[nodiscard]] std::int32_t next_chosen(std::int32_t number) const;
    // The first record at or after `number` that does not come back.
    [[nodiscard]] std::int32_t next_unchosen(std::int32_t number) const;
    // Settled, and the numbers of those who come back, ascending.
    std::vector<std::int32_t> choose();

    // Sorted 64-bit keys, each found through a directory of their top bits: one look at the
    // directory and a few neighbouring keys, where a binary search would miss the cache at
    // every step.
    class Keys {
      public:
        void add(std::uint64_t key) { keys_.push_back(key); }
        void reserve(std::size_t count) { keys_.reserve(count); }
        void seal();
        [[nodiscard]] bool empty() const { return keys_.empty(); }
        // Where the first key equal to `key` is, and how many there are (none: 0).
        [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> find(std::uint64_t key) const;
        [[nodiscard]] std::uint32_t count_at(std::uint32_t at) const;

      private:
        std::vector<std::uint64_t> keys_;
        std::vector<std::uint32_t> starts_;
        int bits_ = 0;
    };

  private:
    void take(std::int32_t number);

    Keys names_;
    Keys records_;
    bool sealed_ = false;
    bool first_ = true;
    // The list was empty: record 1's name is the only one it holds.
    bool alone_ = false;
    // Names the list holds, weighed once all are offered: the name's place among the list's,
    // and the offer's rank within the name (its number; those byte for byte in the list after
    // the others, those that may not come back last).
    std::vector<std::uint64_t> weighed_;
    std::size_t offered_ = 0;          // expected
    std::vector<std::uint64_t> bits_;  // record n of the copy is bit n - 1
    std::int32_t count_ = 0;
};

// --- The log, as the restore and the list of copies read it.
struct LogEntry {
    std::string date;  // yyyy-mm-dd, local, of the run's stamp
    std::vector<std::pair<std::string, std::string>> fields;
    [[nodiscard]] const std::string* value(std::string_view key) const;
};
// False where the line is not one the log writes.
bool parse_log_line(std::string_view line, LogEntry& entry);
std::vector<LogEntry> parse_log(std::string_view text);
// The dated copy `latest` means: the one made before the newest run on this board that deleted
// users; empty where there is none.
std::string latest_copy(const std::vector<LogEntry>& log, std::string_view board,
                        std::string_view backups);
// The run on this board that made the copy at `copy` (its full path), where the log has it.
const LogEntry* run_of_copy(const std::vector<LogEntry>& log, std::string_view board,
                            std::string_view copy);

// --- The restore, in the run's steps.

// Before the board folder is the current one: a copy named by a path has its folder held now,
// by the whole-path rule.
void locate_restore(const Options& options, const Board& board);
// COPY found, opened and judged, and what may come back from it settled (the run after it in
// the log): empty when it may be used, else why not.
std::string open_restore_copy(const Options& options, const Board& board);
// The ending of the refusal `open_restore_copy` gave.
Ending restore_refusal_ending();
// What the copy's note said of its board, for the preview.
enum class NoteVerdict : std::uint8_t { this_board, other_board, none };
NoteVerdict restore_note();
// The copy as messages and the log name it.
std::string_view restore_shown();

struct RestoreCount {
    std::int32_t listed = 0;
    std::int32_t restored = 0;
    std::int32_t offered = 0;  // the copy's whole records
};
// The list read through the purge and the copy after it; who comes back is settled.
RestoreCount count_restore(driver::Purge& purge);
// The users who come back, in the copy's order, with their record numbers there.
class RestoredWatch {
  public:
    virtual void restored(std::int32_t number, const userfile::UserRecord& user) = 0;

  protected:
    ~RestoredWatch() = default;
};
void each_restored(RestoredWatch& watch);
// The list replaced by its own records and those put back.
void commit_restore(driver::Purge& purge);

// --copies: lists the dated copies and ends.
[[noreturn]] void run_copies(const Options& options, const Board& board);

}  // namespace kavro::nightly
