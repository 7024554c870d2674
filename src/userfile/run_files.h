// The files a run makes: their names, the table of their kinds, their maker and their removal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kavro::userfile {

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
platform::OsError delete_if_same(platform::FolderHandle folder, const platform::HostName& leaf,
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
inline constexpr RunFileKind ScratchKind{"ZZ", "", RunFolder::current,
                                         platform::Exposure::owner_only};
inline constexpr RunFileKind NewListKind{"KV", ".NEW", RunFolder::beside_list,
                                         platform::Exposure::owner_only};
inline constexpr RunFileKind RecoveryPartKind{"KV", ".RCV", RunFolder::beside_list,
                                              platform::Exposure::owner_only};
// kavro-nightly's dated copy while it is written, in the backups folder.
inline constexpr RunFileKind CopyPartKind{"KV", ".CPY", RunFolder::given,
                                          platform::Exposure::owner_only};

// kavro-nightly's log written anew, beside the log, until it takes the log's place.
inline constexpr RunFileKind LogPartKind{"KV", ".LOG", RunFolder::given,
                                         platform::Exposure::owner_only};

constexpr bool fits_run_name(const RunFileKind& kind) {
    return kind.prefix.size() == 2 && 8 + kind.suffix.size() <= RunNameSize;
}
static_assert(fits_run_name(ScratchKind) && fits_run_name(NewListKind) &&
              fits_run_name(RecoveryPartKind) && fits_run_name(CopyPartKind) &&
              fits_run_name(LogPartKind));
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

    [[nodiscard]] std::string_view name() const { return {text.data(), text_length}; }
};
MadeRunFile make_run_file(const RunFileKind& kind, platform::FolderHandle folder = {});

}  // namespace kavro::userfile
