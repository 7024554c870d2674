#include "nightly/log.h"

#include <array>
#include <cstdio>
#include <utility>

#include "protocols/attributes.h"
#include "protocols/host_syntax.h"
#include "protocols/termination.h"
#include "protocols/writing.h"
#include "userfile/run_files.h"

namespace kavro::nightly {
namespace {

using platform::OsError;

constexpr std::string_view DefaultLeaf = "kavro-nightly.log";

struct LogState {
    platform::FolderHandle folder;
    OsError folder_error = OsError::none;
    platform::HostName leaf;
    std::string shown;
    platform::FileHandle file;
    std::string before;  // the log's lines as the run first read them
    bool read = false;
};
LogState log_file;

// A control byte, C1 ones included, and the UTF-8 lead of a C1 control: a log shown on a
// terminal must not command it.
bool escaped(std::string_view value, std::size_t at) {
    auto u = static_cast<unsigned char>(value[at]);
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) return true;
    if (u != 0xC2 || at + 1 == value.size()) return false;
    auto next = static_cast<unsigned char>(value[at + 1]);
    return next >= 0x80 && next <= 0x9F;
}

bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == ' ' || c == '"' || c == '=' || escaped(value, i)) return true;
    }
    return false;
}

std::string two(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

}  // namespace

std::string field_value(std::string_view value) {
    if (!needs_quotes(value)) return std::string(value);
    std::string quoted = "\"";
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (escaped(value, i)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            quoted += hex;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

Fields& Fields::number(std::string_view key, std::int64_t value) {
    if (!text_.empty()) text_ += ' ';
    text_ += std::string(key) + "=" + std::to_string(value);
    return *this;
}

Fields& Fields::text(std::string_view key, std::string_view value) {
    if (!text_.empty()) text_ += ' ';
    text_ += std::string(key) + "=" + field_value(value);
    return *this;
}

std::string stamp(const platform::WallClock& clock) {
    const platform::CivilTime& t = clock.local;
    int offset = clock.utc_offset_minutes;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    return std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day) + " " + two(t.hour) +
           ":" + two(t.minute) + ":" + two(t.second) + " " + sign + two(offset / 60) +
           two(offset % 60);
}

void locate_log(const Options& options, const Board& board) {
    Placed p = place_named(options.log, board, DefaultLeaf);
    log_file.folder = p.folder;
    log_file.folder_error = p.folder_error;
    log_file.leaf = p.leaf;
    log_file.shown = std::move(p.shown);
}

namespace {

std::string cannot_write(OsError error) {
    return "cannot write the log " + log_file.shown + ": " + std::string(error_text(error));
}

std::string folder_failure() {
    return "cannot write the log " + log_file.shown +
           ": its folder: " + std::string(error_text(log_file.folder_error));
}

std::string link_refusal() {
    return "the log " + log_file.shown + " is a symbolic link; it is not followed";
}

std::string opened_refusal(platform::FileHandle file) {
    return file_refusal(file, "the log " + log_file.shown, log_file.folder);
}

}  // namespace

std::string log_refusal(bool create) {
    if (log_file.folder_error != OsError::none) return folder_failure();
    platform::Platform& os = platform::installed_host();
    platform::InfoResult found =
        os.query_entry(log_file.folder, log_file.leaf, platform::Links::not_followed);
    if (found.error == OsError::not_found) {
        if (!create) return {};
        OsError e = os.check_folder_write_access(log_file.folder);
        return e == OsError::none || e == OsError::unsupported ? std::string() : cannot_write(e);
    }
    if (found.error != OsError::none) return cannot_write(found.error);
    if (found.info.is_link) return link_refusal();
    // What the open for appending refuses before it opens anything: a folder, a pipe, a device.
    if (found.info.kind != platform::FileKind::regular) return cannot_write(OsError::access_denied);
    if (OsError e = os.check_write_access(log_file.folder, log_file.leaf); e != OsError::none) {
        return cannot_write(e);
    }
    // Read, never written: its checks are those the run makes on the log it opened.
    platform::OpenResult read = os.open_to_read_shared(log_file.folder, log_file.leaf);
    if (read.error != OsError::none) return {};
    std::string why = opened_refusal(read.handle);
    static_cast<void>(os.close_file(read.handle));
    return why;
}

std::string open_log(bool create) {
    if (log_file.file.is_open()) return {};
    // Read first: Windows lets no other handle read a file this run holds to append.
    static_cast<void>(read_log());
    if (log_file.folder_error != OsError::none) return folder_failure();
    platform::Platform& os = platform::installed_host();
    // Made and held as the log with no request between: a log a request finds made gets its
    // line, and none is left empty.
    protocols::TerminationHold hold;
    platform::OpenResult opened = os.open_to_append(log_file.folder, log_file.leaf, create);
    if (opened.error == OsError::not_found && !create) return {};
    if (opened.error != OsError::none) {
        if (os.query_entry(log_file.folder, log_file.leaf, platform::Links::not_followed)
                .info.is_link)
            return link_refusal();
        return cannot_write(opened.error);
    }
    // Checked on what was opened, so no name changed meanwhile can slip another file in.
    if (std::string why = opened_refusal(opened.handle); !why.empty()) {
        static_cast<void>(os.close_file(opened.handle));
        return why;
    }
    log_file.file = opened.handle;
    // guards: the log there once made
    if (create) static_cast<void>(os.sync_folder(log_file.folder));
    return {};
}

bool log_open() {
    return log_file.file.is_open();
}

std::string_view log_shown() {
    return log_file.shown;
}

namespace {

bool same_file(const platform::FileIdentity& a, const platform::FileIdentity& b) {
    return a.device == b.device && a.number == b.number;
}

// Whether the log's name leads to the file held, or to another (a new log another run put in
// its place), or cannot be told.
enum class LogName : std::uint8_t { held, replaced, unknown };
LogName log_name() {
    platform::Platform& os = platform::installed_host();
    platform::InfoResult named =
        os.query_entry(log_file.folder, log_file.leaf, platform::Links::not_followed);
    platform::InfoResult held = os.query_file(log_file.file);
    if (named.error != OsError::none || held.error != OsError::none) return LogName::unknown;
    return same_file(named.info.identity, held.info.identity) ? LogName::held : LogName::replaced;
}

// The log held and locked as its name now has it: runs that share a log take turns, each
// waiting a while for the other's line, then going on without the lock.
void lock_log() {
    platform::Platform& os = platform::installed_host();
    for (int tries = 0; tries < 200; ++tries) {
        OsError locked = os.lock_file(log_file.file);
        if (locked == OsError::busy) {
            os.pause_milliseconds(50);
            continue;
        }
        if (locked != OsError::none || log_name() == LogName::held) return;
        // Replaced by another run's: that one is the log now.
        platform::OpenResult now = os.open_to_append(log_file.folder, log_file.leaf, false);
        if (now.error != OsError::none || !opened_refusal(now.handle).empty()) {
            if (now.error == OsError::none) static_cast<void>(os.close_file(now.handle));
            return;
        }
        static_cast<void>(os.close_file(log_file.file));
        log_file.file = now.handle;
    }
}

// Appended and synced: a power cut between the two may leave the log longer, over zeros.
bool append_line(std::string_view line) {
    platform::Platform& os = platform::installed_host();
    bool whole =
        protocols::write_all(os, log_file.file, {line.data(), line.size()}) == OsError::none;
    // guards: the run's line in the log where it cannot be written anew
    return os.sync_file(log_file.file) == OsError::none && whole;
}

// The log and the line in a new file beside it, synced, with the log's owner, mode and access
// list, renamed over the log and the folder synced: a power cut leaves the old log or the new
// one, never a torn line. False, with nothing left, where any of it cannot be done. Plain file
// calls and fixed storage alone: a termination handler writes its line so too.
bool write_anew(std::string_view line) {
    platform::Platform& os = platform::installed_host();
    platform::OpenResult from = os.open_to_read_shared(log_file.folder, log_file.leaf);
    if (from.error != OsError::none) return false;
    platform::InfoResult held = os.query_file(log_file.file);
    platform::InfoResult read = os.query_file(from.handle);
    if (held.error != OsError::none || read.error != OsError::none ||
        !same_file(held.info.identity, read.info.identity)) {
        static_cast<void>(os.close_file(from.handle));
        return false;
    }
    userfile::MadeRunFile part = userfile::make_run_file(userfile::LogPartKind, log_file.folder);
    if (part.error != OsError::none) {
        static_cast<void>(os.close_file(from.handle));
        return false;
    }
    static std::array<char, 1 << 16> buffer;
    OsError e = protocols::copy_all(os, from.handle, part.handle, buffer);
    static_cast<void>(os.close_file(from.handle));
    if (e == OsError::none) e = protocols::write_all(os, part.handle, {line.data(), line.size()});
    if (e == OsError::none) e = protocols::copy_attributes(os, log_file.file, part.handle);
    // guards: the new log whole before its name is the log's
    if (e == OsError::none) e = os.sync_file(part.handle);
    // A run waiting for the lock finds the new log locked until this one is done with it.
    if (e == OsError::none) {
        OsError locked = os.lock_file(part.handle);
        if (locked != OsError::none && locked != OsError::unsupported) e = locked;
    }
    if (e == OsError::none) e = os.rename_in(log_file.folder, part.leaf, log_file.leaf);
    if (e != OsError::none) {
        static_cast<void>(os.close_file(part.handle));
        static_cast<void>(userfile::delete_if_same(log_file.folder, part.leaf, part.identity));
        return false;
    }
    static_cast<void>(os.close_file(log_file.file));
    log_file.file = part.handle;
    // guards: the run's line in the log once the run ends
    static_cast<void>(os.sync_folder(log_file.folder));
    return true;
}

}  // namespace

bool write_log(std::string_view fields) {
    if (!log_file.file.is_open()) return false;
    std::string line =
        stamp(platform::installed_host().wall_clock()) + " " + std::string(fields) + "\n";
    protocols::TerminationHold hold;
    lock_log();
    // Where no new file can be made beside it (a folder the account may not write), or the host
    // renames no file over one another run holds open, the line is appended as before.
    return (protocols::RenamesOverOpenFiles && write_anew(line)) || append_line(line);
}

void write_log_raw(std::string_view line) {
    if (!log_file.file.is_open()) return;
    platform::Platform& os = platform::installed_host();
    // Plain calls alone here, and no wait for the lock: another run's log renamed in takes the
    // line.
    if (log_name() == LogName::replaced) {
        platform::OpenResult now = os.open_to_append(log_file.folder, log_file.leaf, false);
        if (now.error == OsError::none) log_file.file = now.handle;
    }
    static_cast<void>((protocols::RenamesOverOpenFiles && write_anew(line)) || append_line(line));
}

std::string read_log() {
    if (log_file.read || log_file.folder_error != OsError::none) return log_file.before;
    log_file.read = true;
    platform::Platform& os = platform::installed_host();
    platform::OpenResult opened = os.open_to_read_shared(log_file.folder, log_file.leaf);
    if (opened.error != OsError::none) return {};
    std::string text;
    std::array<char, 1 << 16> buffer{};
    for (std::int64_t at = 0;;) {
        platform::IoResult got = os.read_file_at(opened.handle, at, buffer);
        if (got.error != OsError::none) text.clear();
        if (got.error != OsError::none || got.count == 0) break;
        at += static_cast<std::int64_t>(got.count);
        text.append(buffer.data(), got.count);
    }
    static_cast<void>(os.close_file(opened.handle));
    log_file.before = std::move(text);
    return log_file.before;
}

}  // namespace kavro::nightly
