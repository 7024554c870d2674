#include "nightly/log.h"

#include <cstdio>
#include <utility>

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
};
LogState state;

bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '"' || c == '=') return true;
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
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (u < 0x20 || u == 0x7F) {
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
    state.folder = p.folder;
    state.folder_error = p.folder_error;
    state.leaf = p.leaf;
    state.shown = std::move(p.shown);
}

namespace {

std::string cannot_write(OsError error) {
    return "cannot write the log " + state.shown + ": " + std::string(error_text(error));
}

std::string folder_failure() {
    return "cannot write the log " + state.shown +
           ": its folder: " + std::string(error_text(state.folder_error));
}

std::string link_refusal() {
    return "the log " + state.shown + " is a symbolic link; it is not followed";
}

std::string opened_refusal(platform::FileHandle file) {
    return file_refusal(file, "the log " + state.shown, state.folder);
}

}  // namespace

std::string log_refusal(bool create) {
    if (state.folder_error != OsError::none) return folder_failure();
    platform::Platform& os = platform::os();
    platform::InfoResult found = os.query_in(state.folder, state.leaf);
    if (found.error == OsError::not_found) {
        if (!create) return {};
        OsError e = os.check_folder_write_access(state.folder);
        return e == OsError::none || e == OsError::unsupported ? std::string() : cannot_write(e);
    }
    if (found.error != OsError::none) return cannot_write(found.error);
    if (found.info.is_link) return link_refusal();
    // What the open for appending refuses before it opens anything: a folder, a pipe, a device.
    if (found.info.kind != platform::FileKind::regular) return cannot_write(OsError::access_denied);
    if (OsError e = os.check_write_access(state.folder, state.leaf); e != OsError::none) {
        return cannot_write(e);
    }
    // Read, never written: its checks are those the run makes on the log it opened.
    platform::OpenResult read = os.open_in(state.folder, state.leaf, platform::Access::read_only);
    if (read.error != OsError::none) return {};
    std::string why = opened_refusal(read.handle);
    static_cast<void>(os.close_file(read.handle));
    return why;
}

std::string open_log(bool create) {
    if (state.file.is_open()) return {};
    if (state.folder_error != OsError::none) return folder_failure();
    platform::Platform& os = platform::os();
    // Made and held as the log with no request between: a log a request finds made gets its
    // line, and none is left empty.
    platform::TerminationHold hold;
    platform::OpenResult opened = os.open_to_append(state.folder, state.leaf, create);
    if (opened.error == OsError::not_found && !create) return {};
    if (opened.error != OsError::none) {
        if (os.query_in(state.folder, state.leaf).info.is_link) return link_refusal();
        return cannot_write(opened.error);
    }
    // Checked on what was opened, so no name changed meanwhile can slip another file in.
    if (std::string why = opened_refusal(opened.handle); !why.empty()) {
        static_cast<void>(os.close_file(opened.handle));
        return why;
    }
    state.file = opened.handle;
    // guards: the log there once made
    if (create) static_cast<void>(os.sync_folder(state.folder));
    return {};
}

bool log_open() {
    return state.file.is_open();
}

std::string_view log_shown() {
    return state.shown;
}

bool write_log(std::string_view fields) {
    if (!state.file.is_open()) return false;
    std::string line = stamp(platform::os().wall_clock()) + " " + std::string(fields) + "\n";
    bool whole = platform::write_all(platform::os(), state.file, {line.data(), line.size()}) ==
                 OsError::none;
    // A line the next power cut may not take away.
    // guards: the run's line in the log once the run ends
    return platform::os().sync_file(state.file) == OsError::none && whole;
}

void write_log_raw(std::string_view line) {
    if (!state.file.is_open()) return;
    static_cast<void>(platform::write_all(platform::os(), state.file, {line.data(), line.size()}));
    // guards: the interrupted run's line in the log
    static_cast<void>(platform::os().sync_file(state.file));
}

}  // namespace kavro::nightly
