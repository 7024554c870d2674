// The copy is written under a run-file name (KVnnnnnn.CPY), synced, then given its dated name,
// which is never one taken already, and the folder synced: a copy under a dated name is always
// whole. One that a run cut short by a power failure left under its run-file name stays for the
// operator: a run deletes only the files it made, while their names still lead to them, and the
// dated copies of its own account beyond --keep.
#include "nightly/copies.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "protocols/termination.h"
#include "protocols/writing.h"
#include "userfile/run_files.h"

namespace kavro::nightly {
namespace {

using platform::OsError;

constexpr std::string_view DefaultLeaf = "kavro-backups";
// USERLIST-yyyymmdd-hhmmssZ-nn.BBS: universal time, so names sort by age whatever the clock's
// zone did, and a fixed-width count of copies made within one second.
constexpr std::size_t CopyNameLength = 32;
constexpr int CopiesPerSecond = 99;

struct CopiesState {
    platform::FolderHandle parent;  // holds the backups folder
    OsError parent_error = OsError::none;
    platform::HostName leaf;
    std::string shown;
    platform::FolderHandle folder;  // the backups folder, once needed
    bool folder_made = false;       // by this run, as `folder_identity` says
    platform::FileIdentity folder_identity;
    platform::HostName part;
    platform::FileHandle part_file;  // open while it is written
    platform::FileIdentity made;     // the part as made, which the dated copy is too
    bool part_exists = false;
    platform::HostName copy;
    std::array<char, CopyNameLength + 1> copy_name{};
    bool copy_exists = false;
    bool refused = false;  // the folder itself is not safe to use
    std::string note;      // the board the copies are of
};
CopiesState dated_copies;

std::string two(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

struct Names final : platform::FolderVisitor {
    bool (*wanted)(std::string_view) = nullptr;
    std::vector<std::string> found;
    void entry(std::string_view leaf) override {
        if (wanted(leaf)) found.emplace_back(leaf);
    }
};

std::vector<std::string> names_in(platform::FolderHandle folder, bool (*wanted)(std::string_view)) {
    Names names;
    names.wanted = wanted;
    static_cast<void>(platform::installed_host().list_folder(folder, names));
    return std::move(names.found);
}

std::string failed(std::string_view what, OsError error) {
    return "cannot copy the list into " + dated_copies.shown + ": " + std::string(what) + ": " +
           std::string(error_text(error));
}

std::string refused(std::string why) {
    dated_copies.refused = true;
    return why;
}

// Safe as the board folder is, and its owner's alone.
std::string backups_folder_refusal(platform::FolderHandle folder) {
    std::string why = folder_refusal(folder, dated_copies.shown);
    return why.empty() ? private_folder_refusal(folder, dated_copies.shown) : why;
}

std::string open_backups() {
    platform::Platform& os = platform::installed_host();
    if (dated_copies.folder.is_open()) return {};
    if (dated_copies.parent_error != OsError::none)
        return failed("its folder", dated_copies.parent_error);
    platform::FolderResult found = os.open_folder_in(dated_copies.parent, dated_copies.leaf);
    // A folder made is known as the run's own with no termination request between: the run
    // takes away again what it made and did not use.
    protocols::TerminationHold hold;
    bool made_now = false;
    if (found.error == OsError::not_found) {
        OsError made = os.make_folder_in(dated_copies.parent, dated_copies.leaf);
        if (made != OsError::none && made != OsError::exists) return failed("making it", made);
        made_now = made == OsError::none;
        // guards: the backups folder there, and so the copies in it
        static_cast<void>(os.sync_folder(dated_copies.parent));
        found = os.open_folder_in(dated_copies.parent, dated_copies.leaf);
    }
    if (found.error != OsError::none) {
        if (os.query_entry(dated_copies.parent, dated_copies.leaf, platform::Links::not_followed)
                .info.is_link) {
            return refused(dated_copies.shown + " is a symbolic link; it is not followed");
        }
        return failed("opening it", found.error);
    }
    // Checked on the folder held, which every copy then goes through.
    if (std::string why = backups_folder_refusal(found.folder); !why.empty()) {
        static_cast<void>(os.close_folder(found.folder));
        return refused(why);
    }
    dated_copies.folder = found.folder;
    if (made_now) {
        platform::InfoResult info = os.query_folder(found.folder);
        dated_copies.folder_made = info.error == OsError::none;
        dated_copies.folder_identity = info.info.identity;
    }
    return {};
}

// The backups folder this run made, where no copy is kept in it: gone again if it is still that
// folder and empty. Never one the run did not make. Plain calls alone (a termination handler's).
void remove_made_folder() {
    if (!dated_copies.folder_made || dated_copies.copy_exists) return;
    platform::Platform& os = platform::installed_host();
    dated_copies.folder_made = false;
    if (dated_copies.folder.is_open()) {
        static_cast<void>(os.close_folder(dated_copies.folder));
        dated_copies.folder = {};
    }
    platform::InfoResult now =
        os.query_entry(dated_copies.parent, dated_copies.leaf, platform::Links::not_followed);
    // The same folder, by volume and number: its times and size changed with every entry.
    if (now.error != OsError::none || now.info.is_link ||
        now.info.kind != platform::FileKind::folder ||
        now.info.identity.device != dated_copies.folder_identity.device ||
        now.info.identity.number != dated_copies.folder_identity.number) {
        return;
    }
    if (os.remove_folder_in(dated_copies.parent, dated_copies.leaf) == OsError::none) {
        // for good measure: a removal a power cut undoes leaves the empty folder, as before
        static_cast<void>(os.sync_folder(dated_copies.parent));
    }
}

OsError copy_bytes(platform::FileHandle from, platform::FileHandle to) {
    static std::array<char, 1 << 20> buffer;  // a megabyte a call: the copy costs what cp costs
    // Read at its offsets: the list is the purge's own handle, whose position is the purge's.
    return protocols::copy_all(platform::installed_host(), from, to, buffer);
}

// Cut before it is closed and deleted: a file system that keeps a file whose close it has not
// yet seen (FUSE without hard_remove) keeps nothing of the users.
void cut_and_close_part() {
    platform::Platform& os = platform::installed_host();
    if (!dated_copies.part_file.is_open()) return;
    if (os.seek_file(dated_copies.part_file, 0) == OsError::none) {
        static_cast<void>(os.truncate_file(dated_copies.part_file));
    }
    static_cast<void>(os.close_file(dated_copies.part_file));
    dated_copies.part_file = {};
}

void drop_part() {
    cut_and_close_part();
    if (dated_copies.part_exists) {
        static_cast<void>(
            userfile::delete_if_same(dated_copies.folder, dated_copies.part, dated_copies.made));
    }
    dated_copies.part_exists = false;
}

void drop_copy() {
    if (dated_copies.copy_exists) {
        static_cast<void>(
            userfile::delete_if_same(dated_copies.folder, dated_copies.copy, dated_copies.made));
    }
    dated_copies.copy_exists = false;
}

// A new KVnnnnnn.CPY, its removal noted with no termination request between.
std::string create_part(platform::FileHandle& part) {
    protocols::TerminationHold hold;
    userfile::MadeRunFile made =
        userfile::make_run_file(userfile::CopyPartKind, dated_copies.folder);
    dated_copies.part = made.leaf;
    if (made.error != OsError::none) return failed("a new file", made.error);
    dated_copies.made = made.identity;
    dated_copies.part_exists = true;
    dated_copies.part_file = made.handle;
    part = made.handle;
    return {};
}

// One of the dated copies that this account may have made: a plain file of one name.
bool own_copy(platform::FolderHandle folder, const platform::HostName& leaf) {
    platform::Platform& os = platform::installed_host();
    platform::InfoResult info = os.query_entry(folder, leaf, platform::Links::not_followed);
    return info.error == OsError::none && info.info.kind == platform::FileKind::regular &&
           !info.info.is_link && info.info.links == 1 &&
           (info.info.owner == os.running_account() || info.info.owner == platform::NoOwner);
}

}  // namespace

bool is_copy_name(std::string_view name) {
    constexpr std::string_view Form = "USERLIST-########-######Z-##.BBS";
    if (name.size() != Form.size()) return false;
    for (std::size_t i = 0; i < Form.size(); ++i) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (Form[i] == '#' ? !digit : name[i] != Form[i]) return false;
    }
    return true;
}

std::string copy_name(const platform::CivilTime& t, int count) {
    return "USERLIST-" + std::to_string(t.year) + two(t.month) + two(t.day) + "-" + two(t.hour) +
           two(t.minute) + two(t.second) + "Z-" + two(count) + ".BBS";
}

int first_copy_count(const std::vector<std::string>& copies, const platform::CivilTime& utc) {
    const std::string second = copy_name(utc, 0).substr(0, CopyNameLength - 6);
    int first = 1;
    for (const std::string& name : copies) {
        if (name.starts_with(second)) {
            first = std::max(first, 1 + (name[CopyNameLength - 6] - '0') * 10 +
                                        (name[CopyNameLength - 5] - '0'));
        }
    }
    return first;
}

std::vector<std::string> copies_beyond(std::vector<std::string> copies, std::string_view mine,
                                       std::int32_t keep) {
    std::sort(copies.begin(), copies.end(), std::greater<>());
    std::vector<std::string> beyond;
    std::int32_t kept = 1;  // this run's own, which stays whatever the clock did
    for (std::string& name : copies) {
        if (name == mine) continue;
        if (kept < keep) {
            ++kept;
            continue;
        }
        beyond.push_back(std::move(name));
    }
    return beyond;
}

void locate_backups(const Options& options, const Board& board) {
    Placed p = place_named(options.backups, board, DefaultLeaf);
    dated_copies.parent = p.folder;
    dated_copies.parent_error = p.folder_error;
    dated_copies.leaf = p.leaf;
    dated_copies.shown = std::move(p.shown);
    dated_copies.note =
        board_note_text({board.identity.device, board.identity.number, board.shown});
}

std::string backups_refusal() {
    platform::Platform& os = platform::installed_host();
    if (dated_copies.parent_error != OsError::none)
        return failed("its folder", dated_copies.parent_error);
    // open_backups's steps, with each making or writing replaced by the host's judgement of it.
    platform::FolderResult found = os.open_folder_in(dated_copies.parent, dated_copies.leaf);
    // A name taken by no folder: the run's making finds it taken, and opens it again as here.
    if (found.error == OsError::not_found &&
        os.query_entry(dated_copies.parent, dated_copies.leaf, platform::Links::not_followed)
                .error == OsError::not_found) {
        OsError e = os.check_folder_write_access(dated_copies.parent);
        return e == OsError::none || e == OsError::unsupported ? std::string()
                                                               : failed("making it", e);
    }
    if (found.error != OsError::none) {
        if (os.query_entry(dated_copies.parent, dated_copies.leaf, platform::Links::not_followed)
                .info.is_link) {
            return refused(dated_copies.shown + " is a symbolic link; it is not followed");
        }
        return failed("opening it", found.error);
    }
    std::string why = backups_folder_refusal(found.folder);
    OsError e = why.empty() ? os.check_folder_write_access(found.folder) : OsError::none;
    static_cast<void>(os.close_folder(found.folder));
    if (!why.empty()) return refused(why);
    return e == OsError::none || e == OsError::unsupported ? std::string()
                                                           : failed("a new file", e);
}

std::string make_copy(platform::FileHandle list, const platform::WallClock& now, void (*named)()) {
    platform::Platform& os = platform::installed_host();
    if (std::string why = open_backups(); !why.empty()) return why;
    platform::FileHandle part;
    if (std::string why = create_part(part); !why.empty()) return why;
    OsError e = copy_bytes(list, part);
    // A file system without notes keeps the copy without one: a restore then cannot tell
    // whose it is, and says so.
    if (e == OsError::none) {
        static_cast<void>(os.set_note(part, BoardNoteName, dated_copies.note));
    }
    // guards: the dated copy whole under its dated name
    if (e == OsError::none) e = os.sync_file(part);
    if (e != OsError::none) {
        protocols::TerminationHold hold;
        drop_part();
        return failed("writing", e);
    }
    OsError closed = OsError::none;
    {
        protocols::TerminationHold hold;  // a request finds it open or closed, never between
        closed = os.close_file(part);
        dated_copies.part_file = {};
    }
    if (closed != OsError::none) {
        protocols::TerminationHold hold;
        drop_part();
        return failed("writing", closed);
    }
    // After the highest count of that second there is: a lower one freed by --keep would sort
    // as older than copies it is newer than.
    const int first = first_copy_count(names_in(dated_copies.folder, is_copy_name), now.utc);
    protocols::TerminationHold hold;
    for (int count = first; count <= CopiesPerSecond; ++count) {
        std::string name = copy_name(now.utc, count);
        platform::HostName leaf = os.leaf_name(name);
        e = os.rename_new_in(dated_copies.folder, dated_copies.part, leaf);
        if (e == OsError::exists) continue;
        if (e != OsError::none) break;
        dated_copies.part_exists = false;
        dated_copies.copy = leaf;
        std::memcpy(dated_copies.copy_name.data(), name.data(), CopyNameLength);
        dated_copies.copy_exists = true;
        if (named != nullptr) named();
        // guards: the dated copy there before the purge begins
        e = os.sync_folder(dated_copies.folder);
        if (e != OsError::none) {
            // Not durable, so no copy: the purge waits for one that is.
            drop_copy();
            return failed("syncing its folder", e);
        }
        return {};
    }
    drop_part();
    // Every name of this second taken already.
    if (e == OsError::none) e = OsError::exists;
    return failed("naming it", e);
}

void settle_copy(platform::FolderHandle list_folder, const platform::HostName& list_leaf,
                 const platform::FileIdentity& copied) {
    drop_part();
    if (dated_copies.copy_exists) {
        platform::InfoResult now = platform::installed_host().query_entry(
            list_folder, list_leaf, platform::Links::not_followed);
        if (now.error == OsError::none && now.info.identity == copied) drop_copy();
    }
    remove_made_folder();
}

void discard_copy() {
    protocols::TerminationHold hold;
    drop_part();
    drop_copy();
}

void prune_copies(std::int32_t keep, std::string_view spared) {
    if (!dated_copies.copy_exists) return;
    platform::Platform& os = platform::installed_host();
    const std::string_view mine(dated_copies.copy_name.data(), CopyNameLength);
    bool deleted = false;
    for (const std::string& name :
         copies_beyond(names_in(dated_copies.folder, is_copy_name), mine, keep)) {
        if (name == spared) continue;
        platform::HostName leaf = os.leaf_name(name);
        if (own_copy(dated_copies.folder, leaf) &&
            os.delete_in(dated_copies.folder, leaf) == OsError::none) {
            deleted = true;
        }
    }
    // for good measure: a removal a power cut undoes only brings back an old copy,
    // which the next run removes
    if (deleted) static_cast<void>(os.sync_folder(dated_copies.folder));
}

std::string copy_shown() {
    if (!dated_copies.copy_exists) return "none";
    return joined(dated_copies.shown,
                  std::string_view(dated_copies.copy_name.data(), CopyNameLength));
}

bool copy_kept() {
    return dated_copies.copy_exists;
}

bool backups_refused() {
    return dated_copies.refused;
}

BackupsLook look_at_backups() {
    platform::Platform& os = platform::installed_host();
    BackupsLook look;
    if (dated_copies.parent_error != OsError::none) {
        look.why = "cannot read " + dated_copies.shown +
                   ": its folder: " + std::string(error_text(dated_copies.parent_error));
        return look;
    }
    platform::FolderResult found = os.open_folder_in(dated_copies.parent, dated_copies.leaf);
    if (found.error == OsError::not_found &&
        os.query_entry(dated_copies.parent, dated_copies.leaf, platform::Links::not_followed)
                .error == OsError::not_found) {
        look.missing = true;
        look.why = "there is no backups folder " + dated_copies.shown;
        return look;
    }
    if (found.error != OsError::none) {
        look.why =
            os.query_entry(dated_copies.parent, dated_copies.leaf, platform::Links::not_followed)
                    .info.is_link
                ? dated_copies.shown + " is a symbolic link; it is not followed"
                : "cannot read " + dated_copies.shown + ": " + std::string(error_text(found.error));
        return look;
    }
    if (std::string why = backups_folder_refusal(found.folder); !why.empty()) {
        static_cast<void>(os.close_folder(found.folder));
        look.why = why;
        return look;
    }
    look.folder = found.folder;
    return look;
}

std::string_view backups_shown() {
    return dated_copies.shown;
}

std::vector<std::string> copy_names(platform::FolderHandle folder) {
    return names_in(folder, is_copy_name);
}

std::string board_note_text(const BoardNote& note) {
    return "kavro-board 1 " + std::to_string(note.device) + " " + std::to_string(note.number) +
           " " + note.path;
}

bool parse_board_note(std::string_view text, BoardNote& note) {
    constexpr std::string_view Tag = "kavro-board 1 ";
    if (!text.starts_with(Tag)) return false;
    text.remove_prefix(Tag.size());
    std::uint64_t* numbers[] = {&note.device, &note.number};
    for (std::uint64_t* n : numbers) {
        const char* end = text.data() + text.size();
        auto got = std::from_chars(text.data(), end, *n);
        if (got.ec != std::errc() || got.ptr == text.data() || got.ptr == end || *got.ptr != ' ')
            return false;
        text.remove_prefix(static_cast<std::size_t>(got.ptr - text.data()) + 1);
    }
    note.path = std::string(text);
    return true;
}

}  // namespace kavro::nightly
