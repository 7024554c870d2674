/*
 * Quotes words for the shell, runs commands through it, and drives a tmux server as a screen for
 * tests. Each window operation builds a command line on the prefix from tmux(), which names a
 * socket in the object's own temporary folder. Commands that only act go through std::system, and
 * those whose output matters go through output_of.
 */
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kavro::testing {

// A single quote cannot stand inside single quotes, so each one ends the quoting, adds an escaped
// quote and starts it again: a'b becomes 'a'\''b', and an empty word becomes ''.
std::string shell_word(const std::string& word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string shell_line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + shell_word(w);
    return line;
}

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    // Output already read is dropped when the command exits nonzero.
    return ::pclose(p) == 0 ? out : std::string();
}

std::string tmux_refusal() {
    // Asked once per process; later calls answer from the stored text.
    static const std::string refused =
        std::system("tmux -V >/dev/null 2>&1") == 0 ? "" : "tmux is missing (apt-get install tmux)";
    return refused;
}

TmuxWindow::TmuxWindow(const std::filesystem::path& directory, const std::string& command,
                       int columns, int rows) {
    std::string start = tmux() + " new-session -d -x " + std::to_string(columns) + " -y " +
                        std::to_string(rows) + " -c " + shell_word(directory.string()) + " " +
                        shell_word(command);
    if (std::system(start.c_str()) != 0) throw std::runtime_error("tmux did not start");
}

TmuxWindow::~TmuxWindow() {
    // A server that is gone already leaves nothing to end.
    [[maybe_unused]] int status = std::system((tmux() + " kill-server >/dev/null 2>&1").c_str());
}

std::string TmuxWindow::tmux() const {
    return "tmux -f /dev/null -S " + shell_word((home_ / "tmux.sock").string());
}

void TmuxWindow::send(const std::string& arguments) {
    if (std::system((tmux() + " send-keys -t 0 " + arguments).c_str()) != 0) {
        throw std::runtime_error("tmux send-keys failed");
    }
}

void TmuxWindow::press(const std::string& keys) {
    send(keys);
}

void TmuxWindow::type(const std::string& text) {
    send("-l " + shell_word(text));
}

std::string TmuxWindow::capture() const {
    return output_of(tmux() + " capture-pane -p -t 0");
}

std::pair<int, int> TmuxWindow::cursor() const {
    std::istringstream in(output_of(tmux() + " display -p -t 0 '#{cursor_y} #{cursor_x}'"));
    // Empty output leaves both at -1, as a failed capture does.
    std::pair<int, int> at{-1, -1};
    in >> at.first >> at.second;
    return at;
}

}  // namespace kavro::testing
