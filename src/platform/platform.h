// The one seam between KAVRO and the operating system. Nothing outside src/platform includes a
// system header; everything the run needs from the host goes through `Platform`, so a test can
// stand in for the host (the fuzz targets' in-memory one) or wrap it and change a single call
// (forwarding_platform.h).
//
// The seam offers primitives only. A name is given the host's meaning once (protocols/names.h
// resolves the run's names over `native_name` and the queries); after that every call works on
// that resolved name, on an open handle, or on a folder handle and a leaf in it. Protocols built
// from the primitives, such as replacing the user file whole, belong to the modules above.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavro::platform {

// Host failures, already sorted into the kinds the failure reports tell apart.
enum class OsError : std::uint8_t {
    none,
    access_denied,  // also: not permitted, is a directory, read-only file system
    not_found,      // also: a path part that is not a directory
    exists,
    too_many_open,
    invalid,  // also: name too long
    no_memory,
    no_space,     // also: quota exceeded, file too large
    bad_handle,   // a handle not open for the operation asked of it
    unsupported,  // the host has no such call
    busy,         // held by another program: open, locked or not to be shared
    io,           // anything else
};

enum class StdStream : std::uint8_t { input, output, error };

// How the host finds a file by the run's (DOS style) name.
enum class NameLookup : std::uint8_t {
    native,  // its own lookup gives the name its meaning (Windows: any letter case, short names)
    exact,   // a name matches only as spelled (POSIX): the run's names are walked part by part
};

// An open handle of the host, carried as the host gives it: a POSIX descriptor or a Windows
// HANDLE. Both hosts use -1 for no handle. The tag keeps files and folders apart.
template <class Tag>
class HostHandle {
  public:
    HostHandle() = default;
    static HostHandle from_host(std::intptr_t value) {
        HostHandle h;
        h.value_ = value;
        return h;
    }
    [[nodiscard]] std::intptr_t host() const { return value_; }
    [[nodiscard]] bool is_open() const { return value_ != -1; }
    bool operator==(const HostHandle&) const = default;

  private:
    std::intptr_t value_ = -1;
};
using FileHandle = HostHandle<struct FileTag>;
using FolderHandle = HostHandle<struct FolderTag>;

// A name with the host's meaning, made by `native_name`, `leaf_name` or `path_name`: a POSIX path,
// or a Windows path in UTF-16 kept in these bytes. Only the platform reads the bytes; the modules
// keep the name and pass it back. A name that cannot name any file (a NUL in it, a name the
// host cannot spell) is not usable: queries find nothing there and opens are invalid.
class HostName {
  public:
    static constexpr std::size_t Capacity = 8192;

    [[nodiscard]] bool usable() const { return usable_; }
    [[nodiscard]] std::span<const char> bytes() const { return {bytes_.data(), size_}; }
    // Four zero bytes follow the content, so it ends as a C string of either width.
    [[nodiscard]] const char* data() const { return bytes_.data(); }
    // False, leaving the name unusable, when the bytes do not fit.
    bool assign(std::span<const char> bytes);

  private:
    alignas(8) std::array<char, Capacity + 4> bytes_{};
    std::size_t size_ = 0;
    bool usable_ = false;
};

// A name without the blanks around it. Files are used by their names so trimmed, and reports
// name them so; this is the one place the blanks go.
std::string_view trim_blanks(std::string_view name);

struct IoResult {
    std::size_t count = 0;
    OsError error = OsError::none;
};

struct OpenResult {
    FileHandle handle;
    OsError error = OsError::none;
};

struct FolderResult {
    FolderHandle folder;
    OsError error = OsError::none;
};

enum class Access : std::uint8_t { read_write, read_only, write_only };

// Who may use a file that the run creates.
enum class Exposure : std::uint8_t {
    ordinary,    // as the host's defaults allow
    owner_only,  // readable and writable by its owner alone
};

// Whether a query of an entry follows a symbolic link in its place, on to the link's end.
enum class Links : std::uint8_t { followed, not_followed };

enum class FileKind : std::uint8_t { regular, folder, other };

enum class LeaseHold : std::uint8_t { yields, kept };
enum class LeaseLevel : std::uint8_t { write, read, none };
// A lease as the host shows it: whether a break was noticed since it was taken, the level it
// holds (while a break is pending, the level it is going down to), and whether the break is
// still pending, an opener then still waiting for it (false once the host's time for it has
// passed and it took the lease down, and where it cannot tell).
struct LeaseState {
    bool noticed = false;
    LeaseLevel level = LeaseLevel::none;
    bool breaking = false;
};

// What makes a file the one it is: it stays the same file while these stay the same.
struct FileIdentity {
    std::uint64_t device = 0;  // the volume
    std::uint64_t number = 0;  // the file on it
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;  // the last change of content or attributes
    bool operator==(const FileIdentity&) const = default;
};

// The owner of a file where the host cannot name one as a number.
inline constexpr std::uint64_t NoOwner = ~std::uint64_t{0};

struct FileInfo {
    FileKind kind = FileKind::other;
    std::uint32_t links = 0;  // names the file has
    FileIdentity identity;
    std::uint64_t owner = NoOwner;     // the owning account's number
    std::uint64_t group = NoOwner;     // the owning group's number
    std::uint32_t mode = 0;            // permission bits (07777), where the host has them
    std::uint32_t attribute_bits = 0;  // Windows' attribute bits; 0 on POSIX
    // A folder whose entries can be made but never renamed or removed (append-only or
    // immutable); always false for a file.
    bool keeps_entries = false;
    // A symbolic link, or on Windows a reparse point, seen as itself (its kind is then other,
    // or folder for a Windows junction).
    bool is_link = false;
};

struct InfoResult {
    FileInfo info;
    OsError error = OsError::none;
};

// The extended attribute that holds a file's POSIX access list, as Linux names it.
inline constexpr std::string_view AccessListAttribute = "system.posix_acl_access";

#ifdef _WIN32
// The parts of a Windows security descriptor that can be set from another one.
enum class SecurityPart : std::uint8_t { owner, access_list };
#endif

// The mount a folder is on, as the host lists it: the file system's type ("ext4", "vfat",
// "fuseblk") and the options the mount was made with, comma separated.
struct VolumeInfo {
    static constexpr std::size_t MaxType = 64;
    static constexpr std::size_t MaxOptions = 2048;
    std::uint64_t magic = 0;  // the host's number for the type, 0 where unknown
    std::array<char, MaxType> type{};
    std::size_t type_length = 0;
    std::array<char, MaxOptions> options{};
    std::size_t options_length = 0;
    [[nodiscard]] std::string_view type_view() const { return {type.data(), type_length}; }
    [[nodiscard]] std::string_view options_view() const { return {options.data(), options_length}; }
};

struct VolumeResult {
    VolumeInfo volume;
    OsError error = OsError::none;
};

// Told the names in a folder, one at a time.
class FolderVisitor {
  public:
    virtual void entry(std::string_view leaf) = 0;

  protected:
    ~FolderVisitor() = default;
};

struct LocalDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct CivilTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// One reading of the clock, in universal time and in local time.
struct WallClock {
    CivilTime utc;
    CivilTime local;
    int utc_offset_minutes = 0;  // local minus universal time
};

// An account of the host, as its account database has it.
struct Account {
    static constexpr std::size_t MaxName = 64;
    static constexpr std::size_t MaxGroups = 256;
    std::uint32_t id = 0;
    std::uint32_t group = 0;
    std::array<char, MaxName> name{};
    std::size_t name_length = 0;
    // The further groups it belongs to, where the run read the account files itself
    // (`groups_listed`); otherwise the host's database gives them when the account is taken.
    std::array<std::uint32_t, MaxGroups> groups{};
    std::size_t group_count = 0;
    bool groups_listed = false;
    [[nodiscard]] std::string_view name_view() const { return {name.data(), name_length}; }
};

struct AccountResult {
    Account account;
    OsError error = OsError::none;  // not_found: no entry for the number
};

// The host's files of accounts and of groups (POSIX: /etc/passwd, /etc/group).
enum class AccountFile : std::uint8_t { accounts, groups };

// The user and group numbers the process has: real, effective and saved.
struct ProcessIds {
    std::array<std::uint32_t, 3> user{};
    std::array<std::uint32_t, 3> group{};
    OsError error = OsError::none;
};

// A termination request as the host delivers it: its name ("SIGTERM", "CTRL_C_EVENT"), the
// exit status it ends the process with, and the host's number for it (the signal, the console
// event); no name where none is being handled.
struct TerminationRequest {
    std::string_view name;
    int status = 0;
    int host_number = 0;
};

class Platform {
  public:
    virtual ~Platform() = default;

    // --- Console.
    // Whether the stream is closed so that the next file the run opens would take its number
    // (POSIX: its descriptor is not open); never where the host gives a file no stream's
    // place (Windows).
    virtual bool stream_closed(StdStream stream) = 0;
    // Puts the null device (any file, where there is none) on the closed stream's number. The
    // stream stays closed to the run: reads and writes fail as on a closed one.
    virtual void stand_in_for_stream(StdStream stream) = 0;
    // Asked once per stream at start.
    virtual bool is_terminal(StdStream stream) = 0;
    // One read of standard input, at most `into.size()` bytes; a count of 0 is the end of
    // input. At a terminal one read gives one typed line.
    virtual IoResult read_console(std::span<char> into) = 0;
    // One write; it may store fewer bytes than given.
    virtual IoResult write_stream(StdStream stream, std::span<const char> bytes) = 0;

    // --- Names.
    virtual NameLookup name_lookup() = 0;
    // A name as the host's own lookup takes it, nothing looked up: the bytes on POSIX; on
    // Windows converted from the console's code page, the one the operator typed it in.
    virtual HostName native_name(std::string_view name) = 0;
    // A leaf the run makes (a new file's name) as the host spells it in a folder; unlike a
    // resolved name it is not looked up.
    virtual HostName leaf_name(std::string_view leaf) = 0;

    // --- Files by name.
    // Opens an existing file; a folder is refused as access denied.
    virtual OpenResult open_file(const HostName& name, Access access) = 0;
    // Exclusive creation, open for reading and writing.
    virtual OpenResult create_file(const HostName& name, Exposure exposure) = 0;
    virtual OsError delete_file(const HostName& name) = 0;

    // --- Open files.
    virtual IoResult read_file(FileHandle file, std::span<char> into) = 0;
    // Reads from `offset` on, leaving the file's position where it was.
    virtual IoResult read_file_at(FileHandle file, std::int64_t offset, std::span<char> into) = 0;
    virtual IoResult write_file(FileHandle file, std::span<const char> bytes) = 0;
    virtual OsError seek_file(FileHandle file, std::int64_t offset) = 0;
    // Sets the file's size to its current position.
    virtual OsError truncate_file(FileHandle file) = 0;
    virtual OsError sync_file(FileHandle file) = 0;
    // What the open file is (`query_entry` asks the same of a name).
    virtual InfoResult query_file(FileHandle file) = 0;
    // The handle is gone afterwards, also when the close reports a failure.
    virtual OsError close_file(FileHandle file) = 0;

    // --- Folders: a folder handle and leaves in it, so that later steps reach the folder first
    // found even when names change meanwhile.
    // The full name of the file `name` leads to, links followed to their end; the name as it is
    // where it leads nowhere. Not usable where the host cannot tell.
    virtual HostName real_name(const HostName& name) = 0;
    // The folder part and the last part of a name, as the host spells them; false where it has
    // no folder part that can be opened.
    virtual bool split_name(const HostName& name, HostName& folder, HostName& leaf) = 0;
    // What the open folder is, and alone of the queries whether it keeps its entries.
    virtual InfoResult query_folder(FolderHandle folder) = 0;
    // Exclusive creation in the folder, open for reading and writing, and for giving it the
    // attributes of another file.
    virtual OpenResult create_in(FolderHandle folder, const HostName& leaf, Exposure exposure) = 0;
    // Atomically puts `from` in the place of `to`, which may exist.
    virtual OsError rename_in(FolderHandle folder, const HostName& from, const HostName& to) = 0;
    // Atomically swaps `a` and `b`, both of which exist; `unsupported` where the host cannot.
    virtual OsError exchange_in(FolderHandle folder, const HostName& a, const HostName& b) = 0;
    virtual OsError delete_in(FolderHandle folder, const HostName& leaf) = 0;
    // Opens an existing plain file in the folder, a link in the leaf's place not followed.
    // Anything else (a folder, a pipe, a device) is refused as access denied without being
    // waited on; `busy` where another program holds the file so that it cannot be had.
    virtual OpenResult open_in(FolderHandle folder, const HostName& leaf, Access access) = 0;
    // What the entry `leaf` of the folder is now, nothing opened; with no folder, of the
    // current one, where a name with folder parts works as a leaf. A link in its place is the
    // link itself, or followed to its end (one that leads nowhere is then not found).
    // `not_found` for a name that is not usable.
    virtual InfoResult query_entry(FolderHandle folder, const HostName& leaf, Links links) = 0;
    // Whether the running account may write the file, judged by the host as an open for
    // writing would be (access lists, a read-only mount, an immutable file) but without one:
    // `none` or the refusal. With no folder, `leaf` is the file's whole name.
    virtual OsError check_write_access(FolderHandle folder, const HostName& leaf) = 0;
    // Whether the running account may make entries in the folder (the current one with no
    // folder), judged by the host as `check_write_access` judges a file, nothing made:
    // `none`, the refusal, or `unsupported` where the host cannot tell short of making one.
    virtual OsError check_folder_write_access(FolderHandle folder) = 0;
    // Makes the folder's entries durable (a rename in it, say).
    virtual OsError sync_folder(FolderHandle folder) = 0;
    virtual OsError close_folder(FolderHandle folder) = 0;

    // --- Holding a file against other programs. Both hold only while the handle is open.
    // An exclusive lock on the file behind the handle, whatever its name or link: `busy` at
    // once (it never waits) where another handle holds one, `unsupported` where the host or
    // the file system has none.
    virtual OsError lock_file(FileHandle file) = 0;
    // Asks the host to mark the moment any other program opens the file (any lease of the run
    // on it let go first, and the mark of a break cleared): `busy` where one has it open now,
    // `unsupported` where the host will not (not the file's owner, a file system without it,
    // a host without the call). A lease that yields is let go as soon as another program's
    // open breaks it, which then goes on at once; a kept one makes that open wait until the
    // lease is released, the run ends, or the host's own time for a break passes.
    virtual OsError take_lease(FileHandle file, LeaseHold hold) = 0;
    // The lease as the host shows it now.
    virtual LeaseState lease_state(FileHandle file) = 0;
    // How long the host lets a kept lease keep a breaking open waiting; 0 where it cannot tell.
    virtual unsigned lease_break_seconds() = 0;
    virtual OsError release_lease(FileHandle file) = 0;
    // --- Folders, for the recovery copy.
    // Tells `visitor` the name of each entry of the folder but "." and "..".
    virtual OsError list_folder(FolderHandle folder, FolderVisitor& visitor) = 0;
    // The folder's full name as the host spells it, its separator at the end, for reports;
    // the count of bytes put in `into`, 0 where the host cannot tell or it does not fit.
    virtual std::size_t folder_path(FolderHandle folder, std::span<char> into) = 0;

    // --- A note the host keeps with a file beside its content (a `user.` extended attribute
    // on POSIX), under a short name of the run's own.
    // `unsupported` where the file system keeps no such notes.
    virtual OsError set_note(FileHandle file, std::string_view name,
                             std::span<const char> value) = 0;
    // `not_found` where the file has none of that name; a count past `into` is cut to it.
    virtual IoResult read_note(FileHandle file, std::string_view name, std::span<char> into) = 0;

    // --- What the host keeps with a file beside its content, as raw values. Plain calls alone:
    // a termination handler may make them.
    // The value of the extended attribute `name` put in `into`: its length (with no room, the
    // length alone). `not_found` where the file has none of that name, `unsupported` where its
    // file system keeps none (or the host has no such attributes), `no_space` where it does not
    // fit.
    virtual IoResult read_attribute(FileHandle file, std::string_view name,
                                    std::span<char> into) = 0;
    // The same of a folder, also of one opened only to pass through it.
    virtual IoResult read_folder_attribute(FolderHandle folder, std::string_view name,
                                           std::span<char> into) = 0;
    // The names of the file's extended attributes, each ended by a zero byte, put in `into`:
    // their length. Errors as `read_attribute`.
    virtual IoResult list_attributes(FileHandle file, std::span<char> into) = 0;
    virtual OsError set_attribute(FileHandle file, std::string_view name,
                                  std::span<const char> value) = 0;
    // `not_found` where the file has none of that name.
    virtual OsError remove_attribute(FileHandle file, std::string_view name) = 0;
    // The owning account and group, numbered as `FileInfo` has them.
    virtual OsError set_owner(FileHandle file, std::uint64_t owner, std::uint64_t group) = 0;
    // The permission bits (07777).
    virtual OsError set_mode(FileHandle file, std::uint32_t mode) = 0;
#ifdef _WIN32
    // The file's security descriptor (owner and access list) in its self-relative form, put in
    // `into`: its length; `no_space` where it does not fit.
    virtual IoResult read_security(FileHandle file, std::span<char> into) = 0;
    // Gives the file that part of a self-relative `descriptor`: its owner; or its access list,
    // kept protected from inheritance where the descriptor has it so, else open to it.
    virtual OsError set_security(FileHandle file, SecurityPart part,
                                 std::span<const char> descriptor) = 0;
    // Sets the file's attribute bits (`FileInfo::attribute_bits`), its times untouched.
    virtual OsError set_attribute_bits(FileHandle file, std::uint32_t bits) = 0;
#endif

    // --- Termination requests as the host delivers them: SIGINT, SIGTERM, SIGHUP and SIGQUIT;
    // on Windows Ctrl+C, Ctrl+Break and closing the console.
    // From now on a request calls `handler` at once wherever the run is: in the signal handler,
    // or on Windows on a thread of its own with the run's thread stopped where it is; so only
    // plain file calls of the seam may be made there. One request at a time, and none while
    // delivery is blocked. A signal ignored when the run started stays ignored. The handler
    // ends the process, or returns to let the request go.
    virtual void deliver_termination(void (*handler)(const TerminationRequest& request)) = 0;
    // Requests wait from here to `unblock_termination`, which delivers one that came
    // meanwhile; a stop from the terminal (SIGTSTP, SIGTTIN, SIGTTOU) waits too, SIGSTOP
    // cannot. They do not nest.
    virtual void block_termination() = 0;
    virtual void unblock_termination() = 0;
    // Ends the process as the request asks: by the same signal (SIGTERM for no request), or
    // with STATUS_CONTROL_C_EXIT. Safe in the handler.
    [[noreturn]] virtual void end_by_request(const TerminationRequest& request) = 0;

    // --- Process.
    virtual std::uint32_t process_number() = 0;
    // The account the run acts as, numbered as file owners are; `NoOwner` where the host does
    // not number them.
    virtual std::uint64_t running_account() = 0;
    // Waits a little, for a retry (at most a second).
    virtual void pause_milliseconds(unsigned milliseconds) = 0;
    // A clock that only goes forward, and on while the process is stopped.
    virtual std::int64_t steady_milliseconds() = 0;
    virtual LocalDate local_date() = 0;
    [[noreturn]] virtual void exit_process(int status) = 0;

    // --- For kavro-nightly: paths from its command line, folders held by handle, its log,
    // the clock and the accounts.
    // A path as given, not looked up: the bytes on POSIX; on Windows converted from the
    // command line's code page.
    virtual HostName path_name(std::string_view path) = 0;
    // Opens a folder by path; a link in the last part is refused unless `follow_link`.
    virtual FolderResult open_folder(const HostName& path, bool follow_link) = 0;
    // Opens the folder `leaf` of `folder`, never through a link.
    virtual FolderResult open_folder_in(FolderHandle folder, const HostName& leaf) = 0;
    // Opens the folder `leaf` of `folder` only to go through it and to look at it (no listing,
    // no sync), never through a link: on POSIX searching it is enough, reading it is not
    // needed. Where the host has no such open, as `open_folder_in`.
    virtual FolderResult pass_folder_in(FolderHandle folder, const HostName& leaf) = 0;
    // The text of the symbolic link `leaf` of `folder`, not followed: the count of bytes put
    // in `into`; `invalid` where it is no link or does not fit.
    virtual IoResult read_link_in(FolderHandle folder, const HostName& leaf,
                                  std::span<char> into) = 0;
    // The mount that holds the folder; with a usable `leaf`, the one that holds that leaf of
    // the folder, told by its path alone, for a mount this account may not enter.
    // `unsupported` where the host does not list its mounts.
    virtual VolumeResult query_volume(FolderHandle folder, const HostName& leaf) = 0;
    // Makes the folder `leaf` in `folder`, for its owner alone.
    virtual OsError make_folder_in(FolderHandle folder, const HostName& leaf) = 0;
    // Removes the folder `leaf` of `folder` where it is empty; a link there is not followed
    // (and not removed). Plain calls alone: a termination handler may use it.
    virtual OsError remove_folder_in(FolderHandle folder, const HostName& leaf) = 0;
    // Opens the plain file `leaf` of `folder` for appending, never through a link nor waiting
    // on a pipe; made, for its owner alone, where missing and `create`.
    virtual OpenResult open_to_append(FolderHandle folder, const HostName& leaf, bool create) = 0;
    // A plain file of the folder, no link followed, opened for reading alone beside programs
    // that read or append to it (a log other runs write): Windows shares it with them, where
    // `open_in` holds a file for the run alone.
    virtual OpenResult open_to_read_shared(FolderHandle folder, const HostName& leaf) = 0;
    // Renames `from` to `to` in the folder; `exists` where `to` is taken, which stays as it is.
    virtual OsError rename_new_in(FolderHandle folder, const HostName& from,
                                  const HostName& to) = 0;
    // Makes the folder the current one.
    virtual OsError enter_folder(FolderHandle folder) = 0;
    // A lock that others may share but a run's exclusive one may not: `busy` at once where a
    // run holds the file, `unsupported` where the host has none.
    virtual OsError share_lock_file(FileHandle file) = 0;
    virtual WallClock wall_clock() = 0;

    // --- Accounts as the host reports them, and the process's own.
    // The account database's record of the number (no further groups); `unsupported` where
    // the run reads the account files itself (a static build) or the host has none (Windows).
    virtual AccountResult account_record(std::uint32_t id) = 0;
    // The whole of the account file as it is now, in `into`: the count of bytes; `no_space`,
    // with `into` full, where it does not fit.
    virtual IoResult read_account_file(AccountFile file, std::span<char> into) = 0;
    // Sets the process's further groups to these.
    virtual OsError set_groups(std::span<const std::uint32_t> groups) = 0;
    // Sets them to those the host's account database gives the account, with its group.
    virtual OsError take_account_groups(const Account& account) = 0;
    // Sets the real, effective and saved group number, or user number, to this one.
    virtual OsError set_group_ids(std::uint32_t group) = 0;
    virtual OsError set_user_ids(std::uint32_t user) = 0;
    virtual ProcessIds process_ids() = 0;
};

// The platform in use; the host's own unless a test installed another.
Platform& installed_host();
void install(Platform& replacement);
Platform& host_platform();

// Ends the process through the platform in use.
[[noreturn]] void end_process(int status);

}  // namespace kavro::platform
