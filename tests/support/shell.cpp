/*
 * Quotes words for the shell, captures what a command prints, and looks for tmux once per test
 * program.
 */
#include "shell.h"

#include <cstdio>
#include <cstdlib>

namespace kavro::testing {

std::string shell_word(const std::string& word) {
    std::string q = "'";
    // A quote inside closes the string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string output_of(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    // A non-zero exit status discards even text already read.
    return ::pclose(p) == 0 ? out : std::string();
}

std::string tmux_refusal() {
    static const std::string refused =
        std::system("tmux -V >/dev/null 2>&1") == 0 ? "" : "tmux is missing (apt-get install tmux)";
    return refused;
}

}  // namespace kavro::testing
