// What the parts of kavro-nightly share: its exit statuses and endings, its own output, and
// the folders it holds for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nightly/options.h"
#include "platform/platform.h"

namespace kavro::nightly {

inline constexpr std::string_view Program = "kavro-nightly";

// The whole program on the platform in use: the arguments after the program's name decide
// what it does, and it ends the process with its status.
[[noreturn]] void run_program(int argc, char** argv);
inline constexpr std::string_view ListLeaf = "USERLIST.BBS";

// Exit statuses, one per ending; a termination request ends the process by the request.
enum Status : int {
    Sorted = 0,
    Failure = 1,
    Usage = 2,
    NothingToDo = 3,
    TooMany = 4,
    NotFound = 5,
    Busy = 6,
    OverLimit = 7,
};

// How a run or a preview ended, as the log and the messages name it.
struct Ending {
    std::string_view name;
    Status status = Failure;
};
inline constexpr Ending SortedEnding{"sorted", Sorted};
inline constexpr Ending NothingEnding{"nothing-to-do", NothingToDo};
inline constexpr Ending TooManyEnding{"too-many", TooMany};
inline constexpr Ending NotFoundEnding{"not-found", NotFound};
inline constexpr Ending BusyEnding{"busy", Busy};
inline constexpr Ending DeniedEnding{"denied", Busy};
inline constexpr Ending OverLimitEnding{"over-limit", OverLimit};
inline constexpr Ending FailureEnding{"failure", Failure};
inline constexpr Ending RefusedEnding{"refused", Failure};
inline constexpr Ending RestoredEnding{"restored", Sorted};
inline constexpr Ending NothingToRestoreEnding{"nothing-to-restore", NothingToDo};

// --- Output. kavro's console text goes through a filter (plain line ends, no control bytes);
// the nightly's own lines go to the host as they are. Either way a terminal is shown no C1
// control (0x80 to 0x9F, or C2 80 to C2 9F as UTF-8, even split across writes): each is '?'
// there, while redirected output keeps those bytes, letters in a DOS code page. Failures to
// write are not failures of the run: the log is what counts.
void install_console_filter();
void quiet_console(bool output, bool error);
void say(std::string_view text);       // standard output
void complain(std::string_view text);  // standard error
// From now on, standard output is what the program is for (a preview, the help): where a
// write to it failed, finish says so on standard error and ends with status 1.
void insist_on_output();
// The text with every C0 control byte and DEL shown as '?', for names from files and paths.
// Bytes 0x80 and up stay: whether they are shown is the stream's business (see above), and
// the log writes C1 controls as \xHH.
std::string printable(std::string_view text);
[[noreturn]] void finish(int status);

// --- The board: its folder held from the start, and the account the run acts as.
struct Board {
    platform::FolderHandle folder;
    std::string shown;  // its full path, for messages and the log
    std::uint64_t owner = platform::NoOwner;
    platform::FileIdentity identity;
    std::string account;  // the account switched to, empty where none was
    // Its group may write it: the list must then be the account's own, with one name.
    bool shared = false;
};
// Opens the board folder as the options name it, switches to its owner's account where root
// runs it, and checks it. Not held: the ending and why.
struct HeldBoard {
    Board board;
    bool held = false;
    Ending ending;
    std::string why;
};
HeldBoard hold_board(const Options& options);
// A folder the command line names for a file the run reads (a restore's copy), reached as the
// board folder is: its path walked and judged against the board folder's owner, and the folder
// itself the account's or root's, written by no other. Not open: why not (`missing` where it
// is not there).
struct HeldFolder {
    platform::FolderHandle folder;
    std::string shown;
    std::string why;
    bool missing = false;
};
HeldFolder hold_named_folder(std::string_view path, const Board& board);

// A folder or file the run uses, checked as a board's must be: no link, owned by the account
// the run acts as or root, and writable by no other account (where its mount lets another
// reach it: the file's folder tells its mount). Empty when fine, else why not.
std::string folder_refusal(platform::FolderHandle folder, std::string_view shown);
std::string file_refusal(platform::FileHandle file, std::string_view shown,
                         platform::FolderHandle folder = {});
// A folder that must be its owner's alone (mode 0700), but where its mount fixes its modes.
std::string private_folder_refusal(platform::FolderHandle folder, std::string_view shown);
// After a switch, what every refusal and failure adds: "; acting as account kavrosysop (uid
// 4242)"; empty where the run acts as the account that started it.
std::string acting_note(const Board& board);
// For a file of the board folder that the run was refused (`cause`), who owns it and its
// mode: "; USERLIST.BBS belongs to account root (uid 0), mode 0600". Empty otherwise.
std::string refused_file_note(const Board& board, std::uint16_t number, std::string_view target,
                              platform::OsError cause);
// An account as messages name it: "account kavrosysop (uid 4242)", or by number alone where
// the host has no name for it.
std::string account_text(std::uint64_t id);
// The list's leaf as the run finds it in the board folder, the current one: spelled as the
// folder has it, letter case and all.
platform::HostName list_leaf();
// The list, where it is a link: refused unless it leads to a file of the account the run acts
// as, in the board folder itself. Empty when fine (or no link), else why not.
std::string list_refusal(const Board& board);
// In a board folder its group may write, the list as the purge holds it, judged as
// `list_refusal` judges its name: no other folder's file, nor one of another name. Empty when
// fine.
std::string held_list_refusal(const Board& board, platform::FileHandle list,
                              platform::FolderHandle folder);

// A path split at its last separator: the folder ("." for none) and the leaf.
struct SplitPath {
    std::string folder;
    std::string leaf;
};
SplitPath split_path(std::string_view path);

// The full path of a held folder, else `fallback`.
std::string shown_path(platform::FolderHandle folder, std::string_view fallback);
std::string joined(std::string_view folder, std::string_view leaf);

// Where a file or folder that an option may name goes: with the option empty, `default_leaf`
// in the board folder; else the option's folder, opened from the current one and held to the
// end of the run, and its leaf. Shown as a full path once the folder is open.
struct Placed {
    platform::FolderHandle folder;
    platform::OsError folder_error = platform::OsError::none;
    platform::HostName leaf;
    std::string shown;
};
Placed place_named(std::string_view option, const Board& board, std::string_view default_leaf);

// The ending of a run that the failure stop ended: busy (held by another program) or denied for
// the user file refused to the run, else a failure. Its report as one line, "run-time error
// F6414: OPEN(USERLIST.BBS)".
Ending stop_ending(std::uint16_t number, std::string_view report_target, bool open,
                   platform::OsError cause);
std::string report_line(std::uint16_t number, std::uint8_t word, std::string_view target);

// Text of a host failure, for messages.
std::string_view error_text(platform::OsError error);

}  // namespace kavro::nightly
