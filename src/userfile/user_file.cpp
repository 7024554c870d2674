#include "userfile/user_file.h"
#include "userfile/record.h"
#include "userfile/run_files.h"
#include "userfile/scratch_file.h"

#include <cstring>

#include "failure/failure.h"
#include "protocols/entries.h"
#include "protocols/names.h"
#include "userfile/file_buffer.h"
#include "userfile/open_user.h"

namespace kavro::userfile {
namespace {

using failure::OperationWord;
using platform::Access;
using platform::OsError;

// Fixed storage for the whole run; every byte is written before it is read, so a later run in
// the same process needs nothing put back.
struct Storage {
    UserRecord working;
    KeptTable table;
};
Storage storage;

struct UserFileState {
    std::array<char, 64> report_bytes{};
    std::string_view report_name;
    platform::HostName host_name;
    FileBuffer reader;  // the user file while the purge pass reads it
    std::int32_t next_record = 1;
    HeldUserFile held;
    ContentSum purge_sum;  // every byte the purge read, for the last look before the rewrite
    bool purge_sum_whole = true;
};
UserFileState held_list;

[[noreturn]] void stop_on_list(failure::FailureNumber number, OperationWord word,
                               OsError cause = OsError::none) {
    failure::stop_with_failure(number, word, held_list.report_name, cause);
}

// At the end of the run. Where the run wrote, the rewrite has closed the file itself.
void release_user_file() {
    held_list.reader.detach();
    // Nothing was written; a failing close leaves the content as it was.
    close_held_handle();
    if (held_list.held.folder.is_open()) {
        static_cast<void>(platform::installed_host().close_folder(held_list.held.folder));
        held_list.held.folder = {};
    }
}

// Whether the name, through the held folder, still leads to the file locked: another run may
// have put a new list in its place between the open and the lock.
bool still_named(const platform::FileIdentity& locked) {
    if (!held_list.held.folder.is_open()) return true;
    platform::InfoResult now = platform::installed_host().query_entry(
        held_list.held.folder, held_list.held.leaf, platform::Links::not_followed);
    return now.error == OsError::none && now.info.identity.device == locked.device &&
           now.info.identity.number == locked.number;
}

}  // namespace

std::uint16_t last_call_date(const UserRecord& record) {
    auto low = static_cast<unsigned char>(record.last_call_date[0]);
    auto high = static_cast<unsigned char>(record.last_call_date[1]);
    return static_cast<std::uint16_t>(low | (high << 8));
}

void store_record(const UserRecord& record, char* out) {
    std::memcpy(out, &record, RecordLength);
}

void load_record(const char* in, UserRecord& record) {
    std::memcpy(&record, in, RecordLength);
}

UserRecord& working_record() {
    return storage.working;
}
KeptTable& kept_table() {
    return storage.table;
}

std::string_view user_file_report_name() {
    return held_list.report_name;
}

const platform::HostName& user_file_host_name() {
    return held_list.host_name;
}

void name_user_file(std::string_view file_spec) {
    std::string_view name =
        platform::trim_blanks(file_spec).substr(0, held_list.report_bytes.size());
    std::memcpy(held_list.report_bytes.data(), name.data(), name.size());
    held_list.report_name = std::string_view(held_list.report_bytes.data(), name.size());
    held_list.host_name = protocols::resolve_name(platform::installed_host(), name);
}

OpenedUserFile open_with_fallback() {
    platform::Platform& os = platform::installed_host();
    OsError last = OsError::none;
    const platform::FolderHandle folder = held_list.held.folder;
    for (Access access : {Access::read_write, Access::read_only, Access::write_only}) {
        platform::OpenResult r = folder.is_open() ? os.open_in(folder, held_list.held.leaf, access)
                                                  : os.open_file(held_list.host_name, access);
        if (r.error == OsError::none) return {r.handle, access};
        last = r.error;
        if (last == OsError::not_found) {
            // Gone since the existence test: the file is made anew, empty.
            platform::OpenResult made =
                folder.is_open()
                    ? os.create_in(folder, held_list.held.leaf, platform::Exposure::ordinary)
                    : os.create_file(held_list.host_name, platform::Exposure::ordinary);
            if (made.error == OsError::none) return {made.handle, Access::read_write};
            last = made.error;
            break;
        }
        if (last != OsError::access_denied) break;
    }
    stop_on_list(failure::open_failure(last), OperationWord::open, last);
}

bool user_file_exists() {
    return protocols::entry_state(platform::installed_host(), {}, held_list.host_name,
                                  platform::Links::followed) == protocols::EntryState::present;
}

HeldUserFile& held_user_file() {
    return held_list.held;
}

void close_held_handle() {
    if (!held_list.held.opened.handle.is_open()) return;
    static_cast<void>(platform::installed_host().close_file(held_list.held.opened.handle));
    held_list.held.opened.handle = {};
}

namespace {

void hold_folder() {
    platform::FolderResult folder = protocols::open_folder_of(
        platform::installed_host(), held_list.host_name, held_list.held.leaf);
    if (folder.error == OsError::none) {
        held_list.held.folder = folder.folder;
    } else if (folder.error != OsError::access_denied) {
        // The folder refused to the run is no obstacle: the file is then reached by its name.
        stop_on_list(failure::open_failure(folder.error), OperationWord::open, folder.error);
    }
    failure::register_closer(release_user_file);
}

platform::OpenResult open_once(Access access) {
    platform::Platform& os = platform::installed_host();
    return held_list.held.folder.is_open()
               ? os.open_in(held_list.held.folder, held_list.held.leaf, access)
               : os.open_file(held_list.host_name, access);
}

// A file system without locks leaves only the checks before the rewrite.
void lock(OsError locked) {
    if (locked != OsError::none && locked != OsError::unsupported) {
        stop_on_list(failure::open_failure(locked), OperationWord::open, locked);
    }
}

// The list is a plain file (the run opens nothing else), looked at without opening it.
bool is_plain_file() {
    platform::Platform& os = platform::installed_host();
    platform::InfoResult info =
        os.query_entry(held_list.held.folder,
                       held_list.held.folder.is_open() ? held_list.held.leaf : held_list.host_name,
                       platform::Links::not_followed);
    return info.error == OsError::none && info.info.kind == platform::FileKind::regular;
}

void take_reference() {
    platform::InfoResult info = platform::installed_host().query_file(held_list.held.opened.handle);
    if (info.error != OsError::none)
        stop_on_list(failure::read_failure(info.error), OperationWord::read, info.error);
    // Another run put a new list in its place between the open and the lock: the board is busy.
    if (!still_named(info.info.identity)) {
        stop_on_list(failure::AccessRefused, OperationWord::open, OsError::busy);
    }
    held_list.held.reference = info.info.identity;
    held_list.held.owner = info.info.owner;
    held_list.reader.attach(held_list.held.opened.handle, &held_list.purge_sum);
    held_list.next_record = 1;
}

}  // namespace

// Opened for reading alone: a preview never makes a run that holds the list give way as a
// writer would, nor tells a board watching the file that it was written. Whether the run could
// write it is asked of the host without an open; else the run's own order of opens follows,
// the handle held as the run's would be. A file gone meanwhile the run would make anew; it is
// reported missing here.
void open_user_file_to_preview() {
    platform::Platform& os = platform::installed_host();
    hold_folder();
    OsError write = held_list.held.folder.is_open()
                        ? os.check_write_access(held_list.held.folder, held_list.held.leaf)
                        : os.check_write_access({}, held_list.host_name);
    if (write != OsError::none && write != OsError::access_denied) {
        stop_on_list(failure::open_failure(write), OperationWord::open, write);
    }
    held_list.held.writable = write == OsError::none;
    platform::OpenResult held = open_once(Access::read_only);
    if (held.error == OsError::access_denied && held_list.held.writable && is_plain_file()) {
        // The run would have it for writing alone, and its first read would fail: told so
        // without an open for writing.
        stop_on_list(failure::read_failure(OsError::bad_handle), OperationWord::read,
                     OsError::bad_handle);
    }
    if (held.error != OsError::none)
        stop_on_list(failure::open_failure(held.error), OperationWord::open, held.error);
    held_list.held.opened = {held.handle, Access::read_only};
    held_list.held.readable = true;
    lock(os.share_lock_file(held.handle));
    take_reference();
}

void probe_scratch_file() {
    platform::Platform& os = platform::installed_host();
    const OsError e = os.check_folder_write_access({});
    if (e == OsError::none || e == OsError::unsupported) return;
    // Named as the candidate create_scratch_file would take: the first name not taken.
    static MadeRunFile candidate;
    static_cast<void>(first_free_name(ScratchKind, candidate));
    failure::stop_with_failure(failure::open_failure(e), OperationWord::open, candidate.name(), e);
}

// Locked first through a handle for reading alone, and let go: a second run that finds the list
// held by a run has then only passed by as a reader, which the holder's lease lets go by; an
// open for writing would tell it that someone may write. The run's own handle then takes the
// lock; a run that came in between has it, and this one finds the board busy.
void open_user_file() {
    platform::Platform& os = platform::installed_host();
    hold_folder();
    platform::OpenResult first = open_once(Access::read_only);
    if (first.error != OsError::none && first.error != OsError::access_denied &&
        first.error != OsError::not_found) {
        stop_on_list(failure::open_failure(first.error), OperationWord::open, first.error);
    }
    held_list.held.readable = first.error == OsError::none;
    if (first.error == OsError::none) {
        OsError locked = os.lock_file(first.handle);
        static_cast<void>(os.close_file(first.handle));
        lock(locked);
    }
    held_list.held.opened = open_with_fallback();
    lock(os.lock_file(held_list.held.opened.handle));
    take_reference();
}

bool read_user_record(std::int32_t number, UserRecord& record) {
    if (number != held_list.next_record) {
        OsError e = platform::installed_host().seek_file(
            held_list.reader.file(),
            (static_cast<std::int64_t>(number) - 1) * std::int64_t{RecordLength});
        if (e != OsError::none) stop_on_list(failure::read_failure(e), OperationWord::read, e);
        held_list.reader.drop();
        // Read out of order, the sum no longer stands for the file.
        purge_sum_not_needed();
    }
    char bytes[RecordLength];
    std::size_t got = 0;
    OsError e = held_list.reader.read(bytes, RecordLength, got);
    if (e != OsError::none) stop_on_list(failure::read_failure(e), OperationWord::read, e);
    if (got != RecordLength) {
        // A trailing piece shorter than a record is not a record.
        held_list.next_record = 0;
        return false;
    }
    load_record(bytes, record);
    // Wraps as the record counter does; no record number past the largest is ever meant.
    held_list.next_record = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
    return true;
}

// The purge is over; the descriptor stays held for the rewrite, so nothing the operator sees
// changes.
void close_user_file() {
    held_list.reader.detach();
}

platform::FileHandle held_user_handle() {
    return held_list.held.opened.handle;
}

platform::FolderHandle held_user_folder() {
    return held_list.held.folder;
}

const platform::HostName& held_user_leaf() {
    return held_list.held.leaf;
}

bool user_file_was_readable() {
    return held_list.held.readable && held_list.held.opened.access != Access::write_only;
}

const ContentSum& purge_sum() {
    return held_list.purge_sum;
}

bool purge_sum_whole() {
    return held_list.purge_sum_whole;
}

void purge_sum_not_needed() {
    held_list.purge_sum_whole = false;
    held_list.reader.stop_summing();
}

bool sum_user_file(FileBuffer& buffer, ContentSum& sum) {
    platform::Platform& os = platform::installed_host();
    const platform::FileHandle file = held_list.held.opened.handle;
    OsError e = os.seek_file(file, 0);
    if (e == OsError::none) {
        buffer.attach(file);
        e = buffer.sum_to_end(sum);
        buffer.detach();
    }
    OsError back = os.seek_file(file, 0);
    return e == OsError::none && back == OsError::none;
}

OsError user_file_holds(const ContentSum& expected, bool& same) {
    ContentSum now;
    same = false;
    // The purge's reader is free again, and only ever reads.
    if (!sum_user_file(held_list.reader, now)) return OsError::io;
    same = now.size() == expected.size() && now.value() == expected.value();
    return OsError::none;
}

OsError user_file_reads_as_purged(bool& same) {
    same = false;
    if (!held_list.purge_sum_whole) return OsError::none;
    return user_file_holds(held_list.purge_sum, same);
}

void reset_user_file_state() {
    held_list = {};
}

void reset_userfile_state() {
    reset_user_file_state();
    reset_scratch_state();
    reset_rewrite_state();
    reset_recovery_state();
}

}  // namespace kavro::userfile
