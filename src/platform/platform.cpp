/*
 * Keeps the process-wide choice of platform, the host's own until another is installed, and the
 * name helpers that ask nothing of the host.
 */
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
    // Overwrites what a longer earlier name left here; the array's four spare bytes leave room
    // even for a name of exactly 8192.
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

Platform& installed_host() {
    return installed != nullptr ? *installed : host_platform();
}

void install(Platform& replacement) {
    // Only the address is kept, so the replacement must outlive its use through `installed_host`.
    installed = &replacement;
}

void end_process(int status) {
    installed_host().exit_process(status);
    std::_Exit(status);  // a replacement platform that returned has no say in the matter
}

}  // namespace kavro::platform
