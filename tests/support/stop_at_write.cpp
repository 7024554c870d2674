// Preloaded into a run (test only): the process stops itself with SIGSTOP just before the Nth
// write() to one file, found by the descriptor's /proc/self/fd link, and makes the write once
// continued. A test can then signal or kill the run at that exact point.
//   KAVRO_STOP_WRITE_TO      the file's path as the link shows it (absolute, no symbolic links)
//   KAVRO_STOP_WRITE_AT      which write to that file (from 1; default 1)
//   KAVRO_STOP_WRITE_SIGNAL  the signal it sends itself there instead, by number (SIGTSTP, say:
//                            a stop the process may hold back)
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "descriptor_path.h"

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

WriteCall next_write() {
    static WriteCall next = reinterpret_cast<WriteCall>(::dlsym(RTLD_NEXT, "write"));
    return next;
}

unsigned long writes_seen = 0;
bool stopped = false;

bool is_target(int fd, const char* target) {
    char path[4096];
    return kavro::testing::descriptor_path(fd, path, sizeof path) && std::strcmp(path, target) == 0;
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    const char* target = std::getenv("KAVRO_STOP_WRITE_TO");
    if (!stopped && target != nullptr && *target != '\0' && is_target(fd, target)) {
        const char* at = std::getenv("KAVRO_STOP_WRITE_AT");
        unsigned long chosen = at != nullptr ? std::strtoul(at, nullptr, 10) : 1;
        if (++writes_seen == (chosen == 0 ? 1 : chosen)) {
            stopped = true;
            const char* sent = std::getenv("KAVRO_STOP_WRITE_SIGNAL");
            ::raise(sent != nullptr && *sent != '\0' ? std::atoi(sent) : SIGSTOP);
        }
    }
    return next_write()(fd, bytes, count);
}
