/*
 * Runs the program under test with its date and standard input fixed, and gathers what a run left
 * as strings that cases can compare. A case makes a board, takes its expected list from kavro
 * working on a private copy, runs the nightly, then reads the list, log and folder. Paths go
 * through one pair of helpers, so expected log fields match on POSIX and under Wine alike.
 */
#include "nightly_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace kavro::testing {

namespace fs = std::filesystem;

namespace {
// The boards the cases make have the modes a careful operator gives them: a folder others may
// write is refused, whatever umask the tests were started with.
const bool usual_modes = [] {
    ::umask(022);
    // The mask is the whole process's and child processes inherit it, so it is set during static
    // initialization, before a case runs.
    return true;
}();
}  // namespace

std::string nightly_binary() {
    if (const char* b = std::getenv("KAVRO_NIGHTLY_BINARY"); b != nullptr && *b != '\0') return b;
    return KAVRO_BUILT_NIGHTLY;
}

RunResult run_nightly(const fs::path& cwd, std::vector<std::string> arguments, RunOptions extra) {
    // The folder, arguments, date and input given in `extra` are overwritten; a binary set there
    // is kept.
    extra.directory = cwd;
    if (extra.binary.empty()) extra.binary = nightly_binary();
    extra.arguments = std::move(arguments);
    extra.date = NightlyDate;
    extra.input_from = Stream::null();
    return run_kavro(extra);
}

void make_sample_board(const fs::path& list, int count, const std::vector<std::string>& options) {
    std::vector<std::string> command = {KAVRO_MAKE_BOARD,     "--today",     NightlyDate,
                                        "--output",           list.string(), "--count",
                                        std::to_string(count)};
    command.insert(command.end(), options.begin(), options.end());
    fs::create_directories(list.parent_path());
    RunResult r = run_process({.command = command});
    if (r.status != 0) throw std::runtime_error("kavro-make-board failed: " + r.err);
}

std::string list_after_kavro(const fs::path& board, int days) {
    TempDir copy;
    fs::copy_file(board / "USERLIST.BBS", copy / "USERLIST.BBS");
    RunResult r =
        run_kavro({.directory = copy.path(), .input = "\r\n" + std::to_string(days) + "\r\n"});
    if (r.status != 0) throw std::runtime_error("kavro failed: " + r.err);
    return read_file(copy / "USERLIST.BBS");
}

std::string snapshot(const fs::path& folder) {
    std::vector<std::string> lines;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        // lstat describes a symbolic link itself, not what it leads to.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        std::ostringstream line;
        line << fs::relative(e.path(), folder).string() << " " << std::oct << st.st_mode << std::dec
             << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
        // Only regular files are read: opening a FIFO here could block.
        if (S_ISREG(st.st_mode)) line << " " << std::hash<std::string>{}(read_file(e.path()));
        lines.push_back(line.str());
    }
    // Directory iteration has no fixed order, so unsorted lines could differ for an unchanged
    // folder.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

bool appears(const fs::path& folder, const std::string& prefix) {
    for (int i = 0; i < 400; ++i) {
        if (!files_starting_with(folder, prefix).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

std::vector<std::string> log_lines(const fs::path& log) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log));
    // An unfinished last line counts too: "a\nb" gives two lines, an empty log none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string shown(const fs::path& folder) {
    // canonical throws for a missing path, so ask for a backups path only once that folder exists.
    return board_argument(fs::canonical(folder));
}

std::string shown(const fs::path& folder, const std::string& leaf) {
    return shown(folder) + (windows_build() ? "\\" : "/") + leaf;
}

std::string nightly_copy_path(const fs::path& board, const std::string& copy) {
    return shown(board / "kavro-backups", copy);
}

std::string board_argument(const fs::path& path) {
    if (!windows_build()) return path.string();
    // /tmp/b becomes Z:\tmp\b.
    std::string wine = "Z:" + path.string();
    std::replace(wine.begin(), wine.end(), '/', '\\');
    return wine;
}

}  // namespace kavro::testing
