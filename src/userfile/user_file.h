// The board's user file, the kept table, the run's scratch file and the rewrite.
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

// The user file. Its name, as the run built it, is given the host's meaning once, and every
// later step uses that meaning; reports name the file by its name without blanks.
void name_user_file(std::string_view file_spec);
// Whether the name leads to a file, links followed.
bool user_file_exists();
void open_user_file();
bool read_user_record(std::int32_t number, UserRecord& record);
// The purge pass is over. The handle stays held (and locked) for the rewrite's last look, and
// goes at the run's end: nothing is closed here.
void close_user_file();
// The user file as the run found it when it opened it, before its first read.
platform::FileIdentity user_file_identity();
// The user file as held since its open: its handle, the folder it is reached through (not open
// where that folder is refused to the run) and its leaf there; and whether its first open, for
// reading, was had (the list is there to read, even where the run then stopped).
platform::FileHandle held_user_handle();
platform::FolderHandle held_user_folder();
const platform::HostName& held_user_leaf();
bool user_file_was_readable();

// A preview of a run: the user file opened as the run opens it but for reading alone, held with
// a shared lock so that a run starting meanwhile finds the board busy, and read by
// `read_user_record`; nothing is created, deleted or written. It stops as the run's open would.
void open_user_file_to_preview();

// A recovery copy beside the user file, left by an in-place rewrite that did not finish, as a
// later run finds it. Judged by the list's identity and content only (never by times): the copy
// is stale where the list still holds the old content its record names, finished where the
// list holds the copy's content; anything else may be a torn list.
enum class RecoveryCopyState : std::uint8_t { none, stale, finished, pending };
struct RecoveryJudgement {
    RecoveryCopyState state = RecoveryCopyState::none;
    std::string_view name;  // the copy's full name, as reports give it
    std::uint64_t owner = platform::NoOwner;
};
// With the user file open: judges the copy beside it, changing nothing.
RecoveryJudgement judge_recovery_copy();
// Run once the user file is open, before anything is made: a stale or finished copy goes and
// the run goes on; a pending one stops the run (F6431) before anything is written.
void settle_recovery_copy();
// The stop at a pending copy, as `settle_recovery_copy` makes it: F6431 naming the copy.
[[noreturn]] void refuse_recovery_copy(const RecoveryJudgement& judgement);

// With the user file open: whether the run could take a lease on it now (taken and let go at
// once, nothing else changed). `busy`: another program has it open; `unsupported`: no lease
// here (not the file's owner, the file system, the host).
platform::OsError probe_lease();
// For the preview of a run that would sort: the rewrite's first checks, stopping as the rewrite
// would stop there (the file could be written, `probe_lease` not busy); nothing is changed.
void probe_rewrite();

// For the preview: whether the run could make its scratch file in the current folder, asked of
// the host without making it; stops as `create_scratch_file` would, naming the file as this
// process would name it. The new file and a recovery copy go beside the list, in the same
// folder once the list is no link out of it.
void probe_scratch_file();

// The scratch file in the current directory.
inline constexpr std::string_view ScratchNameTemplate = "ZZXXXXXX";
void create_scratch_file();
void append_kept_record(const UserRecord& record);
void rewind_scratch_file();
void reload_kept_records(KeptTable& table, std::int32_t kept);
void close_scratch_file();

// What a rewrite writes, a record at a time: the kept table for a purge; for a restore, the
// list's own records and the users put back, which may be more than the table holds. Every
// write (the new file, the recovery copy, the list in place) starts it again.
class RecordSource {
  public:
    virtual void start() = 0;
    // The next record's bytes; false after the last. A failure to get one stops the run.
    virtual bool next(char* record) = 0;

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

// The names of the files a run makes: two letters and six digits of the process number (the
// third character lettered a to z for the later candidates), then a suffix of at most four.
inline constexpr std::size_t RunNameSize = 12;
using RunName = std::array<char, RunNameSize>;
inline constexpr int RunNameCandidates = 27;
// Candidate `index` (0 to 26) for a process number, in `out`.
std::string_view run_file_name(std::string_view prefix, std::string_view suffix,
                               std::uint32_t process, int index, RunName& out);
// Deletes `leaf` in `folder` only while it is still the file `made` says (its volume and
// number): a run removes no file it did not make. `not_found` where it is gone or another file
// holds the name.
platform::OsError delete_if_same(platform::FolderHandle folder, const platform::HostName& leaf,
                                 const platform::FileIdentity& made);

// The files a run makes: two letters and six digits of the process number (the third character
// lettered a to z for the later candidates), a suffix, the folder they go in and who may read
// them. One table for their maker and for whatever removes or judges them.
enum class RunFolder : std::uint8_t {
    current,      // the current folder, by name: each name asked after first
    beside_list,  // the user file's folder, as the run holds it
    given,        // a folder the caller holds
};
struct RunFileKind {
    std::string_view prefix;
    std::string_view suffix;
    RunFolder folder;
    platform::Exposure exposure;
};
inline constexpr RunFileKind ScratchKind{"ZZ", "", RunFolder::current,
                                         platform::Exposure::owner_only};
inline constexpr RunFileKind NewListKind{"KV", ".NEW", RunFolder::beside_list,
                                         platform::Exposure::owner_only};
inline constexpr RunFileKind RecoveryPartKind{"KV", ".RCV", RunFolder::beside_list,
                                              platform::Exposure::owner_only};
// kavro-nightly's dated copy while it is written, in the backups folder.
inline constexpr RunFileKind CopyPartKind{"KV", ".CPY", RunFolder::given,
                                          platform::Exposure::owner_only};

// kavro-nightly's log written anew, beside the log, until it takes the log's place.
inline constexpr RunFileKind LogPartKind{"KV", ".LOG", RunFolder::given,
                                         platform::Exposure::owner_only};

constexpr bool fits_run_name(const RunFileKind& kind) {
    return kind.prefix.size() == 2 && 8 + kind.suffix.size() <= RunNameSize;
}
static_assert(fits_run_name(ScratchKind) && fits_run_name(NewListKind) &&
              fits_run_name(RecoveryPartKind) && fits_run_name(CopyPartKind) &&
              fits_run_name(LogPartKind));
// The permission bits a kind's files are made with, where the host has them.
constexpr std::uint32_t mode_of(const RunFileKind& kind) {
    return kind.exposure == platform::Exposure::owner_only ? 0600 : 0666;
}

// Candidate `index` (0 to 26) of a kind's name for a process number, in `out`.
inline std::string_view run_file_name(const RunFileKind& kind, std::uint32_t process, int index,
                                      RunName& out) {
    return run_file_name(kind.prefix, kind.suffix, process, index, out);
}

// A new file of a kind, made by exclusive creation under the first of its candidate names to
// be had, passing over names that exist already (runs that died leave theirs; in the current
// folder a name is asked after first, and one that cannot be looked at counts as taken). In a
// held folder its identity is looked at on the handle; a file made that cannot be looked at is
// still empty and goes again at once. `folder` is the caller's for a kind made in a given one.
struct MadeRunFile {
    platform::FileHandle handle;
    platform::HostName leaf;  // in its folder; the whole name in the current one
    platform::FileIdentity identity;
    RunName text{};  // the name as reports give it
    std::size_t text_length = 0;
    // The creation's refusal (`exists` too where every name is taken), or the look's failure.
    platform::OsError error = platform::OsError::none;
    bool every_name_taken = false;
    bool looked = true;  // false where the file was made but could not be looked at

    [[nodiscard]] std::string_view name() const { return {text.data(), text_length}; }
};
MadeRunFile make_run_file(const RunFileKind& kind, platform::FolderHandle folder = {});

// Puts the module as it is at the start of a process, for tests that make many runs in one.
void reset_userfile_state();

}  // namespace kavro::userfile
