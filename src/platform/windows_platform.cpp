// The Windows host. Names mean what they mean to Windows: drive letters, `\` and `/` as
// separators, letter case ignored by the file system itself. Blanks around a name are trimmed,
// and a name is taken in the console's code page, the one the operator typed it in.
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

#include "platform/line_pieces.h"
#include "platform/platform.h"

namespace kavro::platform {
namespace {

OsError from_error(DWORD code) {
    switch (code) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return OsError::access_denied;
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

// A Windows name, or an empty one when the DOS name cannot be one.
class WideName {
  public:
    WideName() = default;
    explicit WideName(std::string_view dos_name) {
        while (!dos_name.empty() && dos_name.front() == ' ')
            dos_name.remove_prefix(1);
        while (!dos_name.empty() && dos_name.back() == ' ')
            dos_name.remove_suffix(1);
        // A NUL would cut the name short and so name another file: such a name names nothing.
        if (dos_name.empty() || dos_name.find('\0') != std::string_view::npos) return;
        if (dos_name.size() >= WideNameSize) return;
        UINT page = ::GetConsoleCP();
        if (page == 0) page = CP_OEMCP;
        int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, dos_name.data(),
                                      static_cast<int>(dos_name.size()), text_, WideNameSize - 1);
        if (n <= 0) return;
        text_[n] = L'\0';
        size_ = static_cast<std::size_t>(n);
    }
    [[nodiscard]] bool usable() const { return size_ > 0; }
    [[nodiscard]] const wchar_t* c_str() const { return text_; }
    [[nodiscard]] std::size_t size() const { return size_; }
    wchar_t* buffer() { return text_; }
    void set_size(std::size_t n) {
        size_ = n;
        text_[n] = L'\0';
    }
    // Cuts the name after its last separator; false when it has none.
    bool keep_directory() {
        for (std::size_t i = size_; i > 0; --i) {
            if (text_[i - 1] == L'\\' || text_[i - 1] == L'/') {
                set_size(i);
                return true;
            }
        }
        return false;
    }
    bool append(std::string_view leaf) {
        if (size_ + leaf.size() >= WideNameSize) return false;
        for (char c : leaf)
            text_[size_++] = static_cast<wchar_t>(static_cast<unsigned char>(c));
        text_[size_] = L'\0';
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

// `leaf` in the directory of the real file named `name`.
bool beside(std::string_view name, std::string_view leaf, WideName& path) {
    WideName wide(name);
    if (!wide.usable() || !real_path(wide, path)) return false;
    if (!path.keep_directory()) path.set_size(0);
    return path.append(leaf);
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

// File handles are small numbers for the rest of the run; the table holds what they stand for.
constexpr int HandleSlots = 32;

class WindowsPlatform final : public Platform {
  public:
    WindowsPlatform() {
        for (HANDLE& slot : slots_)
            slot = INVALID_HANDLE_VALUE;
    }

    bool is_terminal(StdStream stream) override { return is_console(std_handle(stream)); }

    IoResult read_console(std::span<char> into) override {
        if (into.empty()) return {};
        HANDLE in = std_handle(StdStream::input);
        if (!input_decided_) {
            input_is_terminal_ = is_console(in);
            input_decided_ = true;
        }
        // At a console one read returns one typed line with its CR LF.
        if (input_is_terminal_) return read_input(in, into);
        return redirected_.next(into, [&](std::span<char> piece) { return read_input(in, piece); });
    }

    IoResult write_stream(StdStream stream, std::span<const char> bytes) override {
        return write_some(std_handle(stream), bytes);
    }

    EntryState query_entry(std::string_view name) override {
        WideName wide(name);
        if (!wide.usable()) return EntryState::absent;
        DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return state_after_failure();
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return EntryState::present;
        // The attributes are the link's own; what counts is whether it leads anywhere.
        HANDLE h =
            ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return state_after_failure();
        ::CloseHandle(h);
        return EntryState::present;
    }

    // The attributes of a link are its own, so a link that leads nowhere still holds its name.
    EntryState query_name(std::string_view name) override {
        WideName wide(name);
        if (!wide.usable()) return EntryState::absent;
        if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return EntryState::present;
        }
        return state_after_failure();
    }

    OpenResult open_file(std::string_view name, Access access) override {
        WideName wide(name);
        if (!wide.usable()) return {{}, OsError::invalid};
        DWORD wanted = GENERIC_READ | GENERIC_WRITE;
        if (access == Access::read_only) wanted = GENERIC_READ;
        if (access == Access::write_only) wanted = GENERIC_WRITE;
        HANDLE h = ::CreateFileW(wide.c_str(), wanted, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {{}, last_error()};
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(h, &info) != 0 &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // A directory is no file, whatever the host would allow.
            ::CloseHandle(h);
            return {{}, OsError::access_denied};
        }
        return adopt(h);
    }

    OpenResult create_file(std::string_view name, Exposure exposure) override {
        WideName wide(name);
        if (!wide.usable()) return {{}, OsError::invalid};
        return create_at(wide, exposure, 0);
    }

    IoResult read_file(FileHandle file, std::span<char> into) override {
        HANDLE h = lookup(file);
        if (h == INVALID_HANDLE_VALUE) return {0, OsError::bad_handle};
        return read_some(h, into);
    }

    IoResult write_file(FileHandle file, std::span<const char> bytes) override {
        HANDLE h = lookup(file);
        if (h == INVALID_HANDLE_VALUE) return {0, OsError::bad_handle};
        return write_some(h, bytes);
    }

    OsError seek_file(FileHandle file, std::int64_t offset) override {
        HANDLE h = lookup(file);
        if (h == INVALID_HANDLE_VALUE) return OsError::bad_handle;
        LARGE_INTEGER to{};
        to.QuadPart = offset;
        if (!::SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return last_error();
        return OsError::none;
    }

    OsError truncate_file(FileHandle file) override {
        HANDLE h = lookup(file);
        if (h == INVALID_HANDLE_VALUE) return OsError::bad_handle;
        // A handle open for reading only refuses the cut as access denied.
        if (!::SetEndOfFile(h)) return last_error();
        return OsError::none;
    }

    OsError sync_file(FileHandle file) override {
        HANDLE h = lookup(file);
        if (h == INVALID_HANDLE_VALUE) return OsError::bad_handle;
        if (!::FlushFileBuffers(h)) return last_error();
        return OsError::none;
    }

    OsError close_file(FileHandle file) override {
        HANDLE h = lookup(file);
        if (h == INVALID_HANDLE_VALUE) return OsError::bad_handle;
        slots_[file.value] = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(h)) return last_error();
        return OsError::none;
    }

    OsError delete_file(std::string_view name) override {
        WideName wide(name);
        if (!wide.usable()) return OsError::not_found;
        if (!::DeleteFileW(wide.c_str())) return last_error();
        return OsError::none;
    }

    bool is_replaceable(FileHandle file) override {
        HANDLE h = lookup(file);
        if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_DISK) return false;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h, &info)) return false;
        constexpr DWORD not_plain =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        return (info.dwFileAttributes & not_plain) == 0 && info.nNumberOfLinks == 1;
    }

    OpenResult create_beside(std::string_view name, std::string_view leaf) override {
        WideName path;
        if (!beside(name, leaf, path)) return {{}, OsError::invalid};
        // The descriptor is replaced by the user file's own before any record is written.
        return create_at(path, Exposure::owner_only, WRITE_DAC | WRITE_OWNER | READ_CONTROL);
    }

    // Keeps the attribute bits, the access list and the owner of the user file. Handing the
    // new file to another owner takes a privilege the operator rarely holds; without it the
    // copy fails, and the file is rewritten in place instead.
    OsError copy_attributes(FileHandle from, FileHandle to) override {
        HANDLE source = lookup(from);
        HANDLE target = lookup(to);
        if (source == INVALID_HANDLE_VALUE || target == INVALID_HANDLE_VALUE) {
            return OsError::bad_handle;
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(source, &info)) return last_error();
        FILE_BASIC_INFO basic{};
        constexpr DWORD settable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                   FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                   FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        basic.FileAttributes = info.dwFileAttributes & settable;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!::SetFileInformationByHandle(target, FileBasicInfo, &basic, sizeof basic)) {
            return last_error();
        }

        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR held = nullptr;
        DWORD e = ::GetSecurityInfo(source, SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &held);
        if (e != ERROR_SUCCESS) return from_error(e);
        PSID mine = nullptr;
        PSECURITY_DESCRIPTOR mine_held = nullptr;
        e = ::GetSecurityInfo(target, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &mine, nullptr,
                              nullptr, nullptr, &mine_held);
        if (e == ERROR_SUCCESS && owner != nullptr && mine != nullptr && !::EqualSid(owner, mine)) {
            e = ::SetSecurityInfo(target, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner,
                                  nullptr, nullptr, nullptr);
        }
        if (e == ERROR_SUCCESS) {
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            ::GetSecurityDescriptorControl(held, &control, &revision);
            // An inherited list stays inherited; a protected one stays protected.
            SECURITY_INFORMATION which =
                DACL_SECURITY_INFORMATION |
                ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
            e = ::SetSecurityInfo(target, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
        }
        if (mine_held != nullptr) ::LocalFree(mine_held);
        ::LocalFree(held);
        return e == ERROR_SUCCESS ? OsError::none : from_error(e);
    }

    OsError replace_with_beside(std::string_view name, std::string_view leaf) override {
        WideName wide(name);
        WideName target;
        WideName source;
        if (!wide.usable() || !real_path(wide, target) || !beside(name, leaf, source)) {
            return OsError::invalid;
        }
        // A rename over the old name: no moment without a whole user file. It is refused while
        // another program holds the file open without letting it be deleted.
        if (!::MoveFileExW(source.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return last_error();
        }
        return OsError::none;
    }

    OsError delete_beside(std::string_view name, std::string_view leaf) override {
        WideName path;
        if (!beside(name, leaf, path)) return OsError::invalid;
        if (!::DeleteFileW(path.c_str())) return last_error();
        return OsError::none;
    }

    std::uint32_t process_number() override {
        return static_cast<std::uint32_t>(::GetCurrentProcessId());
    }

    LocalDate local_date() override {
        SYSTEMTIME now{};
        ::GetLocalTime(&now);
        return {now.wYear, now.wMonth, now.wDay};
    }

    [[noreturn]] void exit_process(int status) override { std::exit(status); }

  private:
    static EntryState state_after_failure() {
        switch (::GetLastError()) {
            case ERROR_ACCESS_DENIED:
                return EntryState::denied;
            case ERROR_SHARING_VIOLATION:
                return EntryState::present;  // there, only held open without sharing
            default:
                return EntryState::absent;
        }
    }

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

    static IoResult read_some(HANDLE h, std::span<char> into) {
        DWORD got = 0;
        DWORD want = into.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(into.size());
        if (!::ReadFile(h, into.data(), want, &got, nullptr)) return {0, last_error()};
        return {got, OsError::none};
    }

    // Standard input: a pipe whose writer has gone is at its end, not failing.
    static IoResult read_input(HANDLE h, std::span<char> into) {
        if (h == nullptr || h == INVALID_HANDLE_VALUE) return {0, OsError::bad_handle};
        DWORD got = 0;
        DWORD want = into.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(into.size());
        if (!::ReadFile(h, into.data(), want, &got, nullptr)) {
            DWORD e = ::GetLastError();
            if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return {0, OsError::none};
            return {0, from_error(e)};
        }
        return {got, OsError::none};
    }

    static IoResult write_some(HANDLE h, std::span<const char> bytes) {
        if (h == nullptr || h == INVALID_HANDLE_VALUE) return {0, OsError::bad_handle};
        DWORD put = 0;
        DWORD want = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        if (!::WriteFile(h, bytes.data(), want, &put, nullptr)) return {0, last_error()};
        return {put, OsError::none};
    }

    OpenResult create_at(const WideName& path, Exposure exposure, DWORD extra_access) {
        OwnerOnly owner_only;
        SECURITY_ATTRIBUTES* security =
            exposure == Exposure::owner_only ? owner_only.attributes() : nullptr;
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | extra_access,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, security, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {{}, last_error()};
        return adopt(h);
    }

    OpenResult adopt(HANDLE h) {
        for (int i = 0; i < HandleSlots; ++i) {
            if (slots_[i] == INVALID_HANDLE_VALUE) {
                slots_[i] = h;
                return {{i}, OsError::none};
            }
        }
        ::CloseHandle(h);
        return {{}, OsError::too_many_open};
    }

    HANDLE lookup(FileHandle file) const {
        if (file.value < 0 || file.value >= HandleSlots) return INVALID_HANDLE_VALUE;
        return slots_[file.value];
    }

    HANDLE slots_[HandleSlots] = {};
    bool input_decided_ = false;
    bool input_is_terminal_ = false;
    LinePieces redirected_;
};

}  // namespace

Platform& host_platform() {
    static WindowsPlatform host;
    return host;
}

}  // namespace kavro::platform
