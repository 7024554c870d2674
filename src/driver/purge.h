// The purge of one user list, as kavro runs it and as kavro-nightly runs and previews it: the
// list held from its first open to the end of its replace (its name, lock, identity and the
// sum of what was read are the user file module's), the one pass that keeps or drops each
// user, and the replace. A failure ends the process through the failure stop.
#pragma once

#include <cstdint>
#include <string_view>

#include "ageing/ageing.h"
#include "platform/platform.h"
#include "userfile/record.h"
#include "userfile/rewrite.h"

namespace kavro::driver {

// Told of each user as the pass decides, in record order.
class PurgeWatch {
  public:
    virtual void kept(std::int32_t record, const userfile::UserRecord& user, std::int32_t age) = 0;
    virtual void deleted(std::int32_t record, const userfile::UserRecord& user,
                         std::int32_t age) = 0;
    // The last record read, before the pass lets the list and the scratch file go.
    virtual void counted(const ageing::PurgeTotals& /*totals*/) {}

  protected:
    ~PurgeWatch() = default;
};

// How the counts end a purge: too many users stay to sort, nobody goes, or the rewrite may
// follow.
enum class CountVerdict : std::uint8_t { too_many, nothing_to_do, rewrite };
CountVerdict verdict_of(const ageing::PurgeTotals& totals);

class Purge {
  public:
    // A run locks the list and may change it; a preview holds it for reading alone, under a
    // shared lock, and makes nothing.
    enum class Use : std::uint8_t { run, preview };

    explicit Purge(Use use);
    Purge(const Purge&) = delete;
    Purge& operator=(const Purge&) = delete;

    // Names the list (its name as the run built it, blanks and all) and opens it for the
    // purge's use: for a run, a recovery copy an earlier run left is settled too. False where
    // the name leads to no file; every other failure stops the run.
    bool open(std::string_view name);

    // The list as held: its handle (read at offsets, never moved, by the dated copy), the
    // folder it is reached through (not open where it is refused to the run) and its leaf.
    [[nodiscard]] platform::FileHandle list() const;
    [[nodiscard]] platform::FolderHandle folder() const;
    [[nodiscard]] const platform::HostName& leaf() const;
    // Whether the handle reads: the list may be open for writing alone.
    [[nodiscard]] bool readable() const;
    // The held list as it is now.
    [[nodiscard]] platform::InfoResult look() const;

    // The pass: every record read in turn, each kept or dropped by the age of its last call
    // (record 1 always kept), counters wrapping as 32-bit values. A run keeps its kept users
    // in its scratch file, made first; a preview only counts.
    ageing::PurgeTotals count(ageing::DayNumber today, std::int32_t day_limit, PurgeWatch& watch);

    // After a run's count: the kept users, read back into the table and sorted; the scratch
    // file then goes.
    void sort_kept(std::int32_t kept);
    // The list replaced by the sorted table.
    void replace(std::int32_t kept);
    // The rewrite is not wanted: the scratch file goes, the list as it was.
    void decline();

    // A restore's pass instead of the count: every record read in turn and shown to `watch`
    // as kept (age 0), nothing made; the number of records.
    std::int32_t read_all(PurgeWatch& watch);
    // The list replaced by what `source` gives, as `replace` replaces it.
    void replace_with(userfile::RecordSource& source);

  private:
    Use use_;
    bool open_ = false;
    bool counted_ = false;
};

}  // namespace kavro::driver
