// The rewrite never leaves the board's user file cut, partial or mixed where it can help it:
// the new content goes to a new file beside the real one (links followed), is made durable,
// takes the old file's attributes and is renamed over it, and the folder is synced. Where a new
// file cannot stand in for the old one (the file is no plain file or has other links, the folder
// refuses the new file or would keep it whatever happens, the attributes cannot be kept) the
// file is written in place instead, with a whole recovery copy durable first.
#include <cstring>

#include "failure/failure.h"
#include "userfile/file_buffer.h"
#include "userfile/open_user.h"
#include "userfile/user_file.h"

namespace kavro::userfile {
namespace {

using failure::OperationWord;
using platform::OsError;

constexpr std::string_view NewFilePrefix = "KV";
constexpr std::string_view NewFileSuffix = ".NEW";
constexpr int Candidates = 27;
constexpr std::size_t NewLeafLength = 12;  // "KVnnnnnn.NEW"

struct RewriteState {
    FileBuffer writer;
    platform::FileHandle user_handle;
    // The folder of the real user file and the two leaves in it, while a replacement is made.
    platform::FolderHandle folder;
    platform::HostName user_leaf;
    platform::HostName new_leaf;
};
RewriteState state;

[[noreturn]] void stop(failure::FailureNumber number, OperationWord word) {
    failure::stop_with_failure(number, word, user_file_report_name());
}

void close_user_handle() {
    if (!state.user_handle.is_open()) return;
    static_cast<void>(platform::os().close_file(state.user_handle));
    state.user_handle = {};
}

void close_folder() {
    if (!state.folder.is_open()) return;
    static_cast<void>(platform::os().close_folder(state.folder));
    state.folder = {};
}

// After a stop in the middle of a replacement, or a fall back to the in-place rewrite: the old
// file stays, the new one goes.
void discard_new_file() {
    platform::Platform& os = platform::os();
    state.writer.drop();
    if (state.writer.file().is_open()) {
        // Should the deletion be refused, no copy of the users stays behind.
        static_cast<void>(os.seek_file(state.writer.file(), 0));
        static_cast<void>(os.truncate_file(state.writer.file()));
        static_cast<void>(os.close_file(state.writer.file()));
        state.writer.detach();
    }
    static_cast<void>(os.delete_in(state.folder, state.new_leaf));
}

// After a stop in the middle of an in-place rewrite the pending bytes still go out.
void finish_in_place() {
    if (state.writer.file().is_open()) {
        static_cast<void>(state.writer.flush());
        state.writer.detach();
    }
    close_user_handle();
}

void write_table(const KeptTable& table, std::int32_t kept) {
    std::int32_t n = kept < MaxKeptRecords ? kept : MaxKeptRecords;
    for (std::int32_t i = 0; i < n; ++i) {
        auto u = static_cast<std::size_t>(i);
        OsError e = state.writer.write(table.name_part[u].data(), NameLength);
        if (e == OsError::none) e = state.writer.write(table.mid_part[u].data(), MidLength);
        if (e == OsError::none) e = state.writer.write(table.tail_part[u].data(), TailLength);
        if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    }
}

// A new file keeps what the file is only when the file is a plain one with no other name.
bool is_replaceable(platform::FileHandle file) {
    platform::InfoResult r = platform::os().query_file(file);
    return r.error == OsError::none && r.info.kind == platform::FileKind::regular &&
           r.info.links == 1;
}

// Opens the real file's folder; false where a new file there could not be relied on to go
// again (the folder cannot be opened to us, or it keeps its entries whatever happens).
bool open_folder() {
    platform::Platform& os = platform::os();
    platform::FolderResult opened = os.open_folder_of(user_file_host_name(), state.user_leaf);
    if (opened.error == OsError::access_denied) return false;
    if (opened.error != OsError::none) {
        stop(failure::open_failure(opened.error), OperationWord::open);
    }
    state.folder = opened.folder;
    failure::register_closer(close_folder);
    platform::InfoResult folder = os.query_folder(state.folder);
    return folder.error == OsError::none && !folder.info.keeps_entries;
}

// Creates "KVnnnnnn.NEW" beside the user file, passing over names left by runs that died;
// false where the folder refuses it.
bool create_new_file() {
    platform::Platform& os = platform::os();
    platform::OpenResult made;
    std::uint32_t process = os.process_number();
    for (int index = 0; index < Candidates; ++index) {
        char leaf[NewLeafLength];
        make_candidate_name(NewFilePrefix, process, index, leaf);
        std::memcpy(leaf + 8, NewFileSuffix.data(), NewFileSuffix.size());
        state.new_leaf = os.leaf_name(std::string_view(leaf, NewLeafLength));
        made = os.create_in(state.folder, state.new_leaf, platform::Exposure::owner_only);
        if (made.error != OsError::exists) break;
    }
    if (made.error == OsError::access_denied || made.error == OsError::exists) return false;
    if (made.error != OsError::none) stop(failure::open_failure(made.error), OperationWord::open);
    state.writer.attach(made.handle);
    failure::register_closer(discard_new_file);
    return true;
}

void give_up_new_file() {
    failure::unregister_closer(discard_new_file);
    discard_new_file();
}

enum class Outcome : std::uint8_t { replaced, in_place_instead };

Outcome replace(const KeptTable& table, std::int32_t kept) {
    platform::Platform& os = platform::os();
    if (!is_replaceable(state.user_handle) || !open_folder() || !create_new_file()) {
        return Outcome::in_place_instead;
    }
    const platform::FileHandle made = state.writer.file();
    if (os.copy_attributes(state.user_handle, made) != OsError::none) {
        give_up_new_file();
        return Outcome::in_place_instead;
    }
    write_table(table, kept);
    OsError e = state.writer.flush();
    if (e == OsError::none) e = os.sync_file(made);
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    e = os.close_file(made);
    state.writer.detach();
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::close);
    // Windows refuses to rename over a file that is open.
    close_user_handle();
    {
        platform::TerminationHold hold;  // old or new, never neither
        e = os.rename_in(state.folder, state.new_leaf, state.user_leaf);
        if (e == OsError::none) failure::unregister_closer(discard_new_file);
    }
    if (e == OsError::access_denied) {
        give_up_new_file();
        return Outcome::in_place_instead;
    }
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    // The new content is in place already; a folder that cannot be synced is no reason to
    // report the run as failed.
    static_cast<void>(os.sync_folder(state.folder));
    return Outcome::replaced;
}

// The recovery copy is durable before the first byte changes; from there to the sync the file
// is not whole, and termination requests wait.
void rewrite_in_place(const KeptTable& table, std::int32_t kept) {
    platform::Platform& os = platform::os();
    if (!state.user_handle.is_open()) state.user_handle = open_with_fallback().handle;
    if (!state.folder.is_open()) {
        static_cast<void>(open_folder());  // beside the user file where the folder allows
    }
    make_recovery_copy(state.folder, table, kept);
    platform::TerminationHold hold;
    recovery_copy_needed();
    OsError e = os.seek_file(state.user_handle, 0);
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    state.writer.attach(state.user_handle);
    write_table(table, kept);
    e = state.writer.flush();
    state.writer.detach();
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::close);
    e = os.truncate_file(state.user_handle);
    if (e == OsError::none) e = os.sync_file(state.user_handle);
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    drop_recovery_copy();
    platform::FileHandle h = state.user_handle;
    state.user_handle = {};
    if ((e = os.close_file(h)) != OsError::none)
        stop(failure::write_failure(e), OperationWord::close);
}

}  // namespace

void rewrite_user_file(const KeptTable& table, std::int32_t kept) {
    OpenedUserFile opened = open_with_fallback();
    state.user_handle = opened.handle;
    failure::register_closer(finish_in_place);
    if (opened.access == platform::Access::read_only) {
        // Reading alone could be had: the cut is refused before any byte changes.
        stop(failure::WriteRefused, OperationWord::write);
    }
    if (replace(table, kept) == Outcome::in_place_instead) rewrite_in_place(table, kept);
    failure::unregister_closer(close_folder);
    close_folder();
    failure::unregister_closer(finish_in_place);
    close_user_handle();
}

void reset_rewrite_state() {
    state = {};
}

}  // namespace kavro::userfile
