// Preloaded into a run (test only): the process sends itself a signal right after its Nth call
// of the C library's file calls (open, read, write, seek, close, stat, lock, lease, sync, rename,
// delete, cut) and of its readings of the calendar (gmtime_r, localtime_r), as the call returns
// to the program, so that a sweep over N puts a real signal at every seam between two such calls
// of a whole run: a run that reads the clock between two file calls is signalled there too.
//   KAVRO_SIGNAL_AFTER   N, from 1 (unset or 0: no signal)
//   KAVRO_SIGNAL_NUMBER  the signal (default SIGTERM)
//   KAVRO_SIGNAL_COUNT   a file that gets the number of calls counted, at the process's end
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

unsigned long calls = 0;

unsigned long chosen() {
    static unsigned long n = [] {
        const char* at = std::getenv("KAVRO_SIGNAL_AFTER");
        return at != nullptr ? std::strtoul(at, nullptr, 10) : 0UL;
    }();
    return n;
}

void counted() {
    if (++calls != chosen()) return;
    const char* number = std::getenv("KAVRO_SIGNAL_NUMBER");
    ::raise(number != nullptr && *number != '\0' ? std::atoi(number) : SIGTERM);
}

template <class Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

struct CountAtExit {
    ~CountAtExit() {
        const char* to = std::getenv("KAVRO_SIGNAL_COUNT");
        if (to == nullptr || *to == '\0') return;
        if (std::FILE* f = std::fopen(to, "w")) {
            std::fprintf(f, "%lu\n", calls);
            std::fclose(f);
        }
    }
} count_at_exit;

}  // namespace

#define KAVRO_AFTER(result) \
    do {                    \
        int saved = errno;  \
        counted();          \
        errno = saved;      \
        return result;      \
    } while (0)

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, unsigned));
    va_end(ap);
    static auto real = next<int (*)(const char*, int, ...)>("open");
    int r = real(path, flags, mode);
    KAVRO_AFTER(r);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = static_cast<mode_t>(va_arg(ap, unsigned));
    va_end(ap);
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    int r = real(dir, path, flags, mode);
    KAVRO_AFTER(r);
}

// What the checked builds call for an open that makes nothing.
int __open_2(const char* path, int flags) {
    static auto real = next<int (*)(const char*, int)>("__open_2");
    int r = real(path, flags);
    KAVRO_AFTER(r);
}

int __openat_2(int dir, const char* path, int flags) {
    static auto real = next<int (*)(int, const char*, int)>("__openat_2");
    int r = real(dir, path, flags);
    KAVRO_AFTER(r);
}

ssize_t read(int fd, void* into, size_t n) {
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    ssize_t r = real(fd, into, n);
    KAVRO_AFTER(r);
}

ssize_t write(int fd, const void* from, size_t n) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    ssize_t r = real(fd, from, n);
    KAVRO_AFTER(r);
}

off_t lseek(int fd, off_t offset, int whence) {
    static auto real = next<off_t (*)(int, off_t, int)>("lseek");
    off_t r = real(fd, offset, whence);
    KAVRO_AFTER(r);
}

int close(int fd) {
    static auto real = next<int (*)(int)>("close");
    int r = real(fd);
    KAVRO_AFTER(r);
}

int unlink(const char* path) {
    static auto real = next<int (*)(const char*)>("unlink");
    int r = real(path);
    KAVRO_AFTER(r);
}

int unlinkat(int dir, const char* path, int flags) {
    static auto real = next<int (*)(int, const char*, int)>("unlinkat");
    int r = real(dir, path, flags);
    KAVRO_AFTER(r);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    int r = real(from_dir, from, to_dir, to);
    KAVRO_AFTER(r);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    int r = real(from_dir, from, to_dir, to, flags);
    KAVRO_AFTER(r);
}

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    int r = real(fd);
    KAVRO_AFTER(r);
}

int ftruncate(int fd, off_t size) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    int r = real(fd, size);
    KAVRO_AFTER(r);
}

int flock(int fd, int operation) {
    static auto real = next<int (*)(int, int)>("flock");
    int r = real(fd, operation);
    KAVRO_AFTER(r);
}

int fcntl(int fd, int command, ...) {
    va_list ap;
    va_start(ap, command);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    static auto real = next<int (*)(int, int, ...)>("fcntl");
    int r = real(fd, command, arg);
    KAVRO_AFTER(r);
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
    static auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    int r = real(dir, path, st, flags);
    KAVRO_AFTER(r);
}

int fstat(int fd, struct stat* st) {
    static auto real = next<int (*)(int, struct stat*)>("fstat");
    int r = real(fd, st);
    KAVRO_AFTER(r);
}

int stat(const char* path, struct stat* st) {
    static auto real = next<int (*)(const char*, struct stat*)>("stat");
    int r = real(path, st);
    KAVRO_AFTER(r);
}

int lstat(const char* path, struct stat* st) {
    static auto real = next<int (*)(const char*, struct stat*)>("lstat");
    int r = real(path, st);
    KAVRO_AFTER(r);
}

struct tm* gmtime_r(const time_t* when, struct tm* parts) {
    static auto real = next<struct tm* (*)(const time_t*, struct tm*)>("gmtime_r");
    struct tm* r = real(when, parts);
    KAVRO_AFTER(r);
}

struct tm* localtime_r(const time_t* when, struct tm* parts) {
    static auto real = next<struct tm* (*)(const time_t*, struct tm*)>("localtime_r");
    struct tm* r = real(when, parts);
    KAVRO_AFTER(r);
}
}
