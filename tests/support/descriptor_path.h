// For the preloaded libraries: the path a descriptor's /proc/self/fd link shows.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace kavro::testing {

// False where the link cannot be read; else `path` holds it, NUL-terminated.
inline bool descriptor_path(int fd, char* path, std::size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, size - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return true;
}

}  // namespace kavro::testing
