// The one seam between KAVRO and the operating system. Nothing outside src/platform includes a
// system header; everything the run needs from the host goes through `Platform`, so a test can
// replace it whole, count its calls and fail any one of them.
#pragma once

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
    no_space,    // also: quota exceeded, file too large
    bad_handle,  // a handle not open for the operation asked of it
    io,          // anything else
};

enum class StdStream : std::uint8_t { input, output, error };

struct FileHandle {
    int value = -1;
    [[nodiscard]] bool is_open() const { return value >= 0; }
};

struct IoResult {
    std::size_t count = 0;
    OsError error = OsError::none;
};

struct OpenResult {
    FileHandle handle;
    OsError error = OsError::none;
};

enum class Access : std::uint8_t { read_write, read_only, write_only };

// Who may use a file that the run creates.
enum class Exposure : std::uint8_t {
    ordinary,    // as the host's defaults allow
    owner_only,  // readable and writable by its owner alone
};

enum class EntryState : std::uint8_t { present, absent, denied };

struct LocalDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

// Names handed to the file operations are the run's own (DOS style): the platform trims their
// blanks and gives them the host meaning.
class Platform {
  public:
    virtual ~Platform() = default;

    // Console. `is_terminal` is asked once per stream at start.
    virtual bool is_terminal(StdStream stream) = 0;
    // One piece of standard input: at a terminal one read; otherwise up to and including the
    // next line feed. Never more than `into.size()` bytes; a count of 0 is the end of input.
    virtual IoResult read_console(std::span<char> into) = 0;
    // One write; it may store fewer bytes than given.
    virtual IoResult write_stream(StdStream stream, std::span<const char> bytes) = 0;

    // Files.
    // Whether the name leads to an entry (a link is followed).
    virtual EntryState query_entry(std::string_view name) = 0;
    // Whether the name is in use at all, a link that leads nowhere included.
    virtual EntryState query_name(std::string_view name) { return query_entry(name); }
    virtual OpenResult open_file(std::string_view name, Access access) = 0;
    // Exclusive creation, open for reading and writing.
    virtual OpenResult create_file(std::string_view name, Exposure exposure) = 0;
    virtual IoResult read_file(FileHandle file, std::span<char> into) = 0;
    virtual IoResult write_file(FileHandle file, std::span<const char> bytes) = 0;
    virtual OsError seek_file(FileHandle file, std::int64_t offset) = 0;
    // Sets the file's size to its current position.
    virtual OsError truncate_file(FileHandle file) = 0;
    virtual OsError sync_file(FileHandle file) = 0;
    virtual OsError close_file(FileHandle file) = 0;
    virtual OsError delete_file(std::string_view name) = 0;

    // Replacing a file whole. `name` is the file to be replaced (a link to it is followed, so
    // the link stays); `leaf` is a file name beside the real file.
    // True when a replacement keeps what the file is: a regular file with one link.
    virtual bool is_replaceable(FileHandle file) = 0;
    // Refused as access denied where the directory would keep the new file whatever happens
    // (it lets entries be made but not renamed or deleted).
    virtual OpenResult create_beside(std::string_view name, std::string_view leaf) = 0;
    // Gives `to` the permission bits, owner and group of `from`; fails when they cannot be kept.
    virtual OsError copy_attributes(FileHandle from, FileHandle to) = 0;
    // Atomically puts the file `leaf` in the place of `name` and makes that durable.
    virtual OsError replace_with_beside(std::string_view name, std::string_view leaf) = 0;
    virtual OsError delete_beside(std::string_view name, std::string_view leaf) = 0;

    // Process.
    virtual std::uint32_t process_number() = 0;
    virtual LocalDate local_date() = 0;
    [[noreturn]] virtual void exit_process(int status) = 0;
};

// The platform in use; the host's own unless a test installed another.
Platform& os();
void install(Platform& replacement);
Platform& host_platform();

// Ends the process through the platform in use.
[[noreturn]] void end_process(int status);

}  // namespace kavro::platform
