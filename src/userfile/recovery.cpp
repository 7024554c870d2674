// The recovery copy of an in-place rewrite. Before the first byte of the user file is
// overwritten, the whole new content is durable in USERLIST.RCV beside the user file, readable
// by its owner only, where every later run finds it by name whatever its current folder; where
// that folder refuses it the run stops before the list changes. It is written as KVnnnnnn.RCV,
// given a record of what it stands for (the list's volume and number, the old and the new
// content's sizes and sums) where the file system keeps notes, synced, and renamed when whole,
// so a USERLIST.RCV is never partial. It goes only once the user file is whole and synced.
//
// A later run judges a copy it finds by the list's identity and content alone: the list still
// old, or already the copy's content, and the copy goes; anything else may be a torn list, and
// the run stops before it writes anything.
#include "userfile/recovery.h"
#include <charconv>
#include <cstring>

#include "failure/failure.h"
#include "protocols/entries.h"
#include "protocols/names.h"
#include "protocols/termination.h"
#include "userfile/file_buffer.h"
#include "userfile/open_user.h"
#include "userfile/record.h"
#include "userfile/run_files.h"

namespace kavro::userfile {
namespace {

using failure::OperationWord;
using platform::OsError;

constexpr std::string_view RecoveryLeaf = "USERLIST.RCV";
// The note the copy carries, and its first word.
constexpr std::string_view NoteName = "kavro.recovery";
constexpr std::string_view NoteTag = "kavro-recovery 1";

struct CopyRecord {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::uint64_t old_size = 0;
    std::uint64_t old_sum = 0;
    std::uint64_t new_size = 0;
    std::uint64_t new_sum = 0;
};

struct RecoveryState {
    FileBuffer buffer;        // the copy while it is written, or read to be judged
    platform::HostName leaf;  // the copy while written, then USERLIST.RCV as the folder has it
    platform::FileIdentity made;
    bool exists = false;
    bool needed = false;  // the user file is being overwritten: the copy is the operator's now
    std::array<char, 1100> name_bytes{};  // the copy's full name, for reports
    std::string_view name;
};
RecoveryState recovery;

// The copy's full name: its folder as the host names it, else the folder part of the name the
// run gave the user file.
std::string_view full_name(std::string_view leaf) {
    std::span<char> room(recovery.name_bytes.data(), recovery.name_bytes.size() - RunNameSize);
    std::size_t n = 0;
    const platform::FolderHandle folder = held_user_file().folder;
    if (folder.is_open()) n = platform::installed_host().folder_path(folder, room);
    if (n == 0) {
        std::string_view list = user_file_report_name();
        std::size_t cut = list.find_last_of("\\/");
        n = cut == std::string_view::npos ? 0 : cut + 1;
        std::memcpy(room.data(), list.data(), n);
    }
    leaf = leaf.substr(0, recovery.name_bytes.size() - n);
    std::memcpy(recovery.name_bytes.data() + n, leaf.data(), leaf.size());
    recovery.name = std::string_view(recovery.name_bytes.data(), n + leaf.size());
    return recovery.name;
}

[[noreturn]] void stop_on_copy(failure::FailureNumber number, OperationWord word,
                               OsError cause = OsError::none) {
    failure::stop_with_failure(number, word, recovery.name.empty() ? RecoveryLeaf : recovery.name,
                               cause);
}

// A look for the copy that could not tell whether one is there: refused, as a folder the run may
// not search is, whatever the host met; reached through the board's folder or by its name alike.
[[noreturn]] void refuse_look() {
    full_name(RecoveryLeaf);
    stop_on_copy(failure::open_failure(OsError::access_denied), OperationWord::open,
                 OsError::access_denied);
}

// The copy's leaf as the folder has it, and as reports spell it; whether it is there.
struct FoundLeaf {
    platform::HostName host;
    RunName text{};
    protocols::EntryState entry = protocols::EntryState::absent;
    [[nodiscard]] std::string_view spelled() const { return {text.data(), RecoveryLeaf.size()}; }
};

// As spelled where that entry exists, else the first entry (in byte order) that matches it
// ignoring ASCII letter case, else as spelled. A listing that fails stops the run with what it
// met: it is not a copy that may be there.
FoundLeaf find_copy_leaf(platform::FolderHandle folder) {
    static_assert(RecoveryLeaf.size() <= RunNameSize);
    platform::Platform& os = platform::installed_host();
    FoundLeaf found;
    RecoveryLeaf.copy(found.text.data(), RecoveryLeaf.size());
    found.host = os.leaf_name(RecoveryLeaf);
    found.entry = protocols::entry_state(os, folder, found.host, platform::Links::not_followed);
    if (found.entry == protocols::EntryState::denied) refuse_look();
    if (found.entry != protocols::EntryState::absent) return found;
    struct Match final : platform::FolderVisitor {
        RunName best{};
        bool any = false;
        void entry(std::string_view name) override {
            if (!protocols::same_ignoring_ascii_case(name, RecoveryLeaf)) return;
            if (any && name >= std::string_view(best.data(), name.size())) return;
            name.copy(best.data(), name.size());
            any = true;
        }
    } match;
    if (OsError listed = os.list_folder(folder, match); listed != OsError::none) {
        full_name(RecoveryLeaf);
        stop_on_copy(failure::open_failure(listed), OperationWord::open, listed);
    }
    if (match.any) {
        found.text = match.best;
        found.host = os.leaf_name(found.spelled());
        found.entry = protocols::EntryState::present;
    }
    return found;
}

std::size_t format_record(const CopyRecord& r, std::span<char> out) {
    char* at = out.data();
    char* end = out.data() + out.size();
    std::memcpy(at, NoteTag.data(), NoteTag.size());
    at += NoteTag.size();
    const std::uint64_t fields[] = {r.device,  r.number,   r.old_size,
                                    r.old_sum, r.new_size, r.new_sum};
    for (std::size_t i = 0; i < std::size(fields) && at != end; ++i) {
        *at++ = ' ';
        // The sums in hexadecimal, the rest in decimal.
        auto put = std::to_chars(at, end, fields[i], i == 3 || i == 5 ? 16 : 10);
        if (put.ec != std::errc()) return 0;
        at = put.ptr;
    }
    return static_cast<std::size_t>(at - out.data());
}

bool parse_record(std::string_view text, CopyRecord& r) {
    if (!text.starts_with(NoteTag)) return false;
    const char* at = text.data() + NoteTag.size();
    const char* end = text.data() + text.size();
    std::uint64_t* fields[] = {&r.device,  &r.number,   &r.old_size,
                               &r.old_sum, &r.new_size, &r.new_sum};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (at == end || *at != ' ') return false;
        auto got = std::from_chars(at + 1, end, *fields[i], i == 3 || i == 5 ? 16 : 10);
        if (got.ec != std::errc() || got.ptr == at + 1) return false;
        at = got.ptr;
    }
    return at == end;
}

bool holds(const ContentSum& sum, std::uint64_t size, std::uint64_t value) {
    return sum.size() == size && sum.value() == value;
}

// What the copy open in `copy` says it stands for, where the run can trust it: a plain file of
// one name and the mode the run makes it, owned by the running account or the list's owner,
// with a whole record for this very list.
bool trusted_record(platform::FileHandle copy, CopyRecord& record) {
    platform::Platform& os = platform::installed_host();
    const HeldUserFile& held = held_user_file();
    platform::InfoResult info = os.query_file(copy);
    if (info.error != OsError::none || info.info.kind != platform::FileKind::regular ||
        info.info.links != 1 || info.info.mode != mode_of(RecoveryPartKind) ||
        info.info.owner == platform::NoOwner ||
        (info.info.owner != os.running_account() && info.info.owner != held.owner)) {
        return false;
    }
    std::array<char, 160> note{};
    platform::IoResult got = os.read_note(copy, NoteName, note);
    return got.error == OsError::none &&
           parse_record(std::string_view(note.data(), got.count), record) &&
           record.device == held.reference.device && record.number == held.reference.number;
}

// The copy as judged, and the file judged.
struct Judged {
    RecoveryJudgement judgement;
    platform::HostName leaf;
    platform::FileIdentity identity;
};

Judged judge(platform::FolderHandle folder) {
    platform::Platform& os = platform::installed_host();
    Judged j;
    FoundLeaf found = find_copy_leaf(folder);
    j.leaf = found.host;
    if (found.entry == protocols::EntryState::absent) return j;
    // A copy that cannot be looked at cannot be shown stale.
    j.judgement = {RecoveryCopyState::pending, full_name(found.spelled()), platform::NoOwner};
    platform::InfoResult named = os.query_entry(folder, j.leaf, platform::Links::not_followed);
    if (named.error == OsError::none) j.judgement.owner = named.info.owner;
    platform::OpenResult copy = os.open_in(folder, j.leaf, platform::Access::read_only);
    if (copy.error != OsError::none) return j;
    CopyRecord record;
    ContentSum list;
    if (trusted_record(copy.handle, record) && sum_user_file(recovery.buffer, list)) {
        platform::InfoResult info = os.query_file(copy.handle);
        j.identity = info.info.identity;
        if (holds(list, record.old_size, record.old_sum)) {
            j.judgement.state = RecoveryCopyState::stale;
        } else if (holds(list, record.new_size, record.new_sum)) {
            ContentSum content;
            recovery.buffer.attach(copy.handle);
            bool read = recovery.buffer.sum_to_end(content) == OsError::none;
            recovery.buffer.detach();
            if (read && holds(content, record.new_size, record.new_sum)) {
                j.judgement.state = RecoveryCopyState::finished;
            }
        }
    }
    static_cast<void>(os.close_file(copy.handle));
    return j;
}

// A copy not yet needed goes; one needed stays whole for the operator.
void close_recovery() {
    platform::Platform& os = platform::installed_host();
    recovery.buffer.drop();
    if (recovery.buffer.file().is_open()) {
        static_cast<void>(os.close_file(recovery.buffer.file()));
        recovery.buffer.detach();
    }
    bool gone = !recovery.exists || recovery.needed ||
                delete_if_same(run_file_folder(RecoveryPartKind), recovery.leaf, recovery.made) ==
                    OsError::none;
    recovery.exists = false;
    // A copy left behind would stop later runs: the operator must hear of it.
    if (!gone) stop_on_copy(failure::DeleteRefused, OperationWord::close);
}

// Creates KVnnnnnn.RCV beside the list, registered for its removal with no termination request
// between, its content added to `sum` as it is written; a refusal stops the run before the
// list changes.
void create_copy(ContentSum& sum) {
    protocols::TerminationHold hold;
    MadeRunFile made = make_run_file(RecoveryPartKind);
    recovery.leaf = made.leaf;
    if (!made.looked)
        stop_on_copy(failure::write_failure(made.error), OperationWord::write, made.error);
    if (made.every_name_taken) made.error = OsError::access_denied;
    if (made.error != OsError::none)
        stop_on_copy(failure::open_failure(made.error), OperationWord::open, made.error);
    recovery.buffer.attach(made.handle, &sum);
    recovery.made = made.identity;
    recovery.exists = true;
    failure::register_closer(close_recovery);
}

}  // namespace

// Named with its owner, where the host tells one.
void refuse_recovery_copy(const RecoveryJudgement& j) {
    std::array<char, 1200> target{};
    std::size_t n = std::min(j.name.size(), target.size() - 40);
    std::memcpy(target.data(), j.name.data(), n);
    if (j.owner != platform::NoOwner) {
        constexpr std::string_view Owner = ", owner ";
        std::memcpy(target.data() + n, Owner.data(), Owner.size());
        n += Owner.size();
        n = static_cast<std::size_t>(
            std::to_chars(target.data() + n, target.data() + target.size(), j.owner).ptr -
            target.data());
    }
    failure::stop_with_failure(failure::RecoveryPending, OperationWord::open,
                               std::string_view(target.data(), n));
}

RecoveryJudgement judge_recovery_copy() {
    const platform::FolderHandle folder = held_user_file().folder;
    if (!folder.is_open()) {
        // Reached by its name, a folder the run may not list: a copy there cannot be judged.
        platform::Platform& os = platform::installed_host();
        std::string_view name = full_name(RecoveryLeaf);
        switch (protocols::entry_state(os, {}, protocols::resolve_name(os, name),
                                       platform::Links::not_followed)) {
            case protocols::EntryState::absent:
                return {};
            case protocols::EntryState::denied:
                refuse_look();
            case protocols::EntryState::present:
                break;
        }
        return {RecoveryCopyState::pending, name, platform::NoOwner};
    }
    return judge(folder).judgement;
}

void settle_recovery_copy() {
    platform::Platform& os = platform::installed_host();
    const platform::FolderHandle beside = held_user_file().folder;
    if (!beside.is_open()) {
        RecoveryJudgement j = judge_recovery_copy();
        if (j.state != RecoveryCopyState::none) refuse_recovery_copy(j);
        return;
    }
    Judged j = judge(beside);
    switch (j.judgement.state) {
        case RecoveryCopyState::none:
            return;
        case RecoveryCopyState::pending:
            refuse_recovery_copy(j.judgement);
        case RecoveryCopyState::stale:
        case RecoveryCopyState::finished:
            break;
    }
    // The list is whole, old or new: the copy has nothing more to give. Held open across its
    // deletion and cut once its name is durably gone: a file system that keeps a file open at
    // its deletion (FUSE without hard_remove) keeps nothing of the users, and no power cut
    // leaves an emptied copy under its name.
    platform::OpenResult held = os.open_in(beside, j.leaf, platform::Access::write_only);
    if (held.error == OsError::none) {
        platform::InfoResult info = os.query_file(held.handle);
        if (info.error != OsError::none || info.info.identity.device != j.identity.device ||
            info.info.identity.number != j.identity.number) {
            static_cast<void>(os.close_file(held.handle));
            held.handle = {};
        }
    }
    OsError e = delete_if_same(beside, j.leaf, j.identity);
    if (e != OsError::none) {
        if (held.handle.is_open()) static_cast<void>(os.close_file(held.handle));
        stop_on_copy(failure::DeleteRefused, OperationWord::close);
    }
    // guards: a stale copy, once deleted, never back beside a list that changes
    static_cast<void>(os.sync_folder(beside));
    if (held.handle.is_open()) {
        if (os.seek_file(held.handle, 0) == OsError::none) {
            static_cast<void>(os.truncate_file(held.handle));
        }
        static_cast<void>(os.close_file(held.handle));
    }
}

void make_recovery_copy(RecordSource& source) {
    platform::Platform& os = platform::installed_host();
    const HeldUserFile& held = held_user_file();
    const platform::FolderHandle folder = held.folder;
    full_name(RecoveryLeaf);
    // Only beside the list does every later run find it: a folder that refuses it, or would
    // keep it for ever, stops the run here.
    if (!folder.is_open()) stop_on_copy(failure::AccessRefused, OperationWord::open);
    platform::InfoResult place = os.query_folder(folder);
    if (place.error != OsError::none || place.info.keeps_entries) {
        stop_on_copy(failure::AccessRefused, OperationWord::open);
    }
    ContentSum content;
    create_copy(content);
    OsError e = write_records(recovery.buffer, source);
    if (e == OsError::none) e = recovery.buffer.flush();
    if (e != OsError::none) stop_on_copy(failure::write_failure(e), OperationWord::write, e);
    // A file system without notes keeps a copy without its record: later runs then stop at it.
    CopyRecord record{held.reference.device, held.reference.number, purge_sum().size(),
                      purge_sum().value(),   content.size(),        content.value()};
    std::array<char, 160> note{};
    if (std::size_t n = format_record(record, note); n > 0) {
        static_cast<void>(os.set_note(recovery.buffer.file(), NoteName, std::span(note.data(), n)));
    }
    // guards: the recovery copy and its record whole before the list is written
    e = os.sync_file(recovery.buffer.file());
    if (e != OsError::none) stop_on_copy(failure::write_failure(e), OperationWord::write, e);
    // Closed before the rename: Windows refuses to rename a file open without sharing its
    // deletion, even to the program that holds it. Synced already, nothing of it is pending.
    static_cast<void>(os.close_file(recovery.buffer.file()));
    recovery.buffer.detach();
    // Whole: it takes its name, which must be durable too before the user file is touched.
    FoundLeaf whole = find_copy_leaf(folder);
    // Found since the look at the start: another run's copy, kept.
    if (whole.entry != protocols::EntryState::absent) {
        refuse_recovery_copy(
            {RecoveryCopyState::pending, full_name(whole.spelled()), platform::NoOwner});
    }
    {
        protocols::TerminationHold hold;
        e = os.rename_in(folder, recovery.leaf, whole.host);
        if (e != OsError::none) stop_on_copy(failure::write_failure(e), OperationWord::write, e);
        recovery.leaf = whole.host;
    }
    // guards: the recovery copy under its name before the list is written
    e = os.sync_folder(folder);
    if (e != OsError::none) stop_on_copy(failure::write_failure(e), OperationWord::write, e);
}

void recovery_copy_needed() {
    recovery.needed = true;
}

void drop_recovery_copy() {
    {
        protocols::TerminationHold hold;  // unregistered and deleted with no request between
        failure::unregister_closer(close_recovery);
        recovery.needed = false;
        close_recovery();
    }
    // The user file is whole and synced already; a folder that cannot be synced is no reason
    // to report the run as failed. Durable, no copy can come back beside a list the board may
    // change from now on.
    platform::Platform& os = platform::installed_host();
    // guards: the copy gone for good before the board may change the list
    static_cast<void>(os.sync_folder(held_user_file().folder));
}

void reset_recovery_state() {
    recovery = {};
}

}  // namespace kavro::userfile
