// Within userfile: the user file's name and its open, shared by the purge pass and the rewrite;
// the files a run makes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "userfile/content_sum.h"
#include "userfile/record.h"
#include "userfile/rewrite.h"
#include "userfile/run_files.h"

namespace kavro::userfile {

class FileBuffer;

// The name as reports give it, and as the host means it.
std::string_view user_file_report_name();
const platform::HostName& user_file_host_name();

struct OpenedUserFile {
    platform::FileHandle handle;
    platform::Access access = platform::Access::read_write;
};

// Opens the user file for reading and writing, else for reading only, else for writing only;
// a file gone since the existence test is created anew. A refusal in every mode stops the run.
// Through the held folder where it is open.
OpenedUserFile open_with_fallback();

// The user file as the run holds it from its first open to its end: one descriptor, locked, so
// that a second run on the board is refused whatever name it reaches the file by, and never
// opened again while it is held (that would break the run's own lease). The folder of its real
// file is opened at the same time and every later step goes through it.
struct HeldUserFile {
    OpenedUserFile opened;
    platform::FolderHandle folder;     // not open where the folder cannot be opened to the run
    platform::HostName leaf;           // the real file's leaf in it
    platform::FileIdentity reference;  // as it was before the first read
    std::uint64_t owner = platform::NoOwner;
    bool writable = true;   // a preview's: the run could open it for writing
    bool readable = false;  // the first open, for reading, was had: the list is there to read
};
HeldUserFile& held_user_file();
// Closes the held descriptor; later steps that need the file again open it anew.
void close_held_handle();

// What the purge read of the user file, every byte of it; not whole where the purge read it
// otherwise than front to back or stopped adding once no rewrite could follow.
const ContentSum& purge_sum();
bool purge_sum_whole();
// The purge has kept more users than a rewrite takes: their sum is no longer needed.
void purge_sum_not_needed();
// Once the purge is over: whether the held user file, read again from its start, holds
// `expected`; a read that fails is an error, `same` then false. The file stands at its start
// again afterwards.
platform::OsError user_file_holds(const ContentSum& expected, bool& same);
// The same for what the purge read; never the same where the purge's sum is not whole.
platform::OsError user_file_reads_as_purged(bool& same);
// The sum of the held user file's content, read through `buffer`; the file stands at its start
// again afterwards. False where it cannot be read.
bool sum_user_file(FileBuffer& buffer, ContentSum& sum);

// Every record of the source from its start, each written as its 152 bytes; the first
// failure, if any.
platform::OsError write_records(FileBuffer& out, RecordSource& source);

// The first of a kind's candidate names the current folder does not hold, in `made` (its text
// and its name as the host means it); one that cannot be looked at counts as taken. False where
// every one is taken, `made` then naming the last.
bool first_free_name(const RunFileKind& kind, MadeRunFile& made);
// The folder a kind's files go in, as the run holds it: the list's; not open for the current
// folder, where the scratch file is made by its name.
platform::FolderHandle run_file_folder(const RunFileKind& kind);
// After the deletion of a file of a kind that the run made, as `leaf`: where it stays (the
// deletion neither done nor finding the name gone or another file's) it is named on standard
// error when the run ends. Gives `deleted` back.
platform::OsError note_if_left(platform::OsError deleted, const RunFileKind& kind,
                               const platform::HostName& leaf);

// The recovery copy of an in-place rewrite: made, marked and synced beside the user file (the
// run stops where that folder refuses it); kept should the run end while it is needed; dropped
// once the user file is whole again.
void make_recovery_copy(RecordSource& source);
void recovery_copy_needed();
void drop_recovery_copy();

// Each source file's own state, put back as at the start of a process.
void reset_user_file_state();
void reset_scratch_state();
void reset_rewrite_state();
void reset_recovery_state();

}  // namespace kavro::userfile
