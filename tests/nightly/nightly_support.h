// kavro-nightly run as cron or an operator would: arguments, a board folder made for the case,
// today fixed, and what it printed, logged and left compared exactly.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fault_kit.h"
#include "run_kavro.h"

namespace kavro::testing {

// The program under test: KAVRO_NIGHTLY_BINARY, else the build's own.
std::string nightly_binary();

// The date every case runs on, and the stamp its log lines start with (the runner fixes noon).
inline constexpr const char* NightlyDate = "1991-03-15";
inline constexpr const char* NightlyStamp = "1991-03-15 12:00:00 +0000 ";
// The name of the first copy a run on that date makes.
inline constexpr const char* FirstCopy = "USERLIST-19910315-120000Z-01.BBS";

// Runs kavro-nightly in `cwd` with `arguments`; `extra` sets the rest (user, namespaces, ...).
RunResult run_nightly(const std::filesystem::path& cwd, std::vector<std::string> arguments,
                      RunOptions extra = {});

// A board of `count` users made by kavro-make-board for the tests' date, with its options.
void make_sample_board(const std::filesystem::path& list, int count,
                       const std::vector<std::string>& options = {});

// What kavro itself leaves of the list when run on a copy of the board with this day count.
std::string list_after_kavro(const std::filesystem::path& board, int days);

// Everything under a folder (names, kinds, modes, sizes, bytes), to show it did not change.
std::string snapshot(const std::filesystem::path& folder);

// Waits, ten seconds at most, until a file whose name starts so is in the folder.
bool appears(const std::filesystem::path& folder, const std::string& prefix);

// The log's lines, each without its line end.
std::vector<std::string> log_lines(const std::filesystem::path& log);

// A path as the program under test is given it: as it is, or for the Windows build the way
// Wine names this machine's files.
std::string board_argument(const std::filesystem::path& path);
// A folder as the program shows it (its real path), and a leaf in it.
std::string shown(const std::filesystem::path& folder);
std::string shown(const std::filesystem::path& folder, const std::string& leaf);
// A copy in the board's default backups folder, as the log names it.
std::string nightly_copy_path(const std::filesystem::path& board, const std::string& copy);

}  // namespace kavro::testing
