// kavro-hold-file.exe PATH SHARING: a Windows program that holds a file open for reading and
// writing, as a board does, until its standard input ends. SHARING is what it lets others do
// meanwhile: "none", "rw" (read and write) or "rwd" (and delete). It writes "held" once the
// file is open; it fails with status 2, writing the Windows error code, when the open is
// refused. Built with mingw-w64 for the Windows tests; not part of the utility.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: kavro-hold-file PATH none|rw|rwd\n", stderr);
        return 2;
    }
    DWORD share = 0;
    if (std::strcmp(argv[2], "rw") == 0) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (std::strcmp(argv[2], "rwd") == 0) {
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    }
    HANDLE h = ::CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "open refused: error %lu\n", ::GetLastError());
        return 2;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
    }
    ::CloseHandle(h);
    return 0;
}
