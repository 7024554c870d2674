// The recovery copy of an in-place rewrite. Before the first byte of the user file is
// overwritten, the whole new content is durable in USERLIST.RCV, readable by its owner only,
// beside the user file or, where that folder refuses it, in the current folder; it goes only
// once the user file is whole and synced. It is written as KVnnnnnn.RCV and renamed when whole,
// so a USERLIST.RCV is never partial; a dead run's KVnnnnnn.RCV is a leftover like any other. A
// copy found by a later run means a rewrite was cut short: that run refuses to purge the torn file,
// and the operator restores from the copy.

#include "failure/failure.h"
#include "userfile/file_buffer.h"
#include "userfile/open_user.h"
#include "userfile/user_file.h"

namespace kavro::userfile {
namespace {

using failure::OperationWord;
using platform::OsError;

constexpr std::string_view RecoveryLeaf = "USERLIST.RCV";
constexpr std::string_view PartSuffix = ".RCV";

struct RecoveryState {
    FileBuffer writer;
    platform::FolderHandle folder;
    bool own_folder = false;  // the current folder's handle, opened here
    platform::HostName leaf;  // the copy while written, then USERLIST.RCV
    bool exists = false;
    bool needed = false;  // the user file is being overwritten: the copy is the operator's now
};
RecoveryState state;

[[noreturn]] void stop(failure::FailureNumber number, OperationWord word) {
    failure::stop_with_failure(number, word, RecoveryLeaf);
}

void close_own_folder() {
    if (state.own_folder && state.folder.is_open()) {
        static_cast<void>(platform::os().close_folder(state.folder));
    }
    state.folder = {};
    state.own_folder = false;
}

// A copy not yet needed goes; one needed stays whole for the operator.
void close_recovery() {
    platform::Platform& os = platform::os();
    state.writer.drop();
    if (state.writer.file().is_open()) {
        static_cast<void>(os.close_file(state.writer.file()));
        state.writer.detach();
    }
    bool gone =
        !state.exists || state.needed || os.delete_in(state.folder, state.leaf) == OsError::none;
    state.exists = false;
    close_own_folder();
    // A copy left behind would stop every later run: the operator must hear of it.
    if (!gone) stop(failure::DeleteRefused, OperationWord::close);
}

bool present_in(platform::FolderHandle folder) {
    platform::Platform& os = platform::os();
    return os.query_entry_in(folder, os.find_leaf_in(folder, RecoveryLeaf)) ==
           platform::EntryState::present;
}

// Creates the copy in `folder`; false where the folder refuses it, or would keep it for ever.
bool create_in(platform::FolderHandle folder, OsError& refusal) {
    platform::Platform& os = platform::os();
    platform::InfoResult info = os.query_folder(folder);
    if (info.error != OsError::none || info.info.keeps_entries) {
        refusal = OsError::access_denied;
        return false;
    }
    platform::OpenResult made = create_run_file(folder, PartSuffix, state.leaf);
    if (made.error == OsError::access_denied) {
        refusal = made.error;
        return false;
    }
    if (made.error != OsError::none) stop(failure::open_failure(made.error), OperationWord::open);
    state.folder = folder;
    state.writer.attach(made.handle);
    state.exists = true;
    return true;
}

}  // namespace

void refuse_interrupted_rewrite() {
    platform::Platform& os = platform::os();
    const platform::FolderHandle beside = held_user_file().folder;
    bool found = beside.is_open() && present_in(beside);
    platform::FolderResult here = os.open_current_folder();
    if (!found && here.error == OsError::none) found = present_in(here.folder);
    if (here.error == OsError::none) static_cast<void>(os.close_folder(here.folder));
    if (found) stop(failure::RecoveryPending, OperationWord::open);
}

void make_recovery_copy(platform::FolderHandle list_folder, const KeptTable& table,
                        std::int32_t kept) {
    platform::Platform& os = platform::os();
    failure::register_closer(close_recovery);
    OsError refusal = OsError::access_denied;
    bool made = list_folder.is_open() && create_in(list_folder, refusal);
    if (!made) {
        platform::FolderResult here = os.open_current_folder();
        if (here.error != OsError::none)
            stop(failure::open_failure(here.error), OperationWord::open);
        state.folder = here.folder;
        state.own_folder = true;
        if (!create_in(here.folder, refusal)) {
            stop(failure::open_failure(refusal), OperationWord::open);
        }
    }
    OsError e = write_kept_table(state.writer, table, kept);
    if (e == OsError::none) e = state.writer.flush();
    if (e == OsError::none) e = os.sync_file(state.writer.file());
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    // Closed before the rename: Windows refuses to rename a file open without sharing its
    // deletion, even to the program that holds it. Synced already, nothing of it is pending.
    static_cast<void>(os.close_file(state.writer.file()));
    state.writer.detach();
    // Whole: it takes its name, which must be durable too before the user file is touched.
    platform::HostName whole = os.find_leaf_in(state.folder, RecoveryLeaf);
    // Found present since the check at the start: another run's copy, kept.
    if (os.query_entry_in(state.folder, whole) == platform::EntryState::present) {
        stop(failure::RecoveryPending, OperationWord::open);
    }
    e = os.rename_in(state.folder, state.leaf, whole);
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    state.leaf = whole;
    e = os.sync_folder(state.folder);
    if (e != OsError::none) {
        failure::stop_with_failure(failure::write_failure(e), OperationWord::write, RecoveryLeaf);
    }
}

void recovery_copy_needed() {
    state.needed = true;
}

void drop_recovery_copy() {
    platform::Platform& os = platform::os();
    failure::unregister_closer(close_recovery);
    state.needed = false;
    platform::FolderHandle folder = state.folder;
    bool own = state.own_folder;
    state.own_folder = false;  // kept open for the sync below
    close_recovery();
    // The user file is whole and synced already; a folder that cannot be synced is no reason
    // to report the run as failed.
    static_cast<void>(os.sync_folder(folder));
    if (own) static_cast<void>(os.close_folder(folder));
}

void reset_recovery_state() {
    state = {};
}

}  // namespace kavro::userfile
