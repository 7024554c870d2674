// The files a run makes: their names (two letters and six digits of the process number), the
// shape of a kind of them, their maker by exclusive creation and their removal while still
// theirs. Plain calls of the seam alone: a termination handler may remove them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kavro::protocols {

// The names of the files a run makes: two letters and six digits of the process number (the
// third character lettered a to z for the later candidates), then a suffix of at most four.
inline constexpr std::size_t RunNameSize = 12;
using RunName = std::array<char, RunNameSize>;
inline constexpr int RunNameCandidates = 27;
// Candidate `index` (0 to 26) for a process number, in `out`.
std::string_view run_file_name(std::string_view prefix, std::string_view suffix,
                               std::uint32_t process, int index, RunName& out);
// Deletes `leaf` in `folder` only while it is still the file `made` says (its volume and
// number): a run removes no file it did not make. `not_found` where it is gone or another file
// holds the name.
platform::OsError delete_if_same(platform::Platform& host, platform::FolderHandle folder,
                                 const platform::HostName& leaf,
                                 const platform::FileIdentity& made);

// The files a run makes: two letters and six digits of the process number (the third character
// lettered a to z for the later candidates), a suffix, the folder they go in and who may read
// them. One table for their maker and for whatever removes or judges them.
enum class RunFolder : std::uint8_t {
    current,      // the current folder, by name: each name asked after first
    beside_list,  // the user file's folder, as the run holds it
    given,        // a folder the caller holds
};
struct RunFileKind {
    std::string_view prefix;
    std::string_view suffix;
    RunFolder folder;
    platform::Exposure exposure;
};
constexpr bool fits_run_name(const RunFileKind& kind) {
    return kind.prefix.size() == 2 && 8 + kind.suffix.size() <= RunNameSize;
}
// The permission bits a kind's files are made with, where the host has them.
constexpr std::uint32_t mode_of(const RunFileKind& kind) {
    return kind.exposure == platform::Exposure::owner_only ? 0600 : 0666;
}

// Candidate `index` (0 to 26) of a kind's name for a process number, in `out`.
inline std::string_view run_file_name(const RunFileKind& kind, std::uint32_t process, int index,
                                      RunName& out) {
    return run_file_name(kind.prefix, kind.suffix, process, index, out);
}

// A new file of a kind, made by exclusive creation under the first of its candidate names to
// be had, passing over names that exist already (runs that died leave theirs; in the current
// folder a name is asked after first, and one that cannot be looked at counts as taken). In a
// held folder its identity is looked at on the handle; a file made that cannot be looked at is
// still empty and goes again at once. `folder` is the caller's for a kind made in a given one.
struct MadeRunFile {
    platform::FileHandle handle;
    platform::HostName leaf;  // in its folder; the whole name in the current one
    platform::FileIdentity identity;
    RunName text{};  // the name as reports give it
    std::size_t text_length = 0;
    // The creation's refusal (`exists` too where every name is taken), or the look's failure.
    platform::OsError error = platform::OsError::none;
    bool every_name_taken = false;
    bool looked = true;  // false where the file was made but could not be looked at
    platform::OsError removal = platform::OsError::none;  // of a file made, not looked at

    [[nodiscard]] std::string_view name() const { return {text.data(), text_length}; }
};
// `host` makes it in `folder` (not open: refused as a folder refused to the run), or for a kind
// of the current folder by name. A file made that could not be looked at is removed again; the
// removal's failure, if any, is in `removal`, for the caller to name the file.
MadeRunFile make_run_file(platform::Platform& host, const RunFileKind& kind,
                          platform::FolderHandle folder);
// The first of a kind's candidate names the current folder does not hold, in `made` (its text
// and its name as the host means it); one that cannot be looked at counts as taken. False where
// every one is taken, `made` then naming the last.
bool first_free_name(platform::Platform& host, const RunFileKind& kind, MadeRunFile& made);

}  // namespace kavro::protocols
