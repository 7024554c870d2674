// The rewrite never leaves the board's user file cut, partial or mixed where it can help it:
// the new content goes to a new file beside the real one (links followed), is made durable,
// takes the old file's attributes and is exchanged with it (renamed over it where the host
// cannot exchange), and the folder is synced. Just before, the file must be the one the purge
// read, unchanged, and, where the host grants a lease, opened by nobody since. Where a new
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

constexpr std::string_view NewFileSuffix = ".NEW";

struct RewriteState {
    FileBuffer writer;
    platform::HostName new_leaf;  // in the held folder, while a replacement is made
    bool leased = false;          // the host tells when another program opens the user file
};
RewriteState state;

platform::FileHandle user_handle() {
    return held_user_file().opened.handle;
}

[[noreturn]] void stop(failure::FailureNumber number, OperationWord word) {
    failure::stop_with_failure(number, word, user_file_report_name());
}

void close_user_handle() {
    close_held_handle();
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
    static_cast<void>(os.delete_in(held_user_file().folder, state.new_leaf));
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
    OsError e = write_kept_table(state.writer, table, kept);
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
}

// A new file keeps what the file is only when the file is a plain one with no other name.
bool is_replaceable(platform::FileHandle file) {
    platform::InfoResult r = platform::os().query_file(file);
    return r.error == OsError::none && r.info.kind == platform::FileKind::regular &&
           r.info.links == 1;
}

// False where a new file in the real file's folder could not be relied on to go again (the
// folder could not be opened to us, or it keeps its entries whatever happens).
bool folder_takes_new_file() {
    const platform::FolderHandle folder = held_user_file().folder;
    if (!folder.is_open()) return false;
    platform::InfoResult info = platform::os().query_folder(folder);
    return info.error == OsError::none && !info.info.keeps_entries;
}

// As the rewrite is about to begin: where another program has the file open, the board is
// busy and the file stays as it is.
void take_lease() {
    OsError e = platform::os().take_lease(user_handle());
    if (e == OsError::busy) stop(failure::open_failure(e), OperationWord::open);
    state.leased = e == OsError::none;
}

// The last look before the file changes: it is still the one the purge read, by its name in
// the held folder and by the held descriptor, and nobody has opened it since the lease.
void check_unchanged() {
    platform::Platform& os = platform::os();
    const HeldUserFile& held = held_user_file();
    if (held.folder.is_open()) {
        platform::InfoResult named = os.query_in(held.folder, held.leaf);
        if (named.error == OsError::not_found) stop(failure::NotFound, OperationWord::write);
        if (named.error != OsError::none) {
            stop(failure::write_failure(named.error), OperationWord::write);
        }
        if (named.info.identity != held.reference) {
            stop(failure::ChangedUnderRun, OperationWord::write);
        }
    }
    if (held.opened.handle.is_open()) {
        platform::InfoResult now = os.query_file(held.opened.handle);
        if (now.error != OsError::none || now.info.identity != held.reference) {
            stop(failure::ChangedUnderRun, OperationWord::write);
        }
    }
    if (state.leased && !os.lease_held(held.opened.handle)) {
        stop(failure::AccessRefused, OperationWord::open);
    }
}

// The new list is in place and the old one under the new file's name. A lease broken during
// the swap means the board opened the list meanwhile, and may have got either: the old one
// goes back, the new one goes, and the run stops.
void settle_exchange() {
    platform::Platform& os = platform::os();
    const HeldUserFile& held = held_user_file();
    if (state.leased && !os.lease_held(held.opened.handle)) {
        static_cast<void>(os.exchange_in(held.folder, state.new_leaf, held.leaf));
        stop(failure::ChangedUnderRun, OperationWord::write);
    }
    failure::unregister_closer(discard_new_file);
    if (state.leased) static_cast<void>(os.release_lease(held.opened.handle));
    // A refused deletion leaves the old list as a new-list file, which a later run removes.
    static_cast<void>(os.delete_in(held.folder, state.new_leaf));
}

// Where the host cannot exchange: a rename over the file, first with the file held; where that
// is refused (Windows will not rename over a file open to anyone), again without it.
OsError rename_over() {
    platform::Platform& os = platform::os();
    const HeldUserFile& held = held_user_file();
    OsError e = os.rename_in(held.folder, state.new_leaf, held.leaf);
    if (e == OsError::access_denied) {
        close_user_handle();
        e = os.rename_in(held.folder, state.new_leaf, held.leaf);
    }
    if (e == OsError::none) failure::unregister_closer(discard_new_file);
    return e;
}

// Creates "KVnnnnnn.NEW" beside the user file, passing over names left by runs that died;
// false where the folder refuses it.
bool create_new_file() {
    platform::OpenResult made =
        create_run_file(held_user_file().folder, NewFileSuffix, state.new_leaf);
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
    if (!is_replaceable(user_handle()) || !folder_takes_new_file() || !create_new_file()) {
        return Outcome::in_place_instead;
    }
    const platform::FileHandle made = state.writer.file();
    if (os.copy_attributes(user_handle(), made) != OsError::none) {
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
    check_unchanged();
    const HeldUserFile& held = held_user_file();
    {
        platform::TerminationHold hold;  // old or new, never neither
        e = os.exchange_in(held.folder, state.new_leaf, held.leaf);
        if (e == OsError::none) settle_exchange();
        if (e == OsError::unsupported) e = rename_over();
    }
    if (e != OsError::none) {
        if (e == OsError::access_denied) {
            give_up_new_file();
            return Outcome::in_place_instead;
        }
        // Another program has the file open: never rewritten in place then.
        if (e == OsError::busy) stop(failure::open_failure(e), OperationWord::open);
        if (e == OsError::not_found) stop(failure::NotFound, OperationWord::write);
        if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    }
    // The new content is in place already; a folder that cannot be synced is no reason to
    // report the run as failed.
    static_cast<void>(os.sync_folder(held.folder));
    return Outcome::replaced;
}

// The recovery copy is durable before the first byte changes; from there to the sync the file
// is not whole, and termination requests wait.
void rewrite_in_place(const KeptTable& table, std::int32_t kept) {
    platform::Platform& os = platform::os();
    OpenedUserFile& held = held_user_file().opened;
    if (!held.handle.is_open()) held = open_with_fallback();
    make_recovery_copy(held_user_file().folder, table, kept);
    platform::TerminationHold hold;
    recovery_copy_needed();
    OsError e = os.seek_file(held.handle, 0);
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    state.writer.attach(held.handle);
    write_table(table, kept);
    e = state.writer.flush();
    state.writer.detach();
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::close);
    e = os.truncate_file(held.handle);
    if (e == OsError::none) e = os.sync_file(held.handle);
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    drop_recovery_copy();
    platform::FileHandle h = held.handle;
    held.handle = {};
    if ((e = os.close_file(h)) != OsError::none)
        stop(failure::write_failure(e), OperationWord::close);
}

}  // namespace

OsError write_kept_table(FileBuffer& out, const KeptTable& table, std::int32_t kept) {
    std::int32_t n = kept < MaxKeptRecords ? kept : MaxKeptRecords;
    OsError e = OsError::none;
    for (std::int32_t i = 0; i < n && e == OsError::none; ++i) {
        auto u = static_cast<std::size_t>(i);
        e = out.write(table.name_part[u].data(), NameLength);
        if (e == OsError::none) e = out.write(table.mid_part[u].data(), MidLength);
        if (e == OsError::none) e = out.write(table.tail_part[u].data(), TailLength);
    }
    return e;
}

platform::OpenResult create_run_file(platform::FolderHandle folder, std::string_view suffix,
                                     platform::HostName& leaf) {
    constexpr std::string_view Prefix = "KV";
    constexpr int Candidates = 27;
    platform::Platform& os = platform::os();
    platform::OpenResult made;
    std::uint32_t process = os.process_number();
    for (int index = 0; index < Candidates; ++index) {
        char name[12];  // "KVnnnnnn" and a four-character suffix
        make_candidate_name(Prefix, process, index, name);
        std::memcpy(name + 8, suffix.data(), suffix.size());
        leaf = os.leaf_name(std::string_view(name, 8 + suffix.size()));
        made = os.create_in(folder, leaf, platform::Exposure::owner_only);
        if (made.error != OsError::exists) break;
    }
    return made;
}

void rewrite_user_file(const KeptTable& table, std::int32_t kept) {
    failure::register_closer(finish_in_place);
    if (held_user_file().opened.access == platform::Access::read_only) {
        // Reading alone could be had: the cut is refused before any byte changes.
        stop(failure::WriteRefused, OperationWord::write);
    }
    take_lease();
    if (replace(table, kept) == Outcome::in_place_instead) {
        check_unchanged();
        rewrite_in_place(table, kept);
    }
    failure::unregister_closer(finish_in_place);
}

void probe_rewrite() {
    if (!held_user_file().writable) stop(failure::WriteRefused, OperationWord::write);
    take_lease();
    if (state.leased) static_cast<void>(platform::os().release_lease(user_handle()));
    state.leased = false;
}

void reset_rewrite_state() {
    state = {};
}

}  // namespace kavro::userfile
