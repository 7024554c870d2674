// kavro-nightly's command line: options in any position, as `--name value` or `--name=value`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::nightly {

// Most deletions a run may make: a count, or a share of the users processed.
struct DeleteLimit {
    bool set = false;
    bool percent = false;
    std::int64_t value = 0;
};

struct Options {
    std::string board;
    std::int32_t days = 0;
    bool preview = false;
    bool summary = false;
    std::int32_t keep = 14;
    std::string backups;  // empty: BOARD/kavro-backups
    std::string log;      // empty: BOARD/kavro-nightly.log
    DeleteLimit max_delete;
    // --restore COPY: the users a purge deleted put back from COPY, rather than a purge;
    // `restore_all`: every user of COPY the list lacks; `other_board`: COPY may be another
    // board's.
    std::string restore;
    bool restore_all = false;
    bool other_board = false;
    // --copies: the dated copies listed, rather than a purge.
    bool copies = false;
};

enum class Request : std::uint8_t { run, help, version, wrong };

struct Parsed {
    Request request = Request::run;
    Options options;
    std::string error;  // for `wrong`: what was wrong, in words
};

Parsed parse_options(const std::vector<std::string_view>& arguments);

// Whether `deleted` of `processed` passes the limit.
bool within(const DeleteLimit& limit, std::int32_t deleted, std::int32_t processed);
// The limit as it was given: "100" or "5%".
std::string limit_text(const DeleteLimit& limit);

std::string_view usage_text();

}  // namespace kavro::nightly
