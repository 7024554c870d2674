/*
 * Stands in for the operating system with files held in memory, so a whole run can go on inside
 * one process. `load` moves the files of `world_` onto `disk_`, the run then works on them through
 * handles, and `store` or `store_after_power_cut` writes the outcome back to `world_`. A folder is
 * no more than the start of a name, separator included, with a node in `folder_nodes_`; files and
 * folders draw their node numbers from one counter. Open files point at nodes and not at names.
 * Console calls go straight to the buffers of `world_`, and the end of the run is a thrown
 * `ProcessEnded`.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kavro::fuzzing {

using platform::Access;
using platform::FileKind;
using platform::FolderResult;
using platform::HostName;
using platform::InfoResult;
using platform::IoResult;
using platform::OpenResult;
using platform::OsError;

namespace {

// Copied by length, so the text does not depend on a terminating zero.
std::string text_of(const HostName& name) {
    return {name.bytes().data(), name.bytes().size()};
}

HostName name_of(std::string_view text) {
    HostName name;
    name.assign(text);
    return name;
}

// A name as its folder's part, separator included, and its leaf.
std::pair<std::string, std::string> split(const std::string& name) {
    // The two parts joined give the name back unchanged, which the stores rely on when they
    // rebuild the keys of `world_.files`. "BBS\USERLIST.BBS" gives "BBS\" and "USERLIST.BBS"; a
    // plain "USERLIST.BBS" gives an empty prefix; a name ending in a separator gives an empty
    // leaf.
    std::size_t cut = name.find_last_of("\\/");
    std::size_t leaf_at = cut == std::string::npos ? 0 : cut + 1;
    return {name.substr(0, leaf_at), name.substr(leaf_at)};
}

// The run's own files are its owner's alone.
const testhost::Attributes RunFile{0600, 0, 0, {}, {}};

}  // namespace

// Turns a blank-padded name, such as the 32-character user file name, into the form used as a key
// of `files`, so a target can look up the file the run worked on.
std::string host_name(std::string_view name) {
    return std::string(platform::trim_blanks(name));
}

// --- The disk ------------------------------------------------------------------------------------

MemoryHost::NodeId MemoryHost::folder_named(const std::string& prefix) {
    // Finds the folder's node or makes one, so merely asking for a name registers its folder,
    // still empty. That is why `holds_folder` counts only folders with entries. The prefix is
    // compared byte for byte: "BBS\" and "BBS/" are two folders.
    auto it = folder_nodes_.find(prefix);
    if (it != folder_nodes_.end()) return it->second;
    NodeId id = next_node_++;
    disk_.add_folder(id);
    folder_nodes_[prefix] = id;
    return id;
}

// Starts from an empty disk, so nothing of an earlier load is left in the folder and link tables.
// The node counter runs on, and numbers are not used twice.
void MemoryHost::load() {
    disk_ = {};
    folder_nodes_.clear();
    linked_.clear();
    // The run reads them from the disk only, until they are stored back.
    for (auto& [name, file] : world_.files) {
        auto [prefix, leaf] = split(name);
        NodeId folder = folder_named(prefix);
        NodeId id = next_node_++;
        // The bytes are moved out, not copied: `world_.files` does not show the contents again
        // until one of the stores has run.
        disk_.add_file(id, {std::move(file.bytes), file.attributes});
        disk_.add_entry(folder, leaf, id);
        // `info_of` reports two links for a node in this set, which is how a user file that is not
        // `replaceable` shows itself to the run.
        if (!world_.replaceable && leaf == "USERLIST.BBS") linked_.insert(id);
    }
}

// Rebuilds `world_.files` from one state of the disk. The map is emptied first, so deleted files
// vanish and renamed ones appear under their new name alone. The state must hold every folder in
// `folder_nodes_` and each file its entries name, since `at` throws otherwise.
void MemoryHost::store_state(const testhost::DiskState& state) {
    world_.files.clear();
    for (const auto& [prefix, folder] : folder_nodes_) {
        for (const auto& [leaf, node] : state.folders.at(folder)) {
            const testhost::FileImage& image = state.files.at(node);
            world_.files[prefix + leaf] = {image.bytes, image.attributes};
        }
    }
}

// Takes the disk as it stands at the end of the run, whether or not the writes were synced;
// `store_after_power_cut` is the one that goes by the crash states.
void MemoryHost::store() {
    world_.files.clear();
    for (const auto& [prefix, folder] : folder_nodes_) {
        for (const auto& [leaf, node] : disk_.entries(folder)) {
            const testhost::FileImage& image = disk_.file(node);
            world_.files[prefix + leaf] = {image.bytes, image.attributes};
        }
    }
}

// Any number picks a state, because it wraps round: with 3 states, 7 picks index 1. The list of
// states must not be empty, as its size is the divisor.
void MemoryHost::store_after_power_cut(std::size_t state) {
    std::vector<testhost::DiskState> states = disk_.crash_states();
    store_state(states[state % states.size()]);
}

// Null for a handle that was closed or not given out here; the file calls turn that into
// `bad_handle`. The pointer leads into `open_` and is good only until `close_file` erases the
// entry.
MemoryHost::Open* MemoryHost::find(FileHandle file) {
    auto it = open_.find(file.host());
    return it == open_.end() ? nullptr : &it->second;
}

// The folder counterpart of `find`, with the same meaning of null. Folder handles live in a table
// of their own.
const MemoryHost::NodeId* MemoryHost::folder_of(FolderHandle folder) const {
    auto it = folders_.find(folder.host());
    return it == folders_.end() ? nullptr : &it->second;
}

// Each open gets its own position, starting at 0, even when the node is already open. Files and
// folders share the handle counter, so a file's handle does not pass for a folder's. The access is
// only noted here and is enforced by the later reads, writes and truncations.
OpenResult MemoryHost::open_node(NodeId node, Access access) {
    std::intptr_t h = next_handle_++;
    open_[h] = Open{node, 0, access};
    return {FileHandle::from_host(h), OsError::none};
}

// Sees only files of that name. A folder of the same name must be ruled out by the caller first,
// as `create_file` and `create_in` do.
OpenResult MemoryHost::create_node(NodeId folder, const std::string& leaf) {
    if (disk_.find(folder, leaf)) return {{}, OsError::exists};
    NodeId id = next_node_++;
    disk_.create(folder, leaf, id, RunFile);
    return open_node(id, Access::read_write);
}

// The identity number is the node's, so it stays with the file when its name changes. The size is
// read from the disk at each call and follows writes and truncations.
InfoResult MemoryHost::info_of(NodeId node) const {
    InfoResult r;
    r.info.kind = FileKind::regular;
    r.info.links = linked_.contains(node) ? 2 : 1;
    r.info.identity.device = 1;
    r.info.identity.number = node;
    r.info.identity.size = disk_.file(node).bytes.size();
    r.info.owner = disk_.file(node).attributes.owner;
    r.info.group = disk_.file(node).attributes.group;
    r.info.mode = disk_.file(node).attributes.mode;
    return r;
}

// --- The console ---------------------------------------------------------------------------------

bool MemoryHost::is_terminal(platform::StdStream stream) {
    // Only input and output can be set up as terminals; standard error is answered with false.
    return stream == platform::StdStream::input    ? world_.input_terminal
           : stream == platform::StdStream::output ? world_.output_terminal
                                                   : false;
}

// A redirected read fills the room across line ends, while a terminal read stops after a line
// feed. With "BBS\r\n30\r\n" and room for 132 bytes, a terminal gives 5 bytes and then 4, a pipe
// all 9 at once. What does not fit stays for the next read.
IoResult MemoryHost::read_console(std::span<char> into) {
    std::size_t n = 0;
    while (n < into.size() && input_next_ < world_.input.size()) {
        char c = world_.input[input_next_++];
        into[n++] = c;
        // A terminal hands out one typed line per read.
        if (c == '\n' && world_.input_terminal) break;
    }
    // Zero bytes without an error mean the end of the input, when the room was not empty.
    return {n, OsError::none};
}

IoResult MemoryHost::write_stream(platform::StdStream stream, std::span<const char> bytes) {
    (stream == platform::StdStream::error ? world_.err : world_.out)
        .append(bytes.data(), bytes.size());
    // A write is taken whole, so the caller is not asked to send a remainder.
    return {bytes.size(), OsError::none};
}

platform::NameLookup MemoryHost::name_lookup() {
    return world_.exact_names ? platform::NameLookup::exact : platform::NameLookup::native;
}

// Names pass through as given: neither separators nor letter case are mapped here.
HostName MemoryHost::native_name(std::string_view name) {
    return name_of(name);
}

HostName MemoryHost::leaf_name(std::string_view leaf) {
    return name_of(leaf);
}

// --- Files by name -------------------------------------------------------------------------------

bool MemoryHost::holds_folder(const std::string& prefix, const std::string& leaf) const {
    // An empty leaf comes from a name ending in a separator. Without this test the search below
    // would run on a doubled separator.
    if (leaf.empty()) return false;
    for (const char* separator : {"/", "\\"}) {
        const std::string folder = prefix + leaf + separator;
        // The table is ordered by name, so all prefixes beginning with `folder` stand together
        // from the lower bound on. A deeper folder is enough: a file in "C:\BBS\" makes "C:" a
        // folder too.
        for (auto it = folder_nodes_.lower_bound(folder);
             it != folder_nodes_.end() && it->first.starts_with(folder); ++it) {
            // Only a folder with entries counts, as lookups leave empty ones behind in the table.
            if (!disk_.entries(it->second).empty()) return true;
        }
    }
    return false;
}

// The same question for callers that hold a folder handle and so know the node but not its prefix,
// which is searched for here.
bool MemoryHost::folder_in(NodeId dir, const std::string& leaf) const {
    for (const auto& [prefix, node] : folder_nodes_) {
        if (node == dir && holds_folder(prefix, leaf)) return true;
    }
    return false;
}

InfoResult MemoryHost::entry_by_name(const HostName& name) {
    auto [prefix, leaf] = split(text_of(name));
    // A file is looked for first; only a name that is no file is tried as a folder.
    if (std::optional<NodeId> node = disk_.find(folder_named(prefix), leaf)) return info_of(*node);
    if (!holds_folder(prefix, leaf)) return {{}, OsError::not_found};
    InfoResult r;
    r.info.kind = FileKind::folder;
    r.info.links = 1;
    return r;
}

// Neither the file's mode nor its owner is weighed against `access`; a file that is there opens.
OpenResult MemoryHost::open_file(const HostName& name, Access access) {
    auto [prefix, leaf] = split(text_of(name));
    std::optional<NodeId> node = disk_.find(folder_named(prefix), leaf);
    // A folder is no file to open, as a real host refuses it.
    if (!node)
        return {{}, holds_folder(prefix, leaf) ? OsError::access_denied : OsError::not_found};
    return open_node(*node, access);
}

OpenResult MemoryHost::create_file(const HostName& name, platform::Exposure /*exposure*/) {
    auto [prefix, leaf] = split(text_of(name));
    // `create_node` would not notice a folder of this name, so it is refused here with the same
    // error as an existing file.
    if (holds_folder(prefix, leaf)) return {{}, OsError::exists};
    return create_node(folder_named(prefix), leaf);
}

OsError MemoryHost::delete_file(const HostName& name) {
    auto [prefix, leaf] = split(text_of(name));
    NodeId folder = folder_named(prefix);
    if (!disk_.find(folder, leaf)) return OsError::not_found;
    // Only the name is taken away here; entries in `open_` for the node are left alone.
    disk_.unlink(folder, leaf);
    return OsError::none;
}

// --- Open files ----------------------------------------------------------------------------------

IoResult MemoryHost::read_file(FileHandle file, std::span<char> into) {
    Open* o = find(file);
    if (o == nullptr || o->access == Access::write_only) return {0, OsError::bad_handle};
    const std::string& bytes = disk_.file(o->node).bytes;
    // Gives what is left when that is less than the room: in a 10-byte file at position 8, a
    // 4-byte read gives 2 bytes, and the next gives 0 as the end of the file.
    std::size_t n =
        o->position < bytes.size() ? std::min(into.size(), bytes.size() - o->position) : 0;
    std::memcpy(into.data(), bytes.data() + o->position, n);
    o->position += n;
    return {n, OsError::none};
}

// Leaves the handle's own position where it was, so it can be mixed with `read_file` and
// `write_file`.
IoResult MemoryHost::read_file_at(FileHandle file, std::int64_t offset, std::span<char> into) {
    Open* o = find(file);
    if (o == nullptr || o->access == Access::write_only) return {0, OsError::bad_handle};
    // Must come before the cast below, which would turn a negative offset into a huge one.
    if (offset < 0) return {0, OsError::invalid};
    const std::string& bytes = disk_.file(o->node).bytes;
    const auto at = static_cast<std::size_t>(offset);
    std::size_t n = at < bytes.size() ? std::min(into.size(), bytes.size() - at) : 0;
    std::memcpy(into.data(), bytes.data() + at, n);
    return {n, OsError::none};
}

// Writes at the handle's position and moves it on, so successive calls lay their bytes end to end.
// A handle opened only for reading is refused before the disk is touched.
IoResult MemoryHost::write_file(FileHandle file, std::span<const char> bytes) {
    Open* o = find(file);
    if (o == nullptr || o->access == Access::read_only) return {0, OsError::bad_handle};
    disk_.write(o->node, o->position, std::string_view(bytes.data(), bytes.size()));
    o->position += bytes.size();
    return {bytes.size(), OsError::none};
}

OsError MemoryHost::seek_file(FileHandle file, std::int64_t offset) {
    Open* o = find(file);
    if (o == nullptr) return OsError::bad_handle;
    if (offset < 0) return OsError::invalid;
    o->position = static_cast<std::size_t>(offset);
    return OsError::none;
}

// The file is cut, or extended, to the handle's current position, so the caller seeks first: a
// seek to 0 and then this call empty the file.
OsError MemoryHost::truncate_file(FileHandle file) {
    Open* o = find(file);
    if (o == nullptr) return OsError::bad_handle;
    if (o->access == Access::read_only) return OsError::access_denied;
    disk_.resize(o->node, o->position);
    return OsError::none;
}

OsError MemoryHost::sync_file(FileHandle file) {
    Open* o = find(file);
    if (o == nullptr) return OsError::bad_handle;
    // The disk keeps account of what was synced for its crash states. The contents are synced
    // here, the names in a folder by `sync_folder`.
    disk_.sync(o->node);
    return OsError::none;
}

InfoResult MemoryHost::query_file(FileHandle file) {
    Open* o = find(file);
    if (o == nullptr) return {{}, OsError::bad_handle};
    return info_of(o->node);
}

OsError MemoryHost::close_file(FileHandle file) {
    // `erase` returns how many entries it removed, so closing a handle twice gives `bad_handle`
    // the second time.
    return open_.erase(file.host()) != 0 ? OsError::none : OsError::bad_handle;
}

// --- Folders -------------------------------------------------------------------------------------

bool MemoryHost::split_name(const HostName& name, HostName& folder, HostName& leaf) {
    // The folder part keeps its separator, which `open_folder` needs to reach the same prefix
    // again. For a plain name it is empty, and `open_folder` takes that as the current folder.
    auto [prefix, file_leaf] = split(text_of(name));
    folder = name_of(prefix);
    leaf = name_of(file_leaf);
    return true;
}

// Every folder a name may be in is there: it is the start of a name.
FolderResult MemoryHost::open_folder(const HostName& path, bool /*follow_link*/) {
    std::string prefix = text_of(path);
    // "." and the empty path both mean the current folder, whose prefix is empty.
    if (prefix == ".") prefix.clear();
    // A path without a final separator gets "/": "BBS" opens "BBS/", whereas "BBS\" is kept and
    // opens the folder registered under that spelling.
    if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
    std::intptr_t h = next_handle_++;
    folders_[h] = folder_named(prefix);
    return {platform::FolderHandle::from_host(h), OsError::none};
}

InfoResult MemoryHost::query_folder(FolderHandle folder) {
    if (folder_of(folder) == nullptr) return {{}, OsError::bad_handle};
    InfoResult r;
    r.info.kind = FileKind::folder;
    r.info.links = 1;
    return r;
}

OpenResult MemoryHost::create_in(FolderHandle folder, const HostName& leaf,
                                 platform::Exposure /*exposure*/) {
    const NodeId* dir = folder_of(folder);
    if (dir == nullptr) return {{}, OsError::bad_handle};
    if (folder_in(*dir, text_of(leaf))) return {{}, OsError::exists};
    return create_node(*dir, text_of(leaf));
}

OsError MemoryHost::rename_in(FolderHandle folder, const HostName& from, const HostName& to) {
    const NodeId* dir = folder_of(folder);
    if (dir == nullptr) return OsError::bad_handle;
    // Only the old name has to exist. Unlike `create_in`, this call does not refuse a new name
    // that is already taken.
    if (!disk_.find(*dir, text_of(from))) return OsError::not_found;
    disk_.rename(*dir, text_of(from), text_of(to));
    return OsError::none;
}

OsError MemoryHost::exchange_in(FolderHandle folder, const HostName& a, const HostName& b) {
    const NodeId* dir = folder_of(folder);
    if (dir == nullptr) return OsError::bad_handle;
    // Both names must be there before anything is changed, so a refused exchange leaves the folder
    // as it was.
    if (!disk_.find(*dir, text_of(a)) || !disk_.find(*dir, text_of(b))) return OsError::not_found;
    disk_.exchange(*dir, text_of(a), text_of(b));
    return OsError::none;
}

OsError MemoryHost::delete_in(FolderHandle folder, const HostName& leaf) {
    const NodeId* dir = folder_of(folder);
    if (dir == nullptr) return OsError::bad_handle;
    if (!disk_.find(*dir, text_of(leaf))) return OsError::not_found;
    disk_.unlink(*dir, text_of(leaf));
    return OsError::none;
}

OsError MemoryHost::sync_folder(FolderHandle folder) {
    const NodeId* dir = folder_of(folder);
    if (dir == nullptr) return OsError::bad_handle;
    disk_.sync_folder(*dir);
    return OsError::none;
}

OsError MemoryHost::close_folder(FolderHandle folder) {
    return folders_.erase(folder.host()) != 0 ? OsError::none : OsError::bad_handle;
}

OpenResult MemoryHost::open_in(FolderHandle folder, const HostName& leaf, Access access) {
    const NodeId* dir = folder_of(folder);
    if (dir == nullptr) return {{}, OsError::bad_handle};
    std::optional<NodeId> node = disk_.find(*dir, text_of(leaf));
    if (!node) {
        // A folder of that name is told apart from a missing file, as in `open_file`.
        return {{}, folder_in(*dir, text_of(leaf)) ? OsError::access_denied : OsError::not_found};
    }
    return open_node(*node, access);
}

// Every file here is the run's to write; the opens judge the rest.
OsError MemoryHost::check_write_access(FolderHandle folder, const HostName& leaf) {
    return query_entry(folder, leaf, platform::Links::followed).error;
}

OsError MemoryHost::check_folder_write_access(FolderHandle folder) {
    // A handle that is not open stands for no folder at all and is accepted; one that is open but
    // unknown here is an error.
    if (!folder.is_open()) return OsError::none;
    return folder_of(folder) == nullptr ? OsError::bad_handle : OsError::none;
}

InfoResult MemoryHost::query_entry(FolderHandle folder, const HostName& leaf,
                                   platform::Links /*links*/) {
    // Without a folder handle, `leaf` is a whole name with its own prefix, and the answer may then
    // be a folder. With a handle, only the files entered in that folder are found.
    if (!folder.is_open()) return entry_by_name(leaf);
    const NodeId* dir = folder_of(folder);
    if (dir == nullptr) return {{}, OsError::bad_handle};
    std::optional<NodeId> node = disk_.find(*dir, text_of(leaf));
    if (!node) return {{}, OsError::not_found};
    return info_of(*node);
}

// One run at a time, and nobody else opens the files: the lock and the lease always hold.
OsError MemoryHost::lock_file(FileHandle file) {
    return find(file) == nullptr ? OsError::bad_handle : OsError::none;
}

OsError MemoryHost::take_lease(FileHandle file, platform::LeaseHold) {
    return lock_file(file);
}

platform::LeaseState MemoryHost::lease_state(FileHandle file) {
    // The answer depends only on whether the handle is open: neither an earlier `take_lease` nor
    // the access of the open is looked at.
    if (find(file) == nullptr) return {true, platform::LeaseLevel::none, false};
    return {false, platform::LeaseLevel::write, false};
}

OsError MemoryHost::release_lease(FileHandle file) {
    return lock_file(file);
}

OsError MemoryHost::list_folder(FolderHandle folder, platform::FolderVisitor& visitor) {
    const NodeId* dir = folder_of(folder);
    if (dir == nullptr) return OsError::bad_handle;
    // A set, because a folder may be registered as both "BBS\" and "BBS/" and must be named once.
    std::set<std::string> names;
    for (const auto& [leaf, node] : disk_.entries(*dir))
        names.insert(leaf);
    // The folders in it, as the starts of the names below it.
    for (const auto& [prefix, node] : folder_nodes_) {
        if (node != *dir) continue;
        for (const auto& [below, other] : folder_nodes_) {
            // Keeps only the prefixes strictly below this folder, leaving out the folder itself.
            if (below.size() <= prefix.size() || !below.starts_with(prefix)) continue;
            // The leaf is the first part after this folder's prefix: from the current folder,
            // "C:\BBS\" gives "C:". The prefix "\" gives an empty leaf, which `holds_folder` turns
            // down.
            std::string leaf = below.substr(prefix.size());
            leaf = leaf.substr(0, leaf.find_first_of("\\/"));
            if (holds_folder(prefix, leaf)) names.insert(leaf);
        }
    }
    // The visitor is called only after the names are gathered, so what it does to the folder
    // cannot disturb the loops above.
    for (const std::string& leaf : names)
        visitor.entry(leaf);
    return OsError::none;
}

std::size_t MemoryHost::folder_path(FolderHandle folder, std::span<char> into) {
    const NodeId* dir = folder_of(folder);
    if (dir == nullptr) return 0;
    for (const auto& [prefix, node] : folder_nodes_) {
        // A prefix that does not fit is passed over, not cut short. The result 0 therefore has
        // several meanings: an unknown handle, too little room, or the current folder, whose
        // prefix is empty.
        if (node != *dir || prefix.size() > into.size()) continue;
        std::memcpy(into.data(), prefix.data(), prefix.size());
        return prefix.size();
    }
    return 0;
}

// The note is kept as the files' attributes are: durable at the file's sync.
OsError MemoryHost::set_note(FileHandle file, std::string_view, std::span<const char> value) {
    // The note's name is not looked at, as a file has one note. It is the same field that
    // `set_attribute` changes under `RecoveryNote`.
    Open* o = find(file);
    if (o == nullptr) return OsError::bad_handle;
    testhost::Attributes a = disk_.file(o->node).attributes;
    a.note.assign(value.data(), value.size());
    disk_.set_attributes(o->node, a);
    return OsError::none;
}

IoResult MemoryHost::read_note(FileHandle file, std::string_view, std::span<char> into) {
    Open* o = find(file);
    if (o == nullptr) return {0, OsError::bad_handle};
    const std::string& note = disk_.file(o->node).attributes.note;
    // An empty note counts as none, so setting an empty value has the effect of removing it.
    if (note.empty()) return {0, OsError::not_found};
    if (note.size() > into.size()) return {0, OsError::invalid};
    std::memcpy(into.data(), note.data(), note.size());
    return {note.size(), OsError::none};
}

// Attributes as a real host gives them: a value too big for the room is refused, and no room
// asks the length alone.
namespace {

IoResult put_value(std::string_view value, std::span<char> into) {
    // Tested before the size, or a request for the length alone would be refused as too small.
    if (into.empty()) return {value.size(), OsError::none};
    if (value.size() > into.size()) return {0, OsError::no_space};
    std::memcpy(into.data(), value.data(), value.size());
    return {value.size(), OsError::none};
}

}  // namespace

IoResult MemoryHost::read_attribute(FileHandle file, std::string_view name, std::span<char> into) {
    Open* o = find(file);
    if (o == nullptr) return {0, OsError::bad_handle};
    const testhost::Attributes& a = disk_.file(o->node).attributes;
    // The note is held apart from `extended`, so its name has to be caught here and in the other
    // attribute calls.
    if (name == testhost::RecoveryNote) {
        if (a.note.empty()) return {0, OsError::not_found};
        return put_value(a.note, into);
    }
    auto it = a.extended.find(name);
    if (it == a.extended.end()) return {0, OsError::not_found};
    return put_value(it->second, into);
}

IoResult MemoryHost::read_folder_attribute(FolderHandle folder, std::string_view, std::span<char>) {
    if (folder_of(folder) == nullptr) return {0, OsError::bad_handle};
    return {0, OsError::not_found};
}

IoResult MemoryHost::list_attributes(FileHandle file, std::span<char> into) {
    Open* o = find(file);
    if (o == nullptr) return {0, OsError::bad_handle};
    const testhost::Attributes& a = disk_.file(o->node).attributes;
    std::string names;
    // The names stand one after another, each closed by a zero byte: attributes "a" and "bc" take
    // 5 bytes. The note is listed only when it is not empty, in step with `read_attribute`.
    if (!a.note.empty()) names.append(testhost::RecoveryNote).push_back('\0');
    for (const auto& [name, value] : a.extended)
        names.append(name).push_back('\0');
    return put_value(names, into);
}

// A change of an open file's attributes, made as a real host makes it: at once, durable with
// the file's next sync. `change` may refuse it.
template <class Change>
OsError MemoryHost::change_attributes(FileHandle file, Change change) {
    Open* o = find(file);
    if (o == nullptr) return OsError::bad_handle;
    // The change works on a copy, which reaches the disk only if `change` agrees, so a refused
    // change leaves the attributes as they were.
    testhost::Attributes a = disk_.file(o->node).attributes;
    if (OsError e = change(a); e != OsError::none) return e;
    disk_.set_attributes(o->node, a);
    return OsError::none;
}

OsError MemoryHost::set_attribute(FileHandle file, std::string_view name,
                                  std::span<const char> value) {
    return change_attributes(file, [&](testhost::Attributes& a) {
        if (name == testhost::RecoveryNote) {
            a.note.assign(value.data(), value.size());
        } else {
            // Adds the attribute or replaces its value. Here an empty value still counts as
            // present, unlike an empty note.
            a.extended[std::string(name)].assign(value.data(), value.size());
        }
        return OsError::none;
    });
}

OsError MemoryHost::remove_attribute(FileHandle file, std::string_view name) {
    return change_attributes(file, [&](testhost::Attributes& a) {
        // Clears and tests in one step: `exchange` hands back the old note, and `erase` the number
        // of entries removed.
        const bool had = name == testhost::RecoveryNote ? !std::exchange(a.note, {}).empty()
                                                        : a.extended.erase(std::string(name)) != 0;
        return had ? OsError::none : OsError::not_found;
    });
}

OsError MemoryHost::set_owner(FileHandle file, std::uint64_t owner, std::uint64_t group) {
    return change_attributes(file, [&](testhost::Attributes& a) {
        a.owner = static_cast<std::uint32_t>(owner);
        a.group = static_cast<std::uint32_t>(group);
        return OsError::none;
    });
}

OsError MemoryHost::set_mode(FileHandle file, std::uint32_t mode) {
    return change_attributes(file, [&](testhost::Attributes& a) {
        // Keeps the permission bits and drops those of the file type: 0100644 becomes 0644.
        a.mode = mode & 07777;
        return OsError::none;
    });
}

IoResult MemoryHost::read_account_file(platform::AccountFile file, std::span<char> into) {
    const std::optional<std::string>& content =
        file == platform::AccountFile::accounts ? world_.accounts_file : world_.groups_file;
    // An account file that is not set is missing; one set to empty text is there and reads as 0
    // bytes without an error.
    if (!content) return {0, OsError::not_found};
    std::size_t n = std::min(content->size(), into.size());
    std::memcpy(into.data(), content->data(), n);
    // Unlike `put_value`, this hands over what fits and reports the cut: 100 bytes into room for
    // 64 give 64 and `no_space`.
    return {n, n < content->size() ? OsError::no_space : OsError::none};
}

void MemoryHost::end_by_request(const platform::TerminationRequest&) {
    // The request itself is not looked at; the status is the same for each.
    throw ProcessEnded{130};
}

void MemoryHost::exit_process(int status) {
    // Thrown and not a real exit, so the fuzzing process lives on and the status travels in the
    // exception. Destructors on the way out do run, which a real exit would skip for local
    // objects.
    throw ProcessEnded{status};
}

}  // namespace kavro::fuzzing
