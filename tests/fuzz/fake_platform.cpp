#include "fake_platform.h"

#include <algorithm>
#include <cstring>

namespace kavro::fuzzing {

using platform::Access;
using platform::EntryState;
using platform::IoResult;
using platform::OpenResult;
using platform::OsError;

std::string host_name(std::string_view name) {
    while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return std::string(name);
}

std::string beside(std::string_view name, std::string_view leaf) {
    std::string host = host_name(name);
    std::size_t cut = host.find_last_of("\\/");
    std::string dir = cut == std::string::npos ? std::string() : host.substr(0, cut + 1);
    return dir + std::string(leaf);
}

bool FakePlatform::fails(const char* call) {
    ++calls;
    if (calls != fail_at) return false;
    failed = true;
    failed_call = call;
    return true;
}

FakePlatform::Open* FakePlatform::find(FileHandle file) {
    auto it = open_.find(file.value);
    return it == open_.end() ? nullptr : &it->second;
}

bool FakePlatform::is_terminal(platform::StdStream stream) {
    return stream == platform::StdStream::input    ? input_terminal
           : stream == platform::StdStream::output ? output_terminal
                                                   : false;
}

IoResult FakePlatform::read_console(std::span<char> into) {
    if (fails("read_console")) return {0, fail_error};
    std::size_t n = 0;
    while (n < into.size() && input_next_ < input.size()) {
        char c = input[input_next_++];
        into[n++] = c;
        // A line at a time, as a terminal or the host's redirected reading gives it.
        if (c == '\n') break;
    }
    return {n, OsError::none};
}

IoResult FakePlatform::write_stream(platform::StdStream stream, std::span<const char> bytes) {
    if (fails(stream == platform::StdStream::error ? "write_stream error"
                                                   : "write_stream output")) {
        return {0, fail_error};
    }
    (stream == platform::StdStream::error ? err : out).append(bytes.data(), bytes.size());
    return {bytes.size(), OsError::none};
}

EntryState FakePlatform::query_entry(std::string_view name) {
    if (fails("query_entry")) return EntryState::denied;
    return files.count(host_name(name)) != 0 ? EntryState::present : EntryState::absent;
}

OpenResult FakePlatform::open_as(const std::string& name, Access access) {
    int h = next_handle_++;
    open_[h] = Open{name, 0, access};
    return {{h}, OsError::none};
}

OpenResult FakePlatform::open_file(std::string_view name, Access access) {
    if (fails("open_file")) return {{}, fail_error};
    std::string host = host_name(name);
    if (files.count(host) == 0) return {{}, OsError::not_found};
    return open_as(host, access);
}

OpenResult FakePlatform::create_file(std::string_view name, platform::Exposure /*exposure*/) {
    if (fails("create_file")) return {{}, fail_error};
    std::string host = host_name(name);
    if (files.count(host) != 0) return {{}, OsError::exists};
    files[host] = {};
    return open_as(host, Access::read_write);
}

IoResult FakePlatform::read_file(FileHandle file, std::span<char> into) {
    if (fails("read_file")) return {0, fail_error};
    Open* o = find(file);
    if (o == nullptr || o->access == Access::write_only) return {0, OsError::bad_handle};
    auto f = files.find(o->name);
    if (f == files.end()) return {0, OsError::io};
    const std::string& bytes = f->second.bytes;
    std::size_t n =
        o->position < bytes.size() ? std::min(into.size(), bytes.size() - o->position) : 0;
    std::memcpy(into.data(), bytes.data() + o->position, n);
    o->position += n;
    return {n, OsError::none};
}

IoResult FakePlatform::write_file(FileHandle file, std::span<const char> bytes) {
    if (fails("write_file")) return {0, fail_error};
    Open* o = find(file);
    if (o == nullptr || o->access == Access::read_only) return {0, OsError::bad_handle};
    auto f = files.find(o->name);
    if (f == files.end()) return {0, OsError::io};
    std::string& content = f->second.bytes;
    if (content.size() < o->position) content.resize(o->position, '\0');
    content.replace(o->position, std::min(bytes.size(), content.size() - o->position), bytes.data(),
                    bytes.size());
    o->position += bytes.size();
    return {bytes.size(), OsError::none};
}

OsError FakePlatform::seek_file(FileHandle file, std::int64_t offset) {
    if (fails("seek_file")) return fail_error;
    Open* o = find(file);
    if (o == nullptr) return OsError::bad_handle;
    if (offset < 0) return OsError::invalid;
    o->position = static_cast<std::size_t>(offset);
    return OsError::none;
}

OsError FakePlatform::truncate_file(FileHandle file) {
    if (fails("truncate_file")) return fail_error;
    Open* o = find(file);
    if (o == nullptr) return OsError::bad_handle;
    if (o->access == Access::read_only) return OsError::access_denied;
    files[o->name].bytes.resize(o->position, '\0');
    return OsError::none;
}

OsError FakePlatform::sync_file(FileHandle file) {
    if (fails("sync_file")) return fail_error;
    return find(file) == nullptr ? OsError::bad_handle : OsError::none;
}

OsError FakePlatform::close_file(FileHandle file) {
    // As on POSIX, the handle is gone even when the close reports a failure.
    bool fail = fails("close_file");
    if (open_.erase(file.value) == 0) return OsError::bad_handle;
    return fail ? fail_error : OsError::none;
}

OsError FakePlatform::delete_file(std::string_view name) {
    if (fails("delete_file")) return fail_error;
    return files.erase(host_name(name)) != 0 ? OsError::none : OsError::not_found;
}

bool FakePlatform::is_replaceable(FileHandle file) {
    if (fails("is_replaceable")) return false;
    return replaceable && find(file) != nullptr;
}

OpenResult FakePlatform::create_beside(std::string_view name, std::string_view leaf) {
    if (fails("create_beside")) return {{}, fail_error};
    std::string host = beside(name, leaf);
    if (files.count(host) != 0) return {{}, OsError::exists};
    files[host] = {};
    return open_as(host, Access::read_write);
}

OsError FakePlatform::copy_attributes(FileHandle from, FileHandle to) {
    if (fails("copy_attributes")) return fail_error;
    return find(from) != nullptr && find(to) != nullptr ? OsError::none : OsError::bad_handle;
}

OsError FakePlatform::replace_with_beside(std::string_view name, std::string_view leaf) {
    if (fails("replace_with_beside")) return fail_error;
    auto source = files.find(beside(name, leaf));
    if (source == files.end()) return OsError::not_found;
    std::string bytes = std::move(source->second.bytes);
    files.erase(source);
    files[host_name(name)].bytes = std::move(bytes);
    return OsError::none;
}

OsError FakePlatform::delete_beside(std::string_view name, std::string_view leaf) {
    if (fails("delete_beside")) return fail_error;
    return files.erase(beside(name, leaf)) != 0 ? OsError::none : OsError::not_found;
}

void FakePlatform::exit_process(int status) {
    throw ProcessEnded{status};
}

}  // namespace kavro::fuzzing
