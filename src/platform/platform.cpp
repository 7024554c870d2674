#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace kavro::platform {
namespace {
Platform* installed = nullptr;
}  // namespace

bool HostName::assign(std::span<const char> bytes) {
    if (bytes.size() > Capacity) {
        size_ = 0;
        usable_ = false;
        return false;
    }
    std::memcpy(bytes_.data(), bytes.data(), bytes.size());
    std::memset(bytes_.data() + bytes.size(), 0, 4);
    size_ = bytes.size();
    usable_ = true;
    return true;
}

std::string_view trim_blanks(std::string_view name) {
    while (!name.empty() && name.front() == ' ')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return name;
}

// Hosts that lack what kavro-nightly needs, such as a test's in-memory one.
HostName Platform::path_name(std::string_view) {
    return {};
}
InfoResult Platform::query_path(const HostName&) {
    return {{}, OsError::unsupported};
}
FolderResult Platform::open_folder(const HostName&, bool) {
    return {{}, OsError::unsupported};
}
FolderResult Platform::open_folder_in(FolderHandle, const HostName&) {
    return {{}, OsError::unsupported};
}
OsError Platform::make_folder_in(FolderHandle, const HostName&) {
    return OsError::unsupported;
}
OpenResult Platform::open_to_append(FolderHandle, const HostName&, bool) {
    return {{}, OsError::unsupported};
}
OsError Platform::rename_new_in(FolderHandle, const HostName&, const HostName&) {
    return OsError::unsupported;
}
OsError Platform::enter_folder(FolderHandle) {
    return OsError::unsupported;
}
std::size_t Platform::folder_path(FolderHandle, std::span<char>) {
    return 0;
}
bool Platform::writable_by_others(FileHandle) {
    return false;
}
bool Platform::folder_writable_by_others(FolderHandle) {
    return false;
}
OsError Platform::share_lock_file(FileHandle) {
    return OsError::unsupported;
}
TerminationRequest Platform::termination_request() {
    return {};
}
WallClock Platform::wall_clock() {
    return {};
}
std::uint64_t Platform::running_account() {
    return NoOwner;
}
AccountResult Platform::find_account(std::uint32_t) {
    return {{}, OsError::unsupported};
}
OsError Platform::become_account(const Account&) {
    return OsError::unsupported;
}

Platform& os() {
    return installed != nullptr ? *installed : host_platform();
}

void install(Platform& replacement) {
    installed = &replacement;
}

void end_process(int status) {
    os().exit_process(status);
    std::_Exit(status);  // a replacement platform that returned has no say in the matter
}

}  // namespace kavro::platform
