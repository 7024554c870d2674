// How the host spells the paths a command line gives, and how its programs are asked for help:
// facts of the host the run's own text must follow, known when it is built.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavro::protocols {

#ifdef _WIN32
inline constexpr bool WindowsSyntax = true;
#else
inline constexpr bool WindowsSyntax = false;
#endif

// The separator a path is joined with.
inline constexpr char PathSeparator = WindowsSyntax ? '\\' : '/';

// Whether `c` separates the parts of a path: either slash on Windows.
constexpr bool is_path_separator(char c) {
    return c == '/' || (WindowsSyntax && c == '\\');
}

// Whether the folder part of a path is a drive alone ("C:"), whose root keeps its separator.
constexpr bool is_drive(std::string_view folder) {
    return WindowsSyntax && folder.size() == 2 && folder[1] == ':';
}

// The root a full path starts with: "/", or a drive's "C:\" on Windows.
constexpr std::size_t root_length(std::string_view path) {
    if (WindowsSyntax && path.size() >= 3 && path[1] == ':') return 3;
    return path.empty() ? 0 : 1;
}

// Whether a word of the command line asks for help as the host's own programs take it ("/?").
constexpr bool asks_for_help(std::string_view word) {
    return WindowsSyntax && word == "/?";
}

// Whether the run walks a path itself, a part at a time, reading each link and judging who made
// it (POSIX); or whether the host's own lookup is trusted with the path and any link met (a
// reparse point) is refused, not followed (Windows).
inline constexpr bool WalksPaths = !WindowsSyntax;

// Whether a file may be renamed over one that a program holds open to write (POSIX); Windows
// refuses while any handle without delete sharing is open, an appending run's among them.
inline constexpr bool RenamesOverOpenFiles = !WindowsSyntax;

}  // namespace kavro::protocols
