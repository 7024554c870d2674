#include "fake_platform.h"

#include <algorithm>
#include <cstring>

namespace kavro::fuzzing {

using platform::Access;
using platform::EntryState;
using platform::FileKind;
using platform::FolderResult;
using platform::HostName;
using platform::InfoResult;
using platform::IoResult;
using platform::OpenResult;
using platform::OsError;

namespace {

std::string text_of(const HostName& name) {
    return {name.bytes().data(), name.bytes().size()};
}

HostName name_of(std::string_view text) {
    HostName name;
    name.assign(text);
    return name;
}

}  // namespace

std::string host_name(std::string_view name) {
    return std::string(platform::trim_blanks(name));
}

// --- The in-memory host ------------------------------------------------------------------------

MemoryHost::Open* MemoryHost::find(FileHandle file) {
    auto it = open_.find(file.host());
    return it == open_.end() ? nullptr : &it->second;
}

const std::string* MemoryHost::folder_of(FolderHandle folder) const {
    auto it = folders_.find(folder.host());
    return it == folders_.end() ? nullptr : &it->second;
}

bool MemoryHost::is_terminal(platform::StdStream stream) {
    return stream == platform::StdStream::input    ? world_.input_terminal
           : stream == platform::StdStream::output ? world_.output_terminal
                                                   : false;
}

IoResult MemoryHost::read_console(std::span<char> into) {
    std::size_t n = 0;
    while (n < into.size() && input_next_ < world_.input.size()) {
        char c = world_.input[input_next_++];
        into[n++] = c;
        // A terminal hands out one typed line per read.
        if (c == '\n' && world_.input_terminal) break;
    }
    return {n, OsError::none};
}

IoResult MemoryHost::write_stream(platform::StdStream stream, std::span<const char> bytes) {
    (stream == platform::StdStream::error ? world_.err : world_.out)
        .append(bytes.data(), bytes.size());
    return {bytes.size(), OsError::none};
}

HostName MemoryHost::resolve_trimmed(std::string_view name) {
    return name_of(name);
}

HostName MemoryHost::leaf_name(std::string_view leaf) {
    return name_of(leaf);
}

EntryState MemoryHost::query_entry_following_links(const HostName& name) {
    return world_.files.count(text_of(name)) != 0 ? EntryState::present : EntryState::absent;
}

EntryState MemoryHost::query_entry_itself(const HostName& name) {
    return query_entry_following_links(name);  // there are no links here
}

OpenResult MemoryHost::open_as(const std::string& name, Access access) {
    std::intptr_t h = next_handle_++;
    open_[h] = Open{name, 0, access};
    return {FileHandle::from_host(h), OsError::none};
}

OpenResult MemoryHost::open_file(const HostName& name, Access access) {
    std::string text = text_of(name);
    if (world_.files.count(text) == 0) return {{}, OsError::not_found};
    return open_as(text, access);
}

OpenResult MemoryHost::create_file(const HostName& name, platform::Exposure /*exposure*/) {
    std::string text = text_of(name);
    if (world_.files.count(text) != 0) return {{}, OsError::exists};
    world_.files[text] = {};
    return open_as(text, Access::read_write);
}

OsError MemoryHost::delete_file(const HostName& name) {
    return world_.files.erase(text_of(name)) != 0 ? OsError::none : OsError::not_found;
}

IoResult MemoryHost::read_file(FileHandle file, std::span<char> into) {
    Open* o = find(file);
    if (o == nullptr || o->access == Access::write_only) return {0, OsError::bad_handle};
    auto f = world_.files.find(o->name);
    if (f == world_.files.end()) return {0, OsError::io};
    const std::string& bytes = f->second.bytes;
    std::size_t n =
        o->position < bytes.size() ? std::min(into.size(), bytes.size() - o->position) : 0;
    std::memcpy(into.data(), bytes.data() + o->position, n);
    o->position += n;
    return {n, OsError::none};
}

IoResult MemoryHost::write_file(FileHandle file, std::span<const char> bytes) {
    Open* o = find(file);
    if (o == nullptr || o->access == Access::read_only) return {0, OsError::bad_handle};
    auto f = world_.files.find(o->name);
    if (f == world_.files.end()) return {0, OsError::io};
    std::string& content = f->second.bytes;
    if (content.size() < o->position) content.resize(o->position, '\0');
    content.replace(o->position, std::min(bytes.size(), content.size() - o->position), bytes.data(),
                    bytes.size());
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

OsError MemoryHost::truncate_file(FileHandle file) {
    Open* o = find(file);
    if (o == nullptr) return OsError::bad_handle;
    if (o->access == Access::read_only) return OsError::access_denied;
    world_.files[o->name].bytes.resize(o->position, '\0');
    return OsError::none;
}

OsError MemoryHost::sync_file(FileHandle file) {
    return find(file) == nullptr ? OsError::bad_handle : OsError::none;
}

InfoResult MemoryHost::query_file(FileHandle file) {
    if (find(file) == nullptr) return {{}, OsError::bad_handle};
    InfoResult r;
    r.info.kind = FileKind::regular;
    r.info.links = world_.replaceable ? 1 : 2;
    return r;
}

OsError MemoryHost::copy_attributes(FileHandle from, FileHandle to) {
    return find(from) != nullptr && find(to) != nullptr ? OsError::none : OsError::bad_handle;
}

OsError MemoryHost::close_file(FileHandle file) {
    return open_.erase(file.host()) != 0 ? OsError::none : OsError::bad_handle;
}

FolderResult MemoryHost::open_folder_of(const HostName& name, HostName& leaf) {
    std::string text = text_of(name);
    std::size_t cut = text.find_last_of("\\/");
    std::size_t leaf_at = cut == std::string::npos ? 0 : cut + 1;
    leaf = name_of(std::string_view(text).substr(leaf_at));
    std::intptr_t h = next_handle_++;
    folders_[h] = text.substr(0, leaf_at);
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
                                 platform::Exposure exposure) {
    const std::string* dir = folder_of(folder);
    if (dir == nullptr) return {{}, OsError::bad_handle};
    return create_file(name_of(*dir + text_of(leaf)), exposure);
}

OsError MemoryHost::rename_in(FolderHandle folder, const HostName& from, const HostName& to) {
    const std::string* dir = folder_of(folder);
    if (dir == nullptr) return OsError::bad_handle;
    auto source = world_.files.find(*dir + text_of(from));
    if (source == world_.files.end()) return OsError::not_found;
    FakeWorld::File file = std::move(source->second);
    world_.files.erase(source);
    world_.files[*dir + text_of(to)] = std::move(file);
    return OsError::none;
}

OsError MemoryHost::exchange_in(FolderHandle folder, const HostName& a, const HostName& b) {
    const std::string* dir = folder_of(folder);
    if (dir == nullptr) return OsError::bad_handle;
    auto first = world_.files.find(*dir + text_of(a));
    auto second = world_.files.find(*dir + text_of(b));
    if (first == world_.files.end() || second == world_.files.end()) return OsError::not_found;
    std::swap(first->second, second->second);
    return OsError::none;
}

OsError MemoryHost::delete_in(FolderHandle folder, const HostName& leaf) {
    const std::string* dir = folder_of(folder);
    if (dir == nullptr) return OsError::bad_handle;
    return world_.files.erase(*dir + text_of(leaf)) != 0 ? OsError::none : OsError::not_found;
}

OsError MemoryHost::sync_folder(FolderHandle folder) {
    return folder_of(folder) == nullptr ? OsError::bad_handle : OsError::none;
}

OsError MemoryHost::close_folder(FolderHandle folder) {
    return folders_.erase(folder.host()) != 0 ? OsError::none : OsError::bad_handle;
}

OpenResult MemoryHost::open_in(FolderHandle folder, const HostName& leaf, Access access) {
    const std::string* dir = folder_of(folder);
    if (dir == nullptr) return {{}, OsError::bad_handle};
    return open_file(name_of(*dir + text_of(leaf)), access);
}

InfoResult MemoryHost::query_in(FolderHandle folder, const HostName& leaf) {
    const std::string* dir = folder_of(folder);
    if (dir == nullptr) return {{}, OsError::bad_handle};
    if (world_.files.count(*dir + text_of(leaf)) == 0) return {{}, OsError::not_found};
    InfoResult r;
    r.info.kind = FileKind::regular;
    r.info.links = world_.replaceable ? 1 : 2;
    return r;
}

// One run at a time, and nobody else opens the files: the lock and the lease always hold.
OsError MemoryHost::lock_file(FileHandle file) {
    return find(file) == nullptr ? OsError::bad_handle : OsError::none;
}

OsError MemoryHost::take_lease(FileHandle file) {
    return lock_file(file);
}

bool MemoryHost::lease_held(FileHandle file) {
    return find(file) != nullptr;
}

OsError MemoryHost::keep_lease(FileHandle file) {
    return lock_file(file);
}

OsError MemoryHost::release_lease(FileHandle file) {
    return lock_file(file);
}

FolderResult MemoryHost::open_current_folder() {
    std::intptr_t h = next_handle_++;
    folders_[h] = "";
    return {platform::FolderHandle::from_host(h), OsError::none};
}

platform::EntryState MemoryHost::query_entry_in(FolderHandle folder, const HostName& leaf) {
    const std::string* dir = folder_of(folder);
    if (dir == nullptr) return platform::EntryState::absent;
    return world_.files.contains(*dir + text_of(leaf)) ? platform::EntryState::present
                                                       : platform::EntryState::absent;
}

// The folder's own entries: names past its prefix with no separator after it.
OsError MemoryHost::list_folder(FolderHandle folder, platform::FolderVisitor& visitor) {
    const std::string* dir = folder_of(folder);
    if (dir == nullptr) return OsError::bad_handle;
    for (const auto& [name, file] : world_.files) {
        if (!name.starts_with(*dir)) continue;
        std::string_view leaf = std::string_view(name).substr(dir->size());
        if (!leaf.empty() && leaf.find_first_of("\\/") == std::string_view::npos) {
            visitor.entry(leaf);
        }
    }
    return OsError::none;
}

std::size_t MemoryHost::folder_path(FolderHandle folder, std::span<char> into) {
    const std::string* dir = folder_of(folder);
    if (dir == nullptr || dir->size() > into.size()) return 0;
    std::memcpy(into.data(), dir->data(), dir->size());
    return dir->size();
}

OsError MemoryHost::set_note(FileHandle file, std::string_view name, std::span<const char> value) {
    Open* o = find(file);
    if (o == nullptr) return OsError::bad_handle;
    world_.files[o->name].notes[std::string(name)].assign(value.data(), value.size());
    return OsError::none;
}

IoResult MemoryHost::read_note(FileHandle file, std::string_view name, std::span<char> into) {
    Open* o = find(file);
    if (o == nullptr) return {0, OsError::bad_handle};
    const auto& notes = world_.files[o->name].notes;
    auto it = notes.find(std::string(name));
    if (it == notes.end()) return {0, OsError::not_found};
    if (it->second.size() > into.size()) return {0, OsError::invalid};
    std::memcpy(into.data(), it->second.data(), it->second.size());
    return {it->second.size(), OsError::none};
}

void MemoryHost::end_by_termination() {
    throw ProcessEnded{130};
}

void MemoryHost::exit_process(int status) {
    throw ProcessEnded{status};
}

// --- Failing one call ----------------------------------------------------------------------------

bool FakePlatform::fails(const char* call) {
    ++calls;
    if (calls != fail_at) return false;
    failed = true;
    failed_call = call;
    return true;
}

IoResult FakePlatform::read_console(std::span<char> into) {
    if (fails("read_console")) return {0, fail_error};
    return ForwardingPlatform::read_console(into);
}

IoResult FakePlatform::write_stream(platform::StdStream stream, std::span<const char> bytes) {
    if (fails(stream == platform::StdStream::error ? "write_stream error"
                                                   : "write_stream output")) {
        return {0, fail_error};
    }
    return ForwardingPlatform::write_stream(stream, bytes);
}

EntryState FakePlatform::query_entry_following_links(const HostName& name) {
    if (fails("query_entry_following_links")) return EntryState::denied;
    return ForwardingPlatform::query_entry_following_links(name);
}

EntryState FakePlatform::query_entry_itself(const HostName& name) {
    if (fails("query_entry_itself")) return EntryState::denied;
    return ForwardingPlatform::query_entry_itself(name);
}

OpenResult FakePlatform::open_file(const HostName& name, Access access) {
    if (fails("open_file")) return {{}, fail_error};
    return ForwardingPlatform::open_file(name, access);
}

OpenResult FakePlatform::create_file(const HostName& name, platform::Exposure exposure) {
    if (fails("create_file")) return {{}, fail_error};
    return ForwardingPlatform::create_file(name, exposure);
}

OsError FakePlatform::delete_file(const HostName& name) {
    if (fails("delete_file")) return fail_error;
    return ForwardingPlatform::delete_file(name);
}

IoResult FakePlatform::read_file(FileHandle file, std::span<char> into) {
    if (fails("read_file")) return {0, fail_error};
    return ForwardingPlatform::read_file(file, into);
}

IoResult FakePlatform::write_file(FileHandle file, std::span<const char> bytes) {
    if (fails("write_file")) return {0, fail_error};
    return ForwardingPlatform::write_file(file, bytes);
}

OsError FakePlatform::seek_file(FileHandle file, std::int64_t offset) {
    if (fails("seek_file")) return fail_error;
    return ForwardingPlatform::seek_file(file, offset);
}

OsError FakePlatform::truncate_file(FileHandle file) {
    if (fails("truncate_file")) return fail_error;
    return ForwardingPlatform::truncate_file(file);
}

OsError FakePlatform::sync_file(FileHandle file) {
    if (fails("sync_file")) return fail_error;
    return ForwardingPlatform::sync_file(file);
}

InfoResult FakePlatform::query_file(FileHandle file) {
    if (fails("query_file")) return {{}, fail_error};
    return ForwardingPlatform::query_file(file);
}

OsError FakePlatform::copy_attributes(FileHandle from, FileHandle to) {
    if (fails("copy_attributes")) return fail_error;
    return ForwardingPlatform::copy_attributes(from, to);
}

OsError FakePlatform::close_file(FileHandle file) {
    // As on POSIX, the handle is gone even when the close reports a failure.
    bool fail = fails("close_file");
    OsError e = ForwardingPlatform::close_file(file);
    return fail && e == OsError::none ? fail_error : e;
}

FolderResult FakePlatform::open_folder_of(const HostName& name, HostName& leaf) {
    if (fails("open_folder_of")) return {{}, fail_error};
    return ForwardingPlatform::open_folder_of(name, leaf);
}

InfoResult FakePlatform::query_folder(FolderHandle folder) {
    if (fails("query_folder")) return {{}, fail_error};
    return ForwardingPlatform::query_folder(folder);
}

OpenResult FakePlatform::create_in(FolderHandle folder, const HostName& leaf,
                                   platform::Exposure exposure) {
    if (fails("create_in")) return {{}, fail_error};
    return ForwardingPlatform::create_in(folder, leaf, exposure);
}

OsError FakePlatform::rename_in(FolderHandle folder, const HostName& from, const HostName& to) {
    if (fails("rename_in")) return fail_error;
    return ForwardingPlatform::rename_in(folder, from, to);
}

OsError FakePlatform::exchange_in(FolderHandle folder, const HostName& a, const HostName& b) {
    if (fails("exchange_in")) return fail_error;
    return ForwardingPlatform::exchange_in(folder, a, b);
}

OsError FakePlatform::delete_in(FolderHandle folder, const HostName& leaf) {
    if (fails("delete_in")) return fail_error;
    return ForwardingPlatform::delete_in(folder, leaf);
}

OsError FakePlatform::sync_folder(FolderHandle folder) {
    if (fails("sync_folder")) return fail_error;
    return ForwardingPlatform::sync_folder(folder);
}

OsError FakePlatform::close_folder(FolderHandle folder) {
    bool fail = fails("close_folder");
    OsError e = ForwardingPlatform::close_folder(folder);
    return fail && e == OsError::none ? fail_error : e;
}

OpenResult FakePlatform::open_in(FolderHandle folder, const HostName& leaf, Access access) {
    if (fails("open_in")) return {{}, fail_error};
    return ForwardingPlatform::open_in(folder, leaf, access);
}

InfoResult FakePlatform::query_in(FolderHandle folder, const HostName& leaf) {
    if (fails("query_in")) return {{}, fail_error};
    return ForwardingPlatform::query_in(folder, leaf);
}

OsError FakePlatform::lock_file(FileHandle file) {
    if (fails("lock_file")) return fail_error;
    return ForwardingPlatform::lock_file(file);
}

OsError FakePlatform::take_lease(FileHandle file) {
    if (fails("take_lease")) return fail_error;
    return ForwardingPlatform::take_lease(file);
}

// A failed check is a lease broken.
bool FakePlatform::lease_held(FileHandle file) {
    if (fails("lease_held")) return false;
    return ForwardingPlatform::lease_held(file);
}

OsError FakePlatform::keep_lease(FileHandle file) {
    if (fails("keep_lease")) return fail_error;
    return ForwardingPlatform::keep_lease(file);
}

OsError FakePlatform::release_lease(FileHandle file) {
    if (fails("release_lease")) return fail_error;
    return ForwardingPlatform::release_lease(file);
}

}  // namespace kavro::fuzzing

namespace kavro::fuzzing {

FolderResult FakePlatform::open_current_folder() {
    if (fails("open_current_folder")) return {{}, fail_error};
    return ForwardingPlatform::open_current_folder();
}

platform::EntryState FakePlatform::query_entry_in(FolderHandle folder, const HostName& leaf) {
    if (fails("query_entry_in")) return platform::EntryState::denied;
    return ForwardingPlatform::query_entry_in(folder, leaf);
}

OsError FakePlatform::list_folder(FolderHandle folder, platform::FolderVisitor& visitor) {
    if (fails("list_folder")) return fail_error;
    return ForwardingPlatform::list_folder(folder, visitor);
}

OsError FakePlatform::set_note(FileHandle file, std::string_view name,
                               std::span<const char> value) {
    if (fails("set_note")) return fail_error;
    return ForwardingPlatform::set_note(file, name, value);
}

IoResult FakePlatform::read_note(FileHandle file, std::string_view name, std::span<char> into) {
    if (fails("read_note")) return {0, fail_error};
    return ForwardingPlatform::read_note(file, name, into);
}

}  // namespace kavro::fuzzing
