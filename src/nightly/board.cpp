// The board folder, held by handle from the first moment: found without following a link that
// another account could have planted, and, where root starts the run, the account switched to
// its owner's before anything else is opened. Whatever the run uses in it is checked as held.
#include <array>

#include "nightly/nightly.h"

namespace kavro::nightly {
namespace {

using platform::OsError;

std::string octal(std::uint32_t mode) {
    std::string text = "0000";
    for (int i = 3; i >= 0; --i, mode >>= 3)
        text[static_cast<std::size_t>(i)] = static_cast<char>('0' + (mode & 7));
    return text;
}

std::string owner_refusal(std::uint64_t owner, std::string_view shown) {
    std::uint64_t me = platform::os().running_account();
    if (owner == me || owner == 0) return {};
    return std::string(shown) + " belongs to account " + std::to_string(owner) +
           ", not to the account kavro-nightly runs as (" + std::to_string(me) + ") or root";
}

std::string writers_refusal(const platform::FileInfo& info, std::string_view shown) {
    return std::string(shown) + " may be written by other accounts (mode " + octal(info.mode) +
           ", or its access list); take that away first (chmod go-w, setfacl -b)";
}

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

// The host ends the name with a separator; shown without one, but for a root.
std::string shown_path(platform::FolderHandle folder, std::string_view fallback) {
    std::array<char, 8192> text;
    std::size_t n = platform::os().folder_path(folder, text);
    if (n == 0) return std::string(fallback);
    std::string_view path(text.data(), n);
    std::string_view root = path.substr(0, 1);
#ifdef _WIN32
    if (path.size() >= 3 && path[1] == ':') root = path.substr(0, 3);
#endif
    if (path.size() > root.size() && is_separator(path.back())) path.remove_suffix(1);
    return std::string(path);
}

Placed place_named(std::string_view option, const Board& board, std::string_view default_leaf) {
    platform::Platform& os = platform::os();
    Placed p;
    if (option.empty()) {
        p.folder = board.folder;
        p.leaf = os.leaf_name(default_leaf);
        p.shown = joined(board.shown, default_leaf);
        return p;
    }
    SplitPath where = split_path(option);
    platform::FolderResult opened = os.open_folder(os.path_name(where.folder), true);
    p.folder = opened.folder;
    p.folder_error = opened.error;
    p.leaf = os.path_name(where.leaf);
    p.shown = printable(opened.error == OsError::none
                            ? joined(shown_path(opened.folder, where.folder), where.leaf)
                            : std::string(option));
    return p;
}

platform::HostName list_leaf() {
    return platform::os().resolve_name(ListLeaf);
}

std::string folder_refusal(platform::FolderHandle folder, std::string_view shown) {
    platform::Platform& os = platform::os();
    platform::InfoResult r = os.query_folder(folder);
    if (r.error != OsError::none) {
        return "cannot examine " + std::string(shown) + ": " + std::string(error_text(r.error));
    }
    if (r.info.is_link) return std::string(shown) + " is a link (a reparse point)";
    if (std::string why = owner_refusal(r.info.owner, shown); !why.empty()) return why;
    if (os.folder_writable_by_others(folder)) return writers_refusal(r.info, shown);
    return {};
}

std::string file_refusal(platform::FileHandle file, std::string_view shown) {
    platform::Platform& os = platform::os();
    platform::InfoResult r = os.query_file(file);
    if (r.error != OsError::none) {
        return "cannot examine " + std::string(shown) + ": " + std::string(error_text(r.error));
    }
    if (r.info.is_link || r.info.kind != platform::FileKind::regular) {
        return std::string(shown) + " is not a plain file";
    }
    // A second name could be any file of the host, the log's lines going into it.
    if (r.info.links > 1) return std::string(shown) + " has other names (hard links)";
    if (std::string why = owner_refusal(r.info.owner, shown); !why.empty()) return why;
    if (os.writable_by_others(file)) return writers_refusal(r.info, shown);
    return {};
}

std::string list_refusal(const Board& board) {
    platform::Platform& os = platform::os();
    platform::InfoResult named = os.query_in(board.folder, list_leaf());
    if (named.error != OsError::none || !named.info.is_link) return {};
#ifdef _WIN32
    return std::string(ListLeaf) + " is a link (a reparse point); only the list itself is purged";
#else
    const std::string what = std::string(ListLeaf) + " is a symbolic link ";
    platform::HostName leaf;
    platform::FolderResult folder = os.open_folder_of(os.resolve_name(ListLeaf), leaf);
    if (folder.error != OsError::none) return what + "to a folder this account may not open";
    platform::InfoResult where = os.query_folder(folder.folder);
    platform::InfoResult target = os.query_in(folder.folder, leaf);
    static_cast<void>(os.close_folder(folder.folder));
    if (where.error != OsError::none || where.info.identity.device != board.identity.device ||
        where.info.identity.number != board.identity.number) {
        return what + "that leads out of the board folder; only a list in it is purged";
    }
    // Not followed to a file: it leads nowhere, or where this account may not look.
    if (target.error != OsError::none || target.info.is_link) {
        return what + "that leads to no file this account may reach";
    }
    if (target.info.owner != os.running_account()) {
        return what + "to a file of account " + std::to_string(target.info.owner) +
               ", not of the account kavro-nightly runs as (" +
               std::to_string(os.running_account()) + ")";
    }
    return {};
#endif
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

// Where root runs it for a folder of another account, the run becomes that account: its
// groups, its group, then the account, before anything else is opened.
std::string switch_to_owner(Board& board) {
    platform::Platform& os = platform::os();
    if (os.running_account() != 0 || board.owner == 0) return {};
    platform::AccountResult found = os.find_account(static_cast<std::uint32_t>(board.owner));
    if (found.error == OsError::not_found) {
        return "the board folder belongs to account number " + std::to_string(board.owner) +
               ", which has no entry in the account database: root will not run for it";
    }
    if (found.error != OsError::none) {
        return "cannot look up account number " + std::to_string(board.owner) +
               ", the board "
               "folder's owner: " +
               std::string(error_text(found.error));
    }
    OsError e = os.become_account(found.account);
    if (e != OsError::none) {
        return "cannot take the account " + printable(found.account.name_view()) + " (" +
               std::to_string(board.owner) +
               "), the board folder's owner: " + std::string(error_text(e));
    }
    board.account = found.account.name_view();
    return {};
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
    // A link is followed only where nobody but root, or the account running this, made it.
    bool follow = false;
    if (what.error == OsError::none && what.info.is_link) {
#ifdef _WIN32
        return not_held(RefusedEnding,
                        given + " is a link (a reparse point): give the folder itself");
#else
        if (what.info.owner != 0 && what.info.owner != os.running_account()) {
            return not_held(RefusedEnding,
                            given + " is a symbolic link of account " +
                                std::to_string(what.info.owner) +
                                "; only a link of root or of the account running kavro-nightly "
                                "is followed: give the folder itself");
        }
        follow = true;
#endif
    }
    platform::FolderResult opened = os.open_folder(path, follow);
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
    platform::InfoResult info = os.query_folder(opened.folder);
    if (info.error != OsError::none) {
        return not_held(FailureEnding, "cannot examine " + r.board.shown + ": " +
                                           std::string(error_text(info.error)));
    }
    r.board.owner = info.info.owner;
    r.board.identity = info.info.identity;
    if (std::string why = switch_to_owner(r.board); !why.empty()) {
        return not_held(RefusedEnding, why);
    }
    if (std::string why = folder_refusal(opened.folder, "the board folder " + r.board.shown);
        !why.empty()) {
        return not_held(RefusedEnding, why);
    }
    r.held = true;
    return r;
}

}  // namespace kavro::nightly
