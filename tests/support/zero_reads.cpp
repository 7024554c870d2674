// Preloaded into a run (test only): reads of one kind of file give back zeros from a chosen
// offset on, as some file systems do for a file read back through the descriptor that wrote it
// (FAT through FUSE, at its first cluster's end). The file is found by the descriptor's
// /proc/self/fd link.
//   KAVRO_ZERO_READS_OF    the start of the file's name (its leaf), "ZZ" for a scratch file
//   KAVRO_ZERO_READS_FROM  the first offset read back as zero (default 4096)
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "descriptor_path.h"

namespace {

using ReadCall = ssize_t (*)(int, void*, size_t);

ReadCall next_read() {
    static ReadCall next = reinterpret_cast<ReadCall>(::dlsym(RTLD_NEXT, "read"));
    return next;
}

bool is_target(int fd, const char* prefix) {
    char path[4096];
    if (!kavro::testing::descriptor_path(fd, path, sizeof path)) return false;
    const char* leaf = std::strrchr(path, '/');
    leaf = leaf == nullptr ? path : leaf + 1;
    return std::strncmp(leaf, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* into, size_t count) {
    const char* prefix = std::getenv("KAVRO_ZERO_READS_OF");
    if (prefix == nullptr || *prefix == '\0' || !is_target(fd, prefix)) {
        return next_read()(fd, into, count);
    }
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t got = next_read()(fd, into, count);
    const char* from_text = std::getenv("KAVRO_ZERO_READS_FROM");
    const off_t from = from_text != nullptr ? std::strtol(from_text, nullptr, 10) : 4096;
    if (got > 0 && at >= 0 && at + got > from) {
        const off_t start = at > from ? at : from;
        std::memset(static_cast<char*>(into) + (start - at), 0,
                    static_cast<std::size_t>(at + got - start));
    }
    return got;
}
