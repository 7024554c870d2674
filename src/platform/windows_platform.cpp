// The Windows host. Names mean what they mean to Windows: drive letters, `\` and `/` as
// separators, letter case ignored by the file system itself; a name is taken in the console's
// code page, the one the operator typed it in. Handles are Windows HANDLEs, carried as they are.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/platform.h"

namespace kavro::platform {
namespace {

OsError from_error(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return OsError::access_denied;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return OsError::busy;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return OsError::not_found;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return OsError::exists;
        case ERROR_TOO_MANY_OPEN_FILES:
            return OsError::too_many_open;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BAD_PATHNAME:
            return OsError::invalid;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return OsError::no_memory;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return OsError::no_space;
        case ERROR_INVALID_HANDLE:
            return OsError::bad_handle;
        default:
            return OsError::io;
    }
}

OsError last_error() {
    return from_error(::GetLastError());
}

// Room for any name the run makes (32 characters and a leaf) and for the real path of the
// user file, which may pass the classic limit of 260.
constexpr DWORD WideNameSize = 4096;

// A Windows name being built or read.
class WideName {
  public:
    WideName() = default;
    // The run's name in the console's code page, the one the operator typed it in; false when
    // it cannot be a Windows name (empty, a NUL in it, too long, not in the code page).
    bool convert(std::string_view run_name) {
        size_ = 0;
        // A NUL would cut the name short and so name another file: such a name names nothing.
        if (run_name.empty() || run_name.find('\0') != std::string_view::npos) return false;
        if (run_name.size() >= WideNameSize) return false;
        UINT page = ::GetConsoleCP();
        if (page == 0) page = CP_OEMCP;
        int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, run_name.data(),
                                      static_cast<int>(run_name.size()), text_, WideNameSize - 1);
        if (n <= 0) return false;
        set_size(static_cast<std::size_t>(n));
        return true;
    }
    // The name a HostName carries; false for an unusable one.
    bool load(const HostName& name) {
        size_ = 0;
        std::span<const char> bytes = name.bytes();
        if (!name.usable() || bytes.empty() || bytes.size() / sizeof(wchar_t) >= WideNameSize) {
            return false;
        }
        std::memcpy(text_, bytes.data(), bytes.size());
        set_size(bytes.size() / sizeof(wchar_t));
        return true;
    }
    [[nodiscard]] HostName host_name() const {
        HostName name;
        if (size_ > 0) {
            name.assign(std::span<const char>(reinterpret_cast<const char*>(text_),
                                              size_ * sizeof(wchar_t)));
        }
        return name;
    }
    [[nodiscard]] const wchar_t* c_str() const { return text_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    wchar_t* buffer() { return text_; }
    void set_size(std::size_t n) {
        size_ = n;
        text_[n] = L'\0';
    }
    // Where the last part of the name starts: after its last separator, 0 when it has none.
    [[nodiscard]] std::size_t last_part() const {
        for (std::size_t i = size_; i > 0; --i) {
            if (text_[i - 1] == L'\\' || text_[i - 1] == L'/') return i;
        }
        return 0;
    }
    bool append(const wchar_t* text, std::size_t n) {
        if (size_ + n >= WideNameSize) return false;
        std::memcpy(text_ + size_, text, n * sizeof(wchar_t));
        set_size(size_ + n);
        return true;
    }

  private:
    wchar_t text_[WideNameSize] = {};
    std::size_t size_ = 0;
};

// The file behind a name, links followed, as a full path; the plain full path when the file
// cannot be opened to ask.
bool real_path(const WideName& name, WideName& real) {
    HANDLE h =
        ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD n = ::GetFinalPathNameByHandleW(h, real.buffer(), WideNameSize - 1,
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        ::CloseHandle(h);
        if (n > 0 && n < WideNameSize - 1) {
            real.set_size(n);
            return true;
        }
    }
    DWORD n = ::GetFullPathNameW(name.c_str(), WideNameSize - 1, real.buffer(), nullptr);
    if (n == 0 || n >= WideNameSize - 1) return false;
    real.set_size(n);
    return true;
}

// Whether a program holds the file open so that it cannot be deleted.
bool target_in_use(const WideName& path) {
    HANDLE h =
        ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

HANDLE handle_of(FileHandle file) {
    return reinterpret_cast<HANDLE>(file.host());
}
HANDLE handle_of(FolderHandle folder) {
    return reinterpret_cast<HANDLE>(folder.host());
}

// `leaf` in the folder held open: the folder's own path and the leaf.
bool path_in(FolderHandle folder, const HostName& leaf, WideName& path) {
    WideName part;
    if (!part.load(leaf)) return false;
    DWORD n = ::GetFinalPathNameByHandleW(handle_of(folder), path.buffer(), WideNameSize - 1,
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= WideNameSize - 1) return false;
    path.set_size(n);
    if (path.last_part() != path.size() && !path.append(L"\\", 1)) return false;
    return path.append(part.c_str(), part.size());
}

std::int64_t ticks(const LARGE_INTEGER& t) {
    return t.QuadPart * 100;  // in 100-nanosecond units
}

InfoResult info_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return {{}, last_error()};
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        return {{}, last_error()};
    }
    InfoResult r;
    constexpr DWORD not_plain = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        r.info.kind = FileKind::folder;
    } else if ((info.dwFileAttributes & not_plain) == 0 && ::GetFileType(h) == FILE_TYPE_DISK) {
        r.info.kind = FileKind::regular;
    }
    r.info.links = info.nNumberOfLinks;
    r.info.is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    r.info.attribute_bits = info.dwFileAttributes;
    r.info.identity.device = info.dwVolumeSerialNumber;
    r.info.identity.number =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    r.info.identity.size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    r.info.identity.modified_ns = ticks(basic.LastWriteTime);
    r.info.identity.changed_ns = ticks(basic.ChangeTime);
    return r;
}

// A descriptor that lets only the running user at the file; none when it cannot be made.
class OwnerOnly {
  public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        bool got = ::GetTokenInformation(token, TokenUser, user_, sizeof user_, &size) != 0;
        ::CloseHandle(token);
        if (!got) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
        auto* acl = reinterpret_cast<PACL>(acl_);
        if (!::InitializeAcl(acl, sizeof acl_, ACL_REVISION) ||
            !::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
            !::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            return;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        ready_ = true;
    }
    SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

  private:
    alignas(8) unsigned char user_[256] = {};
    alignas(8) unsigned char acl_[256] = {};
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
};

OsError result_of(BOOL done) {
    return done ? OsError::none : last_error();
}

// --- Termination requests. The console's control handler runs on a thread of its own: it
// waits for a span held by the run (the replace), stops the run's thread where it is, cleans
// up and ends the process.

#ifndef STATUS_CONTROL_C_EXIT
#define STATUS_CONTROL_C_EXIT 0xC000013AL
#endif

void (*termination_handler)(const TerminationRequest&) = nullptr;
HANDLE run_thread = nullptr;
SRWLOCK hold_lock = SRWLOCK_INIT;  // held by the run's thread while delivery is blocked
HANDLE control_seen = nullptr;     // set once a request has come

TerminationRequest request_of(DWORD type) {
    constexpr int Status = static_cast<int>(STATUS_CONTROL_C_EXIT);
    switch (type) {
        case CTRL_C_EVENT:
            return {"CTRL_C_EVENT", Status, static_cast<int>(type)};
        case CTRL_BREAK_EVENT:
            return {"CTRL_BREAK_EVENT", Status, static_cast<int>(type)};
        case CTRL_CLOSE_EVENT:
            return {"CTRL_CLOSE_EVENT", Status, static_cast<int>(type)};
        default:
            return {};
    }
}

BOOL WINAPI on_control(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (control_seen != nullptr) ::SetEvent(control_seen);
    ::AcquireSRWLockExclusive(&hold_lock);  // kept until the end, unless this one is let go
    if (run_thread != nullptr) ::SuspendThread(run_thread);
    if (termination_handler == nullptr) ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    termination_handler(request_of(type));
    // Let go: the run goes on where it was.
    if (run_thread != nullptr) ::ResumeThread(run_thread);
    ::ReleaseSRWLockExclusive(&hold_lock);
    return TRUE;
}

// A held folder's path without the \\?\ that the host puts before it, for the names the run
// makes from it.
bool plain_path_of(HANDLE folder, WideName& path) {
    DWORD n = ::GetFinalPathNameByHandleW(folder, path.buffer(), WideNameSize - 1,
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= WideNameSize - 1) return false;
    path.set_size(n);
    const wchar_t* text = path.c_str();
    if (n > 6 && text[0] == L'\\' && text[1] == L'\\' && text[2] == L'?' && text[3] == L'\\' &&
        text[5] == L':') {
        std::memmove(path.buffer(), text + 4, (n - 4) * sizeof(wchar_t));
        path.set_size(n - 4);
    }
    return true;
}

// A folder, opened to be held; a reparse point in its place refused unless followed.
FolderResult open_folder_at(const WideName& path, bool follow_link) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {{}, last_error()};
    BY_HANDLE_FILE_INFORMATION info{};
    OsError refused = OsError::none;
    if (!::GetFileInformationByHandle(h, &info)) {
        refused = last_error();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        refused = OsError::not_found;  // as a path part that is no folder
    } else if (!follow_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refused = OsError::invalid;
    }
    if (refused != OsError::none) {
        ::CloseHandle(h);
        return {{}, refused};
    }
    return {FolderHandle::from_host(reinterpret_cast<std::intptr_t>(h)), OsError::none};
}

CivilTime civil(const SYSTEMTIME& t) {
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

std::int64_t minutes_of(const SYSTEMTIME& t) {
    FILETIME f{};
    ::SystemTimeToFileTime(&t, &f);
    ULARGE_INTEGER u{};
    u.LowPart = f.dwLowDateTime;
    u.HighPart = f.dwHighDateTime;
    return static_cast<std::int64_t>(u.QuadPart / 600000000ull);
}

class WindowsPlatform final : public Platform {
  public:
    // A missing standard handle stays missing: no file the run opens can take its place.
    bool stream_closed(StdStream) override { return false; }
    void stand_in_for_stream(StdStream) override {}

    bool is_terminal(StdStream stream) override { return is_console(std_handle(stream)); }

    // At a console one read returns one typed line with its CR LF.
    IoResult read_console(std::span<char> into) override {
        HANDLE in = std_handle(StdStream::input);
        if (in == nullptr || in == INVALID_HANDLE_VALUE) return {0, OsError::bad_handle};
        for (;;) {
            DWORD got = 0;
            ::SetLastError(ERROR_SUCCESS);
            if (!::ReadFile(in, into.data(), clamped(into.size()), &got, nullptr)) {
                // A pipe whose writer has gone is at its end, not failing.
                DWORD e = ::GetLastError();
                if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return {0, OsError::none};
                if (e != ERROR_OPERATION_ABORTED || !is_console(in)) return {0, from_error(e)};
            } else if (got > 0 || ::GetLastError() != ERROR_OPERATION_ABORTED) {
                return {got, OsError::none};
            }
            // Ctrl+C cut the console read short: no end of input. The control handler ends the
            // process; should it never come, the read is made again.
            if (control_seen != nullptr &&
                ::WaitForSingleObject(control_seen, 2000) == WAIT_OBJECT_0) {
                ::Sleep(INFINITE);
            }
        }
    }

    IoResult write_stream(StdStream stream, std::span<const char> bytes) override {
        return write_some(std_handle(stream), bytes);
    }

    // The file system ignores letter case and knows short names itself.
    NameLookup name_lookup() override { return NameLookup::native; }

    HostName native_name(std::string_view name) override {
        WideName wide;
        if (!wide.convert(name)) return {};
        return wide.host_name();
    }

    HostName leaf_name(std::string_view leaf) override { return native_name(leaf); }

    OpenResult open_file(const HostName& name, Access access) override {
        WideName wide;
        if (!wide.load(name)) return {{}, OsError::invalid};
        return open_plain(wide, access, 0);
    }

    OpenResult create_file(const HostName& name, Exposure exposure) override {
        WideName wide;
        if (!wide.load(name)) return {{}, OsError::invalid};
        return create_at(wide, exposure, 0);
    }

    OsError delete_file(const HostName& name) override {
        WideName wide;
        if (!wide.load(name)) return OsError::not_found;
        return result_of(::DeleteFileW(wide.c_str()));
    }

    IoResult read_file(FileHandle file, std::span<char> into) override {
        DWORD got = 0;
        if (!::ReadFile(handle_of(file), into.data(), clamped(into.size()), &got, nullptr)) {
            return {0, last_error()};
        }
        return {got, OsError::none};
    }

    // ReadFile at an offset moves a synchronous handle's position: it is put back.
    IoResult read_file_at(FileHandle file, std::int64_t offset, std::span<char> into) override {
        HANDLE h = handle_of(file);
        LARGE_INTEGER zero{};
        LARGE_INTEGER here{};
        if (!::SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return {0, last_error()};
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        DWORD got = 0;
        IoResult r{0, OsError::none};
        if (::ReadFile(h, into.data(), clamped(into.size()), &got, &at)) {
            r.count = got;
        } else if (::GetLastError() != ERROR_HANDLE_EOF) {
            r.error = last_error();
        }
        if (!::SetFilePointerEx(h, here, nullptr, FILE_BEGIN) && r.error == OsError::none) {
            r = {0, last_error()};
        }
        return r;
    }

    IoResult write_file(FileHandle file, std::span<const char> bytes) override {
        return write_some(handle_of(file), bytes);
    }

    OsError seek_file(FileHandle file, std::int64_t offset) override {
        LARGE_INTEGER to{};
        to.QuadPart = offset;
        return result_of(::SetFilePointerEx(handle_of(file), to, nullptr, FILE_BEGIN));
    }

    // A handle open for reading only refuses the cut as access denied.
    OsError truncate_file(FileHandle file) override {
        return result_of(::SetEndOfFile(handle_of(file)));
    }

    OsError sync_file(FileHandle file) override {
        if (::FlushFileBuffers(handle_of(file))) return OsError::none;
        // A handle for appending alone may not flush; it is opened to write through instead.
        return ::GetLastError() == ERROR_ACCESS_DENIED ? OsError::none : last_error();
    }

    InfoResult query_file(FileHandle file) override { return info_of(handle_of(file)); }

    OsError close_file(FileHandle file) override {
        return result_of(::CloseHandle(handle_of(file)));
    }

    HostName real_name(const HostName& name) override {
        WideName wide;
        WideName real;
        if (!wide.load(name) || !real_path(wide, real)) return {};
        return real.host_name();
    }

    bool split_name(const HostName& name, HostName& folder, HostName& leaf) override {
        WideName whole;
        if (!whole.load(name)) return false;
        std::size_t cut = whole.last_part();
        WideName part;
        part.append(whole.c_str() + cut, whole.size() - cut);
        leaf = part.host_name();
        // The folder without its last separator, but for a drive's root ("C:\"), which needs it.
        std::size_t folder_end = cut;
        if (cut >= 2 && whole.c_str()[cut - 2] != L':') folder_end = cut - 1;
        if (folder_end == 0) return false;
        whole.set_size(folder_end);
        folder = whole.host_name();
        return true;
    }

    InfoResult query_folder(FolderHandle folder) override { return info_of(handle_of(folder)); }

    OpenResult create_in(FolderHandle folder, const HostName& leaf, Exposure exposure) override {
        WideName path;
        if (!path_in(folder, leaf, path)) return {{}, OsError::invalid};
        return create_at(path, exposure, WRITE_DAC | WRITE_OWNER | READ_CONTROL);
    }

    // A rename over the old name: no moment without a whole file. It is refused while another
    // program holds the file open without letting it be deleted.
    OsError rename_in(FolderHandle folder, const HostName& from, const HostName& to) override {
        WideName source;
        WideName target;
        if (!path_in(folder, from, source) || !path_in(folder, to, target)) return OsError::invalid;
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return OsError::none;
        }
        DWORD e = ::GetLastError();
        // Refused for a target another program has open: the file is in use.
        if (e == ERROR_ACCESS_DENIED && target_in_use(target)) return OsError::busy;
        return from_error(e);
    }

    OsError exchange_in(FolderHandle, const HostName&, const HostName&) override {
        return OsError::unsupported;
    }

    OpenResult open_to_read_shared(FolderHandle folder, const HostName& leaf) override {
        WideName path;
        if (!path_in(folder, leaf, path)) return {{}, OsError::invalid};
        return open_plain(path, Access::read_only, FILE_FLAG_OPEN_REPARSE_POINT,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    }

    OpenResult open_in(FolderHandle folder, const HostName& leaf, Access access) override {
        WideName path;
        if (!path_in(folder, leaf, path)) return {{}, OsError::invalid};
        return open_plain(path, access, FILE_FLAG_OPEN_REPARSE_POINT);
    }

    InfoResult query_entry(FolderHandle folder, const HostName& leaf, Links links) override {
        WideName path;
        const bool named = folder.is_open() ? path_in(folder, leaf, path) : path.load(leaf);
        if (!named) return {{}, OsError::not_found};
        // Asking for no access at all goes past any sharing the holder allows. A link's own
        // attributes are the link's; followed, what counts is where it leads.
        const DWORD link = links == Links::followed ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
        HANDLE h =
            ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | link, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {{}, last_error()};
        InfoResult r = info_of(h);
        ::CloseHandle(h);
        return r;
    }

    // No judgement of the access list short of the open itself: opened for writing, and let go.
    OsError check_write_access(FolderHandle folder, const HostName& leaf) override {
        OpenResult r = folder.is_open() ? open_in(folder, leaf, Access::write_only)
                                        : open_file(leaf, Access::write_only);
        if (r.error == OsError::none) static_cast<void>(::CloseHandle(handle_of(r.handle)));
        return r.error;
    }

    // The access list is judged only by making an entry, which a check must not do.
    OsError check_folder_write_access(FolderHandle) override { return OsError::unsupported; }

    OsError delete_in(FolderHandle folder, const HostName& leaf) override {
        WideName path;
        if (!path_in(folder, leaf, path)) return OsError::invalid;
        return result_of(::DeleteFileW(path.c_str()));
    }

    // A rename made with MOVEFILE_WRITE_THROUGH is durable when it returns.
    OsError sync_folder(FolderHandle) override { return OsError::none; }

    OsError close_folder(FolderHandle folder) override {
        return result_of(::CloseHandle(handle_of(folder)));
    }

    // The user file is opened sharing nothing but its deletion: that is its lock, and a board
    // that has it open makes the open fail. No lock or lease beyond it.
    OsError lock_file(FileHandle) override { return OsError::none; }
    OsError take_lease(FileHandle, LeaseHold) override { return OsError::unsupported; }
    LeaseState lease_state(FileHandle) override { return {}; }
    unsigned lease_break_seconds() override { return 0; }
    OsError release_lease(FileHandle) override { return OsError::unsupported; }
    // Names that are not ASCII are passed over: none of the run's own names is such.
    OsError list_folder(FolderHandle folder, FolderVisitor& visitor) override {
        WideName pattern;
        if (!path_in(folder, leaf_name("*"), pattern)) return OsError::invalid;
        WIN32_FIND_DATAW found{};
        HANDLE h = ::FindFirstFileW(pattern.c_str(), &found);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD e = ::GetLastError();
            return e == ERROR_FILE_NOT_FOUND ? OsError::none : from_error(e);
        }
        do {
            char name[MAX_PATH];
            std::size_t n = 0;
            bool ascii = true;
            for (const wchar_t* c = found.cFileName; *c != L'\0' && n < sizeof name; ++c) {
                if (*c > 0x7f) ascii = false;
                name[n++] = static_cast<char>(*c);
            }
            std::string_view leaf(name, n);
            if (ascii && leaf != "." && leaf != "..") visitor.entry(leaf);
        } while (::FindNextFileW(h, &found));
        ::FindClose(h);
        return OsError::none;
    }

    // In the console's code page, the one the run's names are typed in.
    std::size_t folder_path(FolderHandle folder, std::span<char> into) override {
        WideName path;
        DWORD n = ::GetFinalPathNameByHandleW(handle_of(folder), path.buffer(), WideNameSize - 1,
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0 || n >= WideNameSize - 1) return 0;
        path.set_size(n);
        const wchar_t* text = path.c_str();
        std::size_t size = path.size();
        if (size >= 4 && std::wcsncmp(text, L"\\\\?\\", 4) == 0) {
            text += 4;
            size -= 4;
        }
        if (into.size() < 2) return 0;
        UINT page = ::GetConsoleOutputCP();
        if (page == 0) page = CP_OEMCP;
        int got = ::WideCharToMultiByte(page, 0, text, static_cast<int>(size), into.data(),
                                        static_cast<int>(into.size() - 1), nullptr, nullptr);
        if (got <= 0) return 0;
        std::size_t bytes = static_cast<std::size_t>(got);
        if (into[bytes - 1] != '\\') into[bytes++] = '\\';
        return bytes;
    }

    // No notes are kept here: a recovery copy then carries no record of what it holds.
    OsError set_note(FileHandle, std::string_view, std::span<const char>) override {
        return OsError::unsupported;
    }
    IoResult read_note(FileHandle, std::string_view, std::span<char>) override {
        return {0, OsError::unsupported};
    }

    // No extended attributes, owner numbers or permission bits: the security descriptor and
    // the attribute bits below hold what a file keeps beside its content.
    IoResult read_attribute(FileHandle, std::string_view, std::span<char>) override {
        return {0, OsError::unsupported};
    }
    IoResult read_folder_attribute(FolderHandle, std::string_view, std::span<char>) override {
        return {0, OsError::unsupported};
    }
    IoResult list_attributes(FileHandle, std::span<char>) override {
        return {0, OsError::unsupported};
    }
    OsError set_attribute(FileHandle, std::string_view, std::span<const char>) override {
        return OsError::unsupported;
    }
    OsError remove_attribute(FileHandle, std::string_view) override { return OsError::unsupported; }
    OsError set_owner(FileHandle, std::uint64_t, std::uint64_t) override {
        return OsError::unsupported;
    }
    OsError set_mode(FileHandle, std::uint32_t) override { return OsError::unsupported; }

    IoResult read_security(FileHandle file, std::span<char> into) override {
        PSECURITY_DESCRIPTOR held = nullptr;
        DWORD e = ::GetSecurityInfo(handle_of(file), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, nullptr, nullptr, &held);
        if (e != ERROR_SUCCESS) return {0, from_error(e)};
        const DWORD size = ::GetSecurityDescriptorLength(held);
        IoResult r{size, OsError::none};
        if (size > into.size()) {
            r = {0, OsError::no_space};
        } else {
            std::memcpy(into.data(), held, size);
        }
        ::LocalFree(held);
        return r;
    }

    // Handing a file to another owner takes a privilege the operator rarely holds; without it
    // the owner's part fails.
    OsError set_security(FileHandle file, SecurityPart part,
                         std::span<const char> descriptor) override {
        auto* sd = const_cast<char*>(descriptor.data());
        if (descriptor.empty() || !::IsValidSecurityDescriptor(sd)) return OsError::invalid;
        DWORD e = ERROR_SUCCESS;
        if (part == SecurityPart::owner) {
            PSID owner = nullptr;
            BOOL defaulted = FALSE;
            if (!::GetSecurityDescriptorOwner(sd, &owner, &defaulted)) return last_error();
            e = ::SetSecurityInfo(handle_of(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                  owner, nullptr, nullptr, nullptr);
        } else {
            PACL dacl = nullptr;
            BOOL present = FALSE;
            BOOL defaulted = FALSE;
            if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
                return last_error();
            }
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            ::GetSecurityDescriptorControl(sd, &control, &revision);
            // An inherited list stays inherited; a protected one stays protected.
            SECURITY_INFORMATION which =
                DACL_SECURITY_INFORMATION |
                ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
            e = ::SetSecurityInfo(handle_of(file), SE_FILE_OBJECT, which, nullptr, nullptr,
                                  present ? dacl : nullptr, nullptr);
        }
        return e == ERROR_SUCCESS ? OsError::none : from_error(e);
    }

    // Only the bits a file may be given; with none of them, the plain file's.
    OsError set_attribute_bits(FileHandle file, std::uint32_t bits) override {
        constexpr DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        FILE_BASIC_INFO basic{};  // times of zero stay as they are
        basic.FileAttributes = bits & settable;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        return result_of(
            ::SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic));
    }

    void deliver_termination(void (*handler)(const TerminationRequest&)) override {
        termination_handler = handler;
        if (control_seen == nullptr) control_seen = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (run_thread == nullptr) {
            ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                              &run_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
        }
        ::SetConsoleCtrlHandler(on_control, TRUE);
    }

    // The control handler waits for the lock before it stops the run's thread.
    void block_termination() override { ::AcquireSRWLockExclusive(&hold_lock); }
    void unblock_termination() override { ::ReleaseSRWLockExclusive(&hold_lock); }

    [[noreturn]] void end_by_request(const TerminationRequest&) override {
        ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }

    std::uint32_t process_number() override {
        return static_cast<std::uint32_t>(::GetCurrentProcessId());
    }

    // Owners are security identifiers here, not numbers.
    std::uint64_t running_account() override { return NoOwner; }

    void pause_milliseconds(unsigned milliseconds) override { ::Sleep(milliseconds); }
    std::int64_t steady_milliseconds() override {
        return static_cast<std::int64_t>(::GetTickCount64());
    }

    LocalDate local_date() override {
        SYSTEMTIME now{};
        ::GetLocalTime(&now);
        return {now.wYear, now.wMonth, now.wDay};
    }

    [[noreturn]] void exit_process(int status) override { std::exit(status); }

    // A command line's words are in the ANSI code page.
    HostName path_name(std::string_view path) override {
        WideName wide;
        if (path.empty() || path.find('\0') != std::string_view::npos ||
            path.size() >= WideNameSize) {
            return {};
        }
        int n =
            ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(),
                                  static_cast<int>(path.size()), wide.buffer(), WideNameSize - 1);
        if (n <= 0) return {};
        wide.set_size(static_cast<std::size_t>(n));
        return wide.host_name();
    }

    FolderResult open_folder(const HostName& path, bool follow_link) override {
        WideName wide;
        if (!wide.load(path)) return {{}, OsError::invalid};
        return open_folder_at(wide, follow_link);
    }

    FolderResult open_folder_in(FolderHandle folder, const HostName& leaf) override {
        WideName path;
        if (!path_in(folder, leaf, path)) return {{}, OsError::invalid};
        return open_folder_at(path, false);
    }

    FolderResult pass_folder_in(FolderHandle folder, const HostName& leaf) override {
        return open_folder_in(folder, leaf);
    }

    // Reparse points are refused, never followed: nothing reads their target.
    IoResult read_link_in(FolderHandle, const HostName&, std::span<char>) override {
        return {0, OsError::unsupported};
    }

    VolumeResult query_volume(FolderHandle, const HostName&) override {
        return {{}, OsError::unsupported};
    }

    OsError make_folder_in(FolderHandle folder, const HostName& leaf) override {
        WideName path;
        if (!path_in(folder, leaf, path)) return OsError::invalid;
        OwnerOnly owner_only;
        return result_of(::CreateDirectoryW(path.c_str(), owner_only.attributes()));
    }

    OsError remove_folder_in(FolderHandle folder, const HostName& leaf) override {
        WideName path;
        if (!path_in(folder, leaf, path)) return OsError::invalid;
        // A link or junction there would go itself, not what it leads to: it is refused.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return OsError::invalid;
        return result_of(::RemoveDirectoryW(path.c_str()));
    }

    OpenResult open_to_append(FolderHandle folder, const HostName& leaf, bool create) override {
        WideName path;
        if (!path_in(folder, leaf, path)) return {{}, OsError::invalid};
        OwnerOnly owner_only;
        HANDLE h = ::CreateFileW(
            path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE | READ_CONTROL,
            FILE_SHARE_READ | FILE_SHARE_WRITE, owner_only.attributes(),
            create ? OPEN_ALWAYS : OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH,
            nullptr);
        if (h == INVALID_HANDLE_VALUE) return {{}, last_error()};
        BY_HANDLE_FILE_INFORMATION info{};
        constexpr DWORD not_plain =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if (!::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & not_plain) != 0 ||
            ::GetFileType(h) != FILE_TYPE_DISK) {
            ::CloseHandle(h);
            return {{}, OsError::access_denied};
        }
        return {file_handle(h), OsError::none};
    }

    OsError rename_new_in(FolderHandle folder, const HostName& from, const HostName& to) override {
        WideName source;
        WideName target;
        if (!path_in(folder, from, source) || !path_in(folder, to, target)) return OsError::invalid;
        return result_of(::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH));
    }

    OsError enter_folder(FolderHandle folder) override {
        WideName path;
        if (!plain_path_of(handle_of(folder), path)) return OsError::invalid;
        return result_of(::SetCurrentDirectoryW(path.c_str()));
    }

    // Access lists are not judged here: the manual asks for a board folder of the task's
    // account alone.

    // Files are held by their sharing mode: the user file's open shares nothing but deletion.
    OsError share_lock_file(FileHandle) override { return OsError::none; }

    // No account is switched to here: a task runs as the account it names.
    AccountResult account_record(std::uint32_t) override { return {{}, OsError::unsupported}; }
    IoResult read_account_file(AccountFile, std::span<char>) override {
        return {0, OsError::unsupported};
    }
    OsError set_groups(std::span<const std::uint32_t>) override { return OsError::unsupported; }
    OsError take_account_groups(const Account&) override { return OsError::unsupported; }
    OsError set_group_ids(std::uint32_t) override { return OsError::unsupported; }
    OsError set_user_ids(std::uint32_t) override { return OsError::unsupported; }
    ProcessIds process_ids() override { return {{}, {}, OsError::unsupported}; }

    WallClock wall_clock() override {
        SYSTEMTIME utc{};
        ::GetSystemTime(&utc);
        SYSTEMTIME local{};
        if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
        return {civil(utc), civil(local), static_cast<int>(minutes_of(local) - minutes_of(utc))};
    }

  private:
    static HANDLE std_handle(StdStream stream) {
        switch (stream) {
            case StdStream::input:
                return ::GetStdHandle(STD_INPUT_HANDLE);
            case StdStream::output:
                return ::GetStdHandle(STD_OUTPUT_HANDLE);
            case StdStream::error:
                break;
        }
        return ::GetStdHandle(STD_ERROR_HANDLE);
    }

    // A console, not merely a character device: the NUL device is one of those too.
    static bool is_console(HANDLE h) {
        if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
        if (::GetFileType(h) != FILE_TYPE_CHAR) return false;
        DWORD mode = 0;
        return ::GetConsoleMode(h, &mode) != 0;
    }

    static DWORD clamped(std::size_t size) {
        return size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    }

    static FileHandle file_handle(HANDLE h) {
        return FileHandle::from_host(reinterpret_cast<std::intptr_t>(h));
    }

    static IoResult write_some(HANDLE h, std::span<const char> bytes) {
        if (h == nullptr || h == INVALID_HANDLE_VALUE) return {0, OsError::bad_handle};
        DWORD put = 0;
        if (!::WriteFile(h, bytes.data(), clamped(bytes.size()), &put, nullptr)) {
            return {0, last_error()};
        }
        return {put, OsError::none};
    }

    // An existing plain file, shared with nobody but one who deletes or replaces it (unless
    // `share` says more): another program holding it open, or opening it while it is held,
    // meets a sharing violation.
    static OpenResult open_plain(const WideName& path, Access access, DWORD flags,
                                 DWORD share = FILE_SHARE_DELETE) {
        DWORD wanted = GENERIC_READ | GENERIC_WRITE;
        if (access == Access::read_only) wanted = GENERIC_READ;
        if (access == Access::write_only) wanted = GENERIC_WRITE;
        HANDLE h = ::CreateFileW(path.c_str(), wanted, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {{}, last_error()};
        BY_HANDLE_FILE_INFORMATION info{};
        constexpr DWORD not_plain =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if (::GetFileInformationByHandle(h, &info) == 0 ||
            (info.dwFileAttributes & not_plain) != 0 || ::GetFileType(h) != FILE_TYPE_DISK) {
            // A folder, a device or a pipe is no file, whatever the host would allow.
            ::CloseHandle(h);
            return {{}, OsError::access_denied};
        }
        return {file_handle(h), OsError::none};
    }

    static OpenResult create_at(const WideName& path, Exposure exposure, DWORD extra_access) {
        OwnerOnly owner_only;
        SECURITY_ATTRIBUTES* security =
            exposure == Exposure::owner_only ? owner_only.attributes() : nullptr;
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | extra_access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, security, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {{}, last_error()};
        return {file_handle(h), OsError::none};
    }
};

}  // namespace

// Made once and never destroyed: a termination request may still come while the process
// exits, and its handler reaches the host through here.
Platform& host_platform() {
    alignas(WindowsPlatform) static unsigned char storage[sizeof(WindowsPlatform)];
    static WindowsPlatform* const host = ::new (storage) WindowsPlatform;
    return *host;
}

}  // namespace kavro::platform
