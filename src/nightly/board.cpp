// The board folder, held by handle from the first moment, so that every later step reaches the
// folder first found.
#include <array>

#include "nightly/nightly.h"

namespace kavro::nightly {
namespace {

using platform::OsError;

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

}  // namespace

SplitPath split_path(std::string_view path) {
    while (path.size() > 1 && is_separator(path.back()))
        path.remove_suffix(1);
    std::size_t cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1]))
        --cut;
    if (cut == 0) return {".", std::string(path)};
    std::string_view folder = path.substr(0, cut);
    // "/x" keeps its root; "a/x" loses the separator.
    if (folder.size() > 1) folder.remove_suffix(1);
#ifdef _WIN32
    if (folder.size() == 2 && folder[1] == ':')
        return {std::string(folder) + "\\", std::string(path.substr(cut))};
#endif
    return {std::string(folder), std::string(path.substr(cut))};
}

std::string joined(std::string_view folder, std::string_view leaf) {
    std::string path(folder);
    if (path.empty() || !is_separator(path.back())) {
#ifdef _WIN32
        path += '\\';
#else
        path += '/';
#endif
    }
    return path + std::string(leaf);
}

std::string shown_path(platform::FolderHandle folder, std::string_view fallback) {
    std::array<char, 8192> text;
    std::size_t n = platform::os().folder_path(folder, text);
    return n > 0 ? std::string(text.data(), n) : std::string(fallback);
}

namespace {

bool names_the_list(std::string_view path) {
    std::string leaf = split_path(path).leaf;
    if (leaf.size() != ListLeaf.size()) return false;
    for (std::size_t i = 0; i < leaf.size(); ++i) {
        char c = leaf[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != ListLeaf[i]) return false;
    }
    return true;
}

HeldBoard not_held(Ending ending, std::string why) {
    HeldBoard r;
    r.ending = ending;
    r.why = std::move(why);
    return r;
}

}  // namespace

HeldBoard hold_board(const Options& options) {
    platform::Platform& os = platform::os();
    const std::string given = printable(options.board);
    platform::HostName path = os.path_name(options.board);
    platform::InfoResult what = os.query_path(path);
    if (what.error == OsError::not_found || what.error == OsError::invalid) {
        // The list named in another letter case than it has, say.
        if (names_the_list(options.board) &&
            os.query_path(os.path_name(split_path(options.board).folder)).info.kind ==
                platform::FileKind::folder) {
            return not_held(
                {"usage", Usage},
                given + " looks like the user list itself; give the folder that holds it");
        }
        return not_held(NotFoundEnding, "no folder " + given);
    }
    platform::FolderResult opened = os.open_folder(path, true);
    if (opened.error != OsError::none) {
        if (what.error == OsError::none && what.info.kind == platform::FileKind::regular) {
            return not_held({"usage", Usage},
                            names_the_list(options.board)
                                ? given + " is the user list itself; give the folder that holds it"
                                : given + " is a file, not a folder");
        }
        if (opened.error == OsError::not_found)
            return not_held(NotFoundEnding, "no folder " + given);
        return not_held(FailureEnding, "cannot open the folder " + given + ": " +
                                           std::string(error_text(opened.error)));
    }
    HeldBoard r;
    r.board.folder = opened.folder;
    r.board.shown = printable(shown_path(opened.folder, options.board));
    r.held = true;
    return r;
}

}  // namespace kavro::nightly
