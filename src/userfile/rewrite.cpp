// The rewrite never leaves the board's user file cut, partial or mixed where it can help it:
// the new content goes to a new file beside the real one (links followed), is made durable,
// takes the old file's attributes and is exchanged with it (renamed over it where the host
// cannot exchange), and the folder is synced. Just before, the file must be the one the purge
// read, holding what it read, and, where the host grants a lease, opened by nobody since; the
// new file's name must still lead to the file written. Where a new file cannot stand in for
// the old one (the file is no plain file or has other links, the folder refuses the new file
// or would keep it whatever happens, the attributes cannot be kept) the file is written in
// place instead, with a whole recovery copy durable first.
//
// The lease: until the last look it yields, so that a program that only passes by (a reader, a
// second run refused by the lock) goes on at once. The last look takes the lease the run then
// keeps to its end: an open by another program waits until the list is whole again, and sees
// the new list. Only a break the host timed out (or one from a writer at the exchange) means
// that someone got in.
#include "userfile/rewrite.h"

#include <algorithm>
#include <cstring>

#include "failure/failure.h"
#include "protocols/attributes.h"
#include "protocols/lease.h"
#include "protocols/termination.h"
#include "userfile/file_buffer.h"
#include "userfile/open_user.h"
#include "userfile/record.h"
#include "userfile/run_files.h"

namespace kavro::userfile {
namespace {

using failure::OperationWord;
using platform::OsError;

struct RewriteState {
    FileBuffer writer;              // only ever attached to a file being written
    platform::FileHandle new_file;  // open from its creation until written
    // The new list once written, held open and locked until it has taken the list's name and
    // the exchange is settled: a second run that opens the list meanwhile finds the board busy,
    // so nothing of another run's is ever exchanged back. Never written or cut through.
    platform::FileHandle new_held;
    platform::HostName new_leaf;  // in the held folder, while a replacement is made
    platform::FileIdentity new_identity;
    protocols::Lease lease;  // the host tells when another program opens the user file
};
RewriteState rewriting;

platform::FileHandle user_handle() {
    return held_user_file().opened.handle;
}

[[noreturn]] void stop_rewrite(failure::FailureNumber number, OperationWord word,
                               OsError cause = OsError::none) {
    failure::stop_with_failure(number, word, user_file_report_name(), cause);
}

// The new list's lock let go, once it stands as the list or is given up.
void release_new_file() {
    if (!rewriting.new_held.is_open()) return;
    static_cast<void>(platform::installed_host().close_file(rewriting.new_held));
    rewriting.new_held = {};
}

// After a stop in the middle of a replacement, or a fall back to the in-place rewrite: the old
// file stays, the new one goes, if its name still leads to it.
void discard_new_file() {
    platform::Platform& os = platform::installed_host();
    release_new_file();
    if (rewriting.new_file.is_open()) {
        // Its pending bytes are not to reach it later, by the in-place path's closer.
        rewriting.writer.detach();
        // Should the deletion be refused, no copy of the users stays behind.
        static_cast<void>(os.seek_file(rewriting.new_file, 0));
        static_cast<void>(os.truncate_file(rewriting.new_file));
        static_cast<void>(os.close_file(rewriting.new_file));
        rewriting.new_file = {};
    }
    static_cast<void>(note_if_left(
        delete_if_same(run_file_folder(NewListKind), rewriting.new_leaf, rewriting.new_identity),
        NewListKind, rewriting.new_leaf));
}

// After a stop in the middle of an in-place rewrite the pending bytes still go out.
void finish_in_place() {
    if (rewriting.writer.file().is_open()) {
        static_cast<void>(rewriting.writer.flush());
        rewriting.writer.detach();
    }
    close_held_handle();
}

void write_table(RecordSource& source) {
    OsError e = write_records(rewriting.writer, source);
    if (e != OsError::none) stop_rewrite(failure::write_failure(e), OperationWord::write, e);
}

// As the rewrite is about to begin: where another program keeps the file open, the board is
// busy and the file stays as it is.
void take_lease(platform::LeaseHold hold) {
    OsError e = rewriting.lease.take(platform::installed_host(), user_handle(), hold);
    if (e == OsError::busy) stop_rewrite(failure::open_failure(e), OperationWord::open, e);
}

bool lease_lost() {
    return rewriting.lease.lost(platform::installed_host(), user_handle());
}

// Whether a program opened the old list to write while the new one was swapped in: it writes
// to the file that now has the new file's name. A reader got the old list whole.
bool writer_came() {
    return rewriting.lease.writer_came(platform::installed_host(), user_handle());
}

void release_lease() {
    rewriting.lease.release(platform::installed_host(), user_handle());
}

// The file by its name in the held folder and by the held descriptor is still the one the
// purge read, as it was then.
void confirm_identity() {
    platform::Platform& os = platform::installed_host();
    const HeldUserFile& held = held_user_file();
    if (held.folder.is_open()) {
        platform::InfoResult named =
            os.query_entry(held.folder, held.leaf, platform::Links::not_followed);
        if (named.error == OsError::not_found)
            stop_rewrite(failure::NotFound, OperationWord::write);
        if (named.error != OsError::none) {
            stop_rewrite(failure::write_failure(named.error), OperationWord::write, named.error);
        }
        if (named.info.identity != held.reference) {
            stop_rewrite(failure::ChangedUnderRun, OperationWord::write);
        }
    }
    platform::InfoResult now = os.query_file(held.opened.handle);
    if (now.error != OsError::none || now.info.identity != held.reference) {
        stop_rewrite(failure::ChangedUnderRun, OperationWord::write);
    }
}

// The last look before the file changes, under the lease the run keeps from here on: nobody
// else has the file open, and it is the file the purge read, with the content it read (which
// catches a write within one tick of the clock, too).
void confirm_unchanged() {
    take_lease(platform::LeaseHold::kept);
    confirm_identity();
    bool same = false;
    OsError e = user_file_reads_as_purged(same);
    if (e != OsError::none) stop_rewrite(failure::read_failure(e), OperationWord::read, e);
    if (!same) stop_rewrite(failure::ChangedUnderRun, OperationWord::write);
}

// A new file keeps what the file is only when the file is a plain one with no other name, in a
// folder the run has open that will let the new file go again.
bool new_file_can_stand_in() {
    platform::Platform& os = platform::installed_host();
    platform::InfoResult file = os.query_file(user_handle());
    if (file.error != OsError::none || file.info.kind != platform::FileKind::regular ||
        file.info.links != 1) {
        return false;
    }
    const platform::FolderHandle folder = held_user_file().folder;
    if (!folder.is_open()) return false;
    platform::InfoResult info = os.query_folder(folder);
    return info.error == OsError::none && !info.info.keeps_entries;
}

// Creates "KVnnnnnn.NEW" beside the user file, passing over names left by runs that died, and
// registers its removal with no termination request between; false where the folder refuses
// it.
bool create_new_file() {
    protocols::TerminationHold hold;
    MadeRunFile made = make_run_file(NewListKind);
    rewriting.new_leaf = made.leaf;
    if (!made.looked) return false;
    if (made.error == OsError::access_denied || made.error == OsError::exists) return false;
    if (made.error != OsError::none)
        stop_rewrite(failure::open_failure(made.error), OperationWord::open, made.error);
    rewriting.new_identity = made.identity;
    rewriting.new_file = made.handle;
    rewriting.writer.attach(made.handle);
    failure::register_closer(discard_new_file);
    return true;
}

void give_up_new_file() {
    protocols::TerminationHold hold;  // unregistered and deleted with no request between
    failure::unregister_closer(discard_new_file);
    discard_new_file();
}

bool give_new_file_attributes() {
    return protocols::copy_attributes(platform::installed_host(), user_handle(),
                                      rewriting.writer.file()) == OsError::none;
}

// Written, durable and locked, held open from here only for its lock.
void write_new_file(RecordSource& source) {
    platform::Platform& os = platform::installed_host();
    const platform::FileHandle made = rewriting.writer.file();
    write_table(source);
    OsError e = rewriting.writer.flush();
    // guards: the new list whole before it is exchanged in
    if (e == OsError::none) e = os.sync_file(made);
    if (e != OsError::none) stop_rewrite(failure::write_failure(e), OperationWord::write, e);
    rewriting.writer.detach();
    e = os.lock_file(made);
    if (e != OsError::none && e != OsError::unsupported) {
        stop_rewrite(failure::open_failure(e), OperationWord::open, e);
    }
    protocols::TerminationHold hold;
    rewriting.new_file = {};
    rewriting.new_held = made;
}

// The new file's name still leads to the file written: nothing else is ever swapped in, and a
// file in its place is not the run's to remove.
void confirm_new_file() {
    platform::InfoResult named = platform::installed_host().query_entry(
        held_user_file().folder, rewriting.new_leaf, platform::Links::not_followed);
    if (named.error != OsError::none ||
        named.info.identity.device != rewriting.new_identity.device ||
        named.info.identity.number != rewriting.new_identity.number) {
        stop_rewrite(failure::ChangedUnderRun, OperationWord::write);
    }
}

// The new list is in place and the old one under the new file's name. A writer that opened
// the list during the swap would write to the old one: it goes back, the new one goes, and the
// run stops. Otherwise the old list goes once the run's handle on it is closed, so that no file
// system keeps a hidden copy of it for a handle still open.
void settle_exchange() {
    platform::Platform& os = platform::installed_host();
    const HeldUserFile& held = held_user_file();
    if (writer_came()) {
        static_cast<void>(os.exchange_in(held.folder, rewriting.new_leaf, held.leaf));
        stop_rewrite(failure::ChangedUnderRun, OperationWord::write);
    }
    failure::unregister_closer(discard_new_file);
    release_lease();
    close_held_handle();
    // A refused deletion leaves the old list under the new-list file's name.
    static_cast<void>(delete_if_same(held.folder, rewriting.new_leaf, held.reference));
}

// Where the host cannot exchange: a rename over the file, first with the file held; where that
// is refused (Windows will not rename over a file open to anyone), again without it, and the
// lease goes with the handle.
OsError rename_over() {
    platform::Platform& os = platform::installed_host();
    const HeldUserFile& held = held_user_file();
    OsError e = os.rename_in(held.folder, rewriting.new_leaf, held.leaf);
    if (e == OsError::access_denied) {
        close_held_handle();
        rewriting.lease.forget();
        e = os.rename_in(held.folder, rewriting.new_leaf, held.leaf);
    }
    if (e == OsError::none) failure::unregister_closer(discard_new_file);
    return e;
}

// Old or new, never neither.
OsError swap_in_new_file() {
    protocols::TerminationHold hold;
    OsError e = platform::installed_host().exchange_in(held_user_file().folder, rewriting.new_leaf,
                                                       held_user_file().leaf);
    if (e == OsError::none) settle_exchange();
    if (e == OsError::unsupported) {
        // Windows renames no file that is open; there is no exchange back to guard there.
        release_new_file();
        e = rename_over();
    }
    return e;
}

enum class Outcome : std::uint8_t { replaced, in_place_instead };

Outcome replace(RecordSource& source) {
    if (!new_file_can_stand_in() || !create_new_file()) return Outcome::in_place_instead;
    if (!give_new_file_attributes()) {
        give_up_new_file();
        return Outcome::in_place_instead;
    }
    write_new_file(source);
    confirm_unchanged();
    confirm_new_file();
    OsError e = swap_in_new_file();
    if (e == OsError::access_denied) {
        give_up_new_file();
        return Outcome::in_place_instead;
    }
    // Another program has the file open: never rewritten in place then.
    if (e == OsError::busy) stop_rewrite(failure::open_failure(e), OperationWord::open, e);
    if (e == OsError::not_found) stop_rewrite(failure::NotFound, OperationWord::write);
    if (e != OsError::none) stop_rewrite(failure::write_failure(e), OperationWord::write, e);
    // The new content is in place already; a folder that cannot be synced is no reason to
    // report the run as failed.
    platform::Platform& os = platform::installed_host();
    // guards: the list sorted once the run says so, and the old one gone for good
    static_cast<void>(os.sync_folder(held_user_file().folder));
    release_new_file();
    return Outcome::replaced;
}

// The handle given up for a rename that was refused: the same file again, held as before,
// through the held folder.
void reopen_user_file() {
    platform::Platform& os = platform::installed_host();
    HeldUserFile& held = held_user_file();
    platform::OpenResult r = os.open_in(held.folder, held.leaf, held.opened.access);
    if (r.error == OsError::not_found) stop_rewrite(failure::NotFound, OperationWord::write);
    if (r.error != OsError::none)
        stop_rewrite(failure::open_failure(r.error), OperationWord::open, r.error);
    held.opened.handle = r.handle;
    OsError locked = os.lock_file(r.handle);
    if (locked != OsError::none && locked != OsError::unsupported) {
        stop_rewrite(failure::open_failure(locked), OperationWord::open, locked);
    }
    take_lease(platform::LeaseHold::yields);
}

// Before the cut the list must be as long as before, or as what was written where that is
// longer (a restore's), and the lease not lost: a board that got in has written, and the copy
// stays, the list not cut.
void confirm_written_in_place(const ContentSum& written) {
    platform::InfoResult now = platform::installed_host().query_file(user_handle());
    if (now.error != OsError::none)
        stop_rewrite(failure::write_failure(now.error), OperationWord::write, now.error);
    const std::uint64_t size = std::max(held_user_file().reference.size, written.size());
    if (lease_lost() || now.info.identity.size != size) {
        stop_rewrite(failure::ChangedUnderRun, OperationWord::write);
    }
}

// Cut and synced, the list holds what the run wrote and nobody got in meanwhile; else the copy
// stays for the operator.
void confirm_rewritten_in_place(const ContentSum& written) {
    bool same = false;
    OsError e = user_file_holds(written, same);
    if (e != OsError::none) stop_rewrite(failure::read_failure(e), OperationWord::read, e);
    if (!same || lease_lost()) stop_rewrite(failure::ChangedUnderRun, OperationWord::write);
}

// The recovery copy is durable before the first byte changes; from there to the sync the file
// is not whole, and termination requests and stops from the terminal wait. The lease of the
// last look is kept throughout: a program opening the list waits, and then sees it whole.
void rewrite_in_place(RecordSource& source) {
    platform::Platform& os = platform::installed_host();
    OpenedUserFile& held = held_user_file().opened;
    make_recovery_copy(source);
    protocols::TerminationHold hold;
    recovery_copy_needed();
    OsError e = os.seek_file(held.handle, 0);
    if (e != OsError::none) stop_rewrite(failure::write_failure(e), OperationWord::write, e);
    ContentSum written;
    rewriting.writer.attach(held.handle, &written);
    write_table(source);
    e = rewriting.writer.flush();
    rewriting.writer.detach();
    if (e != OsError::none) stop_rewrite(failure::write_failure(e), OperationWord::close, e);
    confirm_written_in_place(written);
    e = os.truncate_file(held.handle);
    // guards: the list rewritten in place whole before its recovery copy goes
    if (e == OsError::none) e = os.sync_file(held.handle);
    if (e != OsError::none) stop_rewrite(failure::write_failure(e), OperationWord::write, e);
    confirm_rewritten_in_place(written);
    // Gone, and durably so, before the board may change the list again.
    drop_recovery_copy();
    release_lease();
    platform::FileHandle h = held.handle;
    held.handle = {};
    if ((e = os.close_file(h)) != OsError::none)
        stop_rewrite(failure::write_failure(e), OperationWord::close, e);
}

}  // namespace

bool KeptRecords::next(char* record) {
    if (at_ >= kept_ || at_ >= MaxKeptRecords) return false;
    auto u = static_cast<std::size_t>(at_++);
    std::memcpy(record, table_.name_part[u].data(), NameLength);
    std::memcpy(record + NameLength, table_.mid_part[u].data(), MidLength);
    std::memcpy(record + NameLength + MidLength, table_.tail_part[u].data(), TailLength);
    return true;
}

// A record's bytes go to the buffer whole: it writes to the file only when it is full, so the
// host sees the same writes however they are cut. A source's blocks are written as they are.
OsError write_records(FileBuffer& out, RecordSource& source) {
    source.start();
    char record[RecordLength];
    OsError e = OsError::none;
    while (e == OsError::none) {
        if (std::span<const char> block = source.next_block(); !block.empty()) {
            e = out.write_block(block);
            continue;
        }
        if (!source.next(record)) break;
        e = out.write(record, RecordLength);
    }
    return e;
}

platform::FolderHandle run_file_folder(const RunFileKind& kind) {
    return kind.folder == RunFolder::beside_list ? held_user_file().folder
                                                 : platform::FolderHandle{};
}

// As patient as the rewrite's own take, so that a reader passing by is no busy board here
// either.
OsError probe_lease() {
    protocols::Lease probe;
    OsError e = probe.take(platform::installed_host(), user_handle(), platform::LeaseHold::yields);
    probe.release(platform::installed_host(), user_handle());
    return e;
}

void rewrite_user_file(const KeptTable& table, std::int32_t kept) {
    KeptRecords kept_records(table, kept);
    rewrite_user_file(kept_records);
}

void rewrite_user_file(RecordSource& source) {
    failure::register_closer(finish_in_place);
    if (held_user_file().opened.access == platform::Access::read_only) {
        // Reading alone could be had: the cut is refused before any byte changes.
        stop_rewrite(failure::WriteRefused, OperationWord::write);
    }
    take_lease(platform::LeaseHold::yields);
    if (replace(source) == Outcome::in_place_instead) {
        if (!user_handle().is_open()) reopen_user_file();
        confirm_unchanged();
        rewrite_in_place(source);
    }
    failure::unregister_closer(finish_in_place);
}

void probe_rewrite() {
    if (!held_user_file().writable) stop_rewrite(failure::WriteRefused, OperationWord::write);
    OsError e = probe_lease();
    if (e == OsError::busy) stop_rewrite(failure::open_failure(e), OperationWord::open, e);
}

void reset_rewrite_state() {
    rewriting = {};
}

}  // namespace kavro::userfile
