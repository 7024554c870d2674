// The rewrite of the user file with the kept users, and the preview's foresight of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "userfile/record.h"

namespace kavro::userfile {

// With the user file open: whether the run could take a lease on it now (taken and let go at
// once, nothing else changed). `busy`: another program has it open; `unsupported`: no lease
// here (not the file's owner, the file system, the host).
platform::OsError probe_lease();
// For the preview of a run that would sort: the rewrite's first checks, stopping as the rewrite
// would stop there (the file could be written, `probe_lease` not busy); nothing is changed.
void probe_rewrite();

// What a rewrite writes, a record at a time: the kept table for a purge; for a restore, the
// list's own records and the users put back, which may be more than the table holds. Every
// write (the new file, the recovery copy, the list in place) starts it again.
class RecordSource {
  public:
    virtual void start() = 0;
    // The next record's bytes; false after the last. A failure to get one stops the run.
    virtual bool next(char* record) = 0;
    // A source that holds many records at once gives the next of them as one block of whole
    // records, valid until its next call, and written as it stands; empty: ask `next`.
    virtual std::span<const char> next_block() { return {}; }

  protected:
    ~RecordSource() = default;
};

// Entries 1 to `kept` of the table.
class KeptRecords final : public RecordSource {
  public:
    KeptRecords(const KeptTable& table, std::int32_t kept) : table_(table), kept_(kept) {}
    void start() override { at_ = 0; }
    bool next(char* record) override;

  private:
    const KeptTable& table_;
    std::int32_t kept_;
    std::int32_t at_ = 0;
};

// Replaces the user file's content with what the source gives: a new file beside it takes the
// old one's place whole where that keeps what the file is, else the file is rewritten in place.
void rewrite_user_file(RecordSource& source);
// The purge's: entries 1 to `kept` of the table.
void rewrite_user_file(const KeptTable& table, std::int32_t kept);

}  // namespace kavro::userfile
