// The dated copies of the list: one made before the purge can change the list, kept only where
// the list did change, and the newest few kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nightly/nightly.h"

namespace kavro::nightly {

// Finds the backups folder where the options put it; a given --backups is looked up now, from
// the folder the run started in. Nothing is made yet.
void locate_backups(const Options& options, const Board& board);

// Copies the list (open for reading) into a new dated copy, durable before this returns, the
// clock's universal time naming it; `named` is told, with termination requests held, the
// moment the copy has its dated name. Empty when made; else why not, with nothing left behind.
std::string make_copy(platform::FileHandle list, const platform::WallClock& now, void (*named)());

// Why make_copy would fail now before it copies a byte, in its words, judged without making
// anything: for the preview. `backups_refused` then tells a refusal from a failure.
std::string backups_refusal();

// After the run: the copy goes where the list is still the one copied (the same file, not
// changed since); it stays where the list changed or was replaced. Safe in a termination
// handler: plain file calls alone.
void settle_copy(platform::FolderHandle list_folder, const platform::HostName& list_leaf,
                 const platform::FileIdentity& copied);
// Removes what this run made of the copy: the list changed while it was copied.
void discard_copy();
// Deletes the oldest copies beyond the newest `keep`, never the one this run kept nor
// `spared` (the copy a restore of `latest` would take), and only plain files of the account
// the run acts as.
void prune_copies(std::int32_t keep, std::string_view spared = {});

// The backups folder as it is, for reading the copies in it: opened (nothing made) and checked
// as the run checks it before it copies. Not open where it is missing or refused, with why.
struct BackupsLook {
    platform::FolderHandle folder;
    bool missing = false;
    std::string why;
};
BackupsLook look_at_backups();
std::string_view backups_shown();
// The dated copies' names in the folder, in no order.
std::vector<std::string> copy_names(platform::FolderHandle folder);

// The note a dated copy carries naming the board it is a copy of: the board folder's volume
// and number, and its path. A copy made by hand has none.
inline constexpr std::string_view BoardNoteName = "kavro.board";
struct BoardNote {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::string path;
};
std::string board_note_text(const BoardNote& note);
bool parse_board_note(std::string_view text, BoardNote& note);

// The copy kept, as the log names it, or "none".
std::string copy_shown();
bool copy_kept();
// Whether the copy failed because the backups folder is not safe (a link, another's, open to
// other accounts), rather than for want of room or rights.
bool backups_refused();

// The copies' names, USERLIST-yyyymmdd-hhmmssZ-nn.BBS: a second of universal time and a count
// of the copies made within it, fixed in width so that names sort by age.
std::string copy_name(const platform::CivilTime& utc, int count);
bool is_copy_name(std::string_view name);
// The count to try first for a copy made in that second, given the copy names there are: past
// the highest one taken. Past 99, no name of that second is left.
int first_copy_count(const std::vector<std::string>& copies, const platform::CivilTime& utc);
// Of the copy names there are, those beyond the newest `keep`, newest first: `mine` counts as
// one kept, whatever its age, and is never among them.
std::vector<std::string> copies_beyond(std::vector<std::string> copies, std::string_view mine,
                                       std::int32_t keep);

}  // namespace kavro::nightly
