// The board folder, held by handle from the first moment: its path walked from the root one
// folder at a time, each part and each link met on the way judged against the board folder's
// owner, and, where root starts the run, the account switched to that owner's before anything
// else is opened. Whatever the run uses in it is checked as held.
#include <array>
#include <vector>

#include "failure/failure.h"
#include "nightly/nightly.h"
#include "protocols/accounts.h"
#include "protocols/attributes.h"
#include "protocols/host_syntax.h"
#include "protocols/names.h"
#include "protocols/path_walk.h"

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
    std::uint64_t me = platform::installed_host().running_account();
    if (owner == me || owner == 0) return {};
    return std::string(shown) + " belongs to " + account_text(owner) + ", not to root or to " +
           account_text(me) + ", the account kavro-nightly runs as";
}

bool has_option(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        std::string_view option = options.substr(0, comma);
        if (option == name || (option.starts_with(name) && option.size() > name.size() &&
                               option[name.size()] == '=')) {
            return true;
        }
        options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
    }
    return false;
}

// The value of an option such as user_id=1000; empty where there is none.
std::string_view option_value(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        std::size_t comma = options.find(',');
        std::string_view option = options.substr(0, comma);
        if (option.size() > name.size() && option.starts_with(name) && option[name.size()] == '=')
            return option.substr(name.size() + 1);
        options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
    }
    return {};
}

// The account a FUSE mount was made by (its user_id=); NoOwner where it names none.
std::uint64_t mounter_of(std::string_view options) {
    std::string_view user = option_value(options, "user_id");
    if (user.empty() || user.size() > 10) return platform::NoOwner;
    std::uint64_t id = 0;
    for (char c : user) {
        if (c < '0' || c > '9') return platform::NoOwner;
        id = id * 10 + static_cast<unsigned>(c - '0');
    }
    return id;
}

bool is_fuse(std::string_view type) {
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.");
}

// The mount a folder is on, as far as the run's checks need it.
struct Mount {
    std::string type;
    std::string options;
    std::string described;  // for messages
    bool fixed = false;     // its modes are set by the mount, not by chmod
    bool owner_alone = false;
    std::uint64_t mounted_by = platform::NoOwner;
};

Mount mount_of(platform::FolderHandle folder) {
    platform::VolumeResult r =
        platform::installed_host().query_volume(folder, platform::HostName{});
    Mount m;
    if (r.error != OsError::none && r.volume.type_length == 0) return m;
    m.type = r.volume.type_view();
    m.options = r.volume.options_view();
    // Modes such file systems show come from the mount's options, whatever chmod is told; a
    // FUSE mount without default_permissions shows modes its daemon does not go by.
    m.fixed = m.type == "vfat" || m.type == "msdos" || m.type == "exfat" || m.type == "ntfs" ||
              m.type == "ntfs3" || m.type == "fuseblk" ||
              (is_fuse(m.type) && !has_option(m.options, "default_permissions"));
    // Nobody but the account that mounted it may reach a FUSE mount without allow_other or
    // allow_root, root included.
    m.owner_alone = is_fuse(m.type) && !has_option(m.options, "allow_other") &&
                    !has_option(m.options, "allow_root");
    m.mounted_by = mounter_of(m.options);
    m.described =
        "a " + printable(m.type) + " file system (mount options " + printable(m.options) + ")";
    return m;
}

bool mount_keeps_others_out(const Mount& mount, std::uint64_t owner) {
    return mount.owner_alone && mount.mounted_by == owner;
}

std::string writers_refusal(const platform::FileInfo& info, std::string_view shown,
                            const Mount& mount) {
    std::string why = std::string(shown) + " may be written by other accounts (mode " +
                      octal(info.mode) + ", or its access list)";
    if (!mount.fixed) return why + "; take that away first (chmod go-w, setfacl -b)";
    return why + ", as its mount shows it: " + mount.described +
           " keeps no modes of its own, so chmod cannot take that away; mount it for the board's "
           "account alone (uid=" +
           std::to_string(info.owner) + ",gid=<its group>,dmask=022,fmask=133" +
           (is_fuse(mount.type) ? ", or by that account itself without allow_other" : "") + ")";
}

bool is_separator(char c) {
    return protocols::is_path_separator(c);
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
    if (protocols::is_drive(folder))
        return {std::string(folder) + protocols::PathSeparator, std::string(path.substr(cut))};
    return {std::string(folder), std::string(path.substr(cut))};
}

std::string joined(std::string_view folder, std::string_view leaf) {
    std::string path(folder);
    if (path.empty() || !is_separator(path.back())) path += protocols::PathSeparator;
    return path + std::string(leaf);
}

// The host ends the name with a separator; shown without one, but for a root.
std::string shown_path(platform::FolderHandle folder, std::string_view fallback) {
    return protocols::folder_full_path(platform::installed_host(), folder, fallback);
}

Placed place_named(std::string_view option, const Board& board, std::string_view default_leaf) {
    platform::Platform& os = platform::installed_host();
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
    return protocols::resolve_name(platform::installed_host(), ListLeaf);
}

std::string account_text(std::uint64_t id) {
    if (id == platform::NoOwner) return "an account the host does not name";
    platform::AccountResult found =
        protocols::find_account(platform::installed_host(), static_cast<std::uint32_t>(id));
    if (found.error == OsError::none && id <= 0xFFFFFFFFu)
        return "account " + printable(found.account.name_view()) + " (uid " + std::to_string(id) +
               ")";
    return "account number " + std::to_string(id);
}

std::string acting_note(const Board& board) {
    if (board.account.empty()) return {};
    return "; acting as " + account_text(board.owner);
}

std::string refused_file_note(const Board& board, std::uint16_t number, std::string_view target,
                              platform::OsError cause) {
    platform::Platform& os = platform::installed_host();
    // Refused, or to be written through a handle that could only be had for reading.
    // Not where another program holds it: its rights are not what stopped the run.
    const bool refused = cause == OsError::access_denied || cause == OsError::bad_handle ||
                         (cause == OsError::none &&
                          (number == failure::WriteRefused || number == failure::AccessRefused));
    if (!refused || target.empty() || !board.folder.is_open()) return {};
    platform::InfoResult info = os.query_entry(board.folder, protocols::resolve_name(os, target),
                                               platform::Links::not_followed);
    // A folder or a pipe in the list's place is refused for what it is, not for its rights.
    if (info.error != OsError::none || info.info.kind != platform::FileKind::regular) return {};
    return "; " + printable(target) + " belongs to " + account_text(info.info.owner) + ", mode " +
           octal(info.info.mode);
}

std::string folder_refusal(platform::FolderHandle folder, std::string_view shown) {
    platform::Platform& os = platform::installed_host();
    platform::InfoResult r = os.query_folder(folder);
    if (r.error != OsError::none) {
        return "cannot examine " + std::string(shown) + ": " + std::string(error_text(r.error));
    }
    if (r.info.is_link) return std::string(shown) + " is a link (a reparse point)";
    if (std::string why = owner_refusal(r.info.owner, shown); !why.empty()) return why;
    if (protocols::folder_writable_by_others(os, folder)) {
        Mount mount = mount_of(folder);
        if (mount_keeps_others_out(mount, r.info.owner)) return {};
        return writers_refusal(r.info, shown, mount);
    }
    return {};
}

std::string private_folder_refusal(platform::FolderHandle folder, std::string_view shown) {
    platform::InfoResult info = platform::installed_host().query_folder(folder);
    if (info.error == OsError::none && (info.info.mode & 077) == 0) return {};
    if (info.error == OsError::none) {
        // Where the mount fixes the modes, what it shows is all there is: no other account
        // may write it, as folder_refusal has found.
        Mount mount = mount_of(folder);
        if (mount.fixed || mount_keeps_others_out(mount, info.info.owner)) return {};
    }
    return std::string(shown) + " must be its owner's alone (mode 0700, chmod 700 it)";
}

std::string file_refusal(platform::FileHandle file, std::string_view shown,
                         platform::FolderHandle folder) {
    platform::Platform& os = platform::installed_host();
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
    if (protocols::writable_by_others(os, file)) {
        Mount mount = folder.is_open() ? mount_of(folder) : Mount{};
        if (mount_keeps_others_out(mount, r.info.owner)) return {};
        return writers_refusal(r.info, shown, mount);
    }
    return {};
}

namespace {

// In a folder its group may write, the list is the account's own plain file of one name: a
// second name would lead the in-place rewrite into another of the account's files.
std::string shared_list_refusal(const platform::FileInfo& info) {
    platform::Platform& os = platform::installed_host();
    const std::string what = std::string(ListLeaf) + " in a board folder its group may write";
    if (info.is_link) return what + " is a symbolic link; only the list itself is purged there";
    if (info.kind != platform::FileKind::regular) return what + " is not a plain file";
    if (info.links > 1) {
        return what + " has other names (hard links); only a list of one name is purged there";
    }
    if (info.owner != os.running_account()) {
        return what + " belongs to " + account_text(info.owner) + ", not to " +
               account_text(os.running_account()) + "; only the account's own list is purged there";
    }
    return {};
}

}  // namespace

std::string held_list_refusal(const Board& board, platform::FileHandle list,
                              platform::FolderHandle folder) {
    if (!board.shared) return {};
    platform::Platform& os = platform::installed_host();
    const std::string what = std::string(ListLeaf) + " in a board folder its group may write";
    platform::InfoResult where =
        folder.is_open() ? os.query_folder(folder) : platform::InfoResult{};
    if (!folder.is_open() || where.error != OsError::none ||
        where.info.identity.device != board.identity.device ||
        where.info.identity.number != board.identity.number) {
        return what + " is not in the board folder itself; only the list itself is purged there";
    }
    platform::InfoResult held = os.query_file(list);
    if (held.error != OsError::none) {
        return "cannot examine the list: " + std::string(error_text(held.error));
    }
    return shared_list_refusal(held.info);
}

std::string list_refusal(const Board& board) {
    platform::Platform& os = platform::installed_host();
    platform::InfoResult named =
        os.query_entry(board.folder, list_leaf(), platform::Links::not_followed);
    if (board.shared && named.error == OsError::none) {
        if (std::string why = shared_list_refusal(named.info); !why.empty()) return why;
    }
    if (named.error != OsError::none || !named.info.is_link) return {};
    if (!protocols::WalksPaths) {
        return std::string(ListLeaf) +
               " is a link (a reparse point); only the list itself is purged";
    }
    const std::string what = std::string(ListLeaf) + " is a symbolic link ";
    platform::HostName leaf;
    platform::FolderResult folder =
        protocols::open_folder_of(os, protocols::resolve_name(os, ListLeaf), leaf);
    if (folder.error != OsError::none) return what + "to a folder this account may not open";
    platform::InfoResult where = os.query_folder(folder.folder);
    platform::InfoResult target =
        os.query_entry(folder.folder, leaf, platform::Links::not_followed);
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
        return what + "to a file of " + account_text(target.info.owner) + ", not of " +
               account_text(os.running_account()) + ", the account kavro-nightly runs as";
    }
    return {};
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
    platform::Platform& os = platform::installed_host();
    if (os.running_account() != 0 || board.owner == 0) return {};
    platform::AccountResult found =
        protocols::find_account(os, static_cast<std::uint32_t>(board.owner));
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
    OsError e = protocols::become_account(os, found.account);
    if (e != OsError::none) {
        return "cannot take the account " + printable(found.account.name_view()) + " (" +
               std::to_string(board.owner) +
               "), the board folder's owner: " + std::string(error_text(e));
    }
    board.account = found.account.name_view();
    return {};
}

// A folder or link the walk met on the board's path.
struct PathPart {
    std::string shown;
    platform::FileInfo info;
    OsError error = OsError::none;  // of the look at it
    bool link = false;
    std::string target;  // a link's text
    protocols::FolderWriters writers;
    Mount mount;  // of a folder others may write
};

struct Walked {
    platform::FolderHandle folder;  // the board folder, held
    std::string shown;              // the board folder, or the part the walk stopped at
    OsError error = OsError::none;
    bool at_last = false;       // it stopped at the path's last part
    platform::InfoResult last;  // what that part is
    std::string why;            // a refusal of the walk's own
    Ending ending = FailureEnding;
    std::vector<PathPart> parts;
};

// A FUSE mount that this account may not enter, where the walk was refused at `leaf`: the
// mount on it, or the one it is in.
std::string locked_mount(platform::FolderHandle folder, const platform::HostName& leaf,
                         std::string_view shown) {
    platform::Platform& os = platform::installed_host();
    platform::VolumeResult v = os.query_volume(folder, leaf);
    if (v.error != OsError::none || !is_fuse(v.volume.type_view())) return {};
    std::string_view options = v.volume.options_view();
    if (has_option(options, "allow_other")) return {};
    const bool root = os.running_account() == 0;
    if (has_option(options, "allow_root") && root) return {};
    // Its own account was refused by the modes, not by the mount.
    const std::uint64_t mounter = mounter_of(options);
    if (mounter == os.running_account()) return {};
    return printable(shown) + " is on a " + printable(v.volume.type_view()) +
           " mount (mount options " + printable(options) + ") that " +
           (mounter == platform::NoOwner ? std::string("an account") : account_text(mounter)) +
           " made without allow_other or allow_root: nobody but the account that mounted it" +
           (root ? ", not even root," : "") +
           " may enter it; mount it with -o allow_root (or allow_other), or run kavro-nightly as "
           "that account";
}

// The path as given, walked from the root folder (see protocols::walk_path), with the mount of
// every folder others may write noted, and why a FUSE mount kept this account out.
class BoardWalkWatch final : public protocols::WalkWatch {
  public:
    void folder_met(platform::FolderHandle folder, const protocols::WalkedPart& part,
                    std::size_t index) override {
        if (!part.writers.any()) return;
        if (mounts.size() <= index) mounts.resize(index + 1);
        mounts[index] = mount_of(folder);
    }
    void refused(platform::FolderHandle folder, const platform::HostName& leaf,
                 std::string_view path) override {
        locked = locked_mount(folder, leaf, path);
    }
    std::vector<Mount> mounts;
    std::string locked;
};

Walked walk_path(std::string_view given) {
    BoardWalkWatch watch;
    protocols::PathWalk walk = protocols::walk_path(platform::installed_host(), given, watch);
    Walked w;
    w.folder = walk.folder;
    w.shown = walk.reached;
    w.error = walk.error;
    w.at_last = walk.at_last;
    w.last = walk.last;
    for (std::size_t i = 0; i < walk.parts.size(); ++i) {
        protocols::WalkedPart& part = walk.parts[i];
        PathPart p;
        p.shown = printable(part.path);
        p.info = part.info;
        p.error = part.error;
        p.link = part.link;
        p.target = std::move(part.target);
        p.writers = part.writers;
        if (i < watch.mounts.size()) p.mount = std::move(watch.mounts[i]);
        w.parts.push_back(std::move(p));
    }
    switch (walk.end) {
        case protocols::PathWalk::End::reached:
            break;
        case protocols::PathWalk::End::no_full_path:
            w.why = "cannot tell the current folder's full path, which " + printable(given) +
                    " starts from: give the board folder's full path";
            break;
        case protocols::PathWalk::End::too_many_links:
            w.ending = RefusedEnding;
            w.why = "more than " + std::to_string(protocols::MaxLinks) +
                    " symbolic links on the way to " + printable(given) + ", the last " +
                    printable(walk.reached);
            break;
        case protocols::PathWalk::End::stopped:
            if (walk.error == OsError::access_denied) {
                w.why = watch.locked;
                w.ending = RefusedEnding;
            }
            break;
    }
    return w;
}

// Every folder and link on the way, judged now that the board folder's owner is known: a link
// is followed only where root, that owner or the account running this made it, and a folder
// must be one of theirs that no one else may write, unless its sticky bit keeps others from
// renaming what is in it.
std::string path_refusal(const Walked& w, const platform::FileInfo& board) {
    const std::uint64_t me = platform::installed_host().running_account();
    auto trusted = [&](std::uint64_t owner) {
        return owner == 0 || owner == board.owner || owner == me;
    };
    const std::string owners =
        "neither root nor the board folder's owner (" + account_text(board.owner) + ")";
    for (const PathPart& p : w.parts) {
        if (p.link) {
            if (trusted(p.info.owner)) continue;
            return "the symbolic link " + p.shown + " (to " + printable(p.target) +
                   ") on the board folder's path belongs to " + account_text(p.info.owner) + ", " +
                   owners + ": only their links are followed; give the board folder's " +
                   "path without it (" + printable(w.shown) + "), or have root make the link";
        }
        if (p.error != OsError::none) {
            return "cannot examine " + p.shown +
                   ", on the board folder's path: " + std::string(error_text(p.error));
        }
        if (p.info.identity.device == board.identity.device &&
            p.info.identity.number == board.identity.number) {
            continue;  // the board folder itself, judged as such
        }
        const std::string part = "the folder " + p.shown + " on the board folder's path";
        if (!trusted(p.info.owner)) {
            return part + " belongs to " + account_text(p.info.owner) + " (mode " +
                   octal(p.info.mode) + "), " + owners +
                   ": its owner could put another folder in the board's place; move the board "
                   "out of it, or make it root's (chown root " +
                   p.shown + ")";
        }
        const bool written = p.writers.group || p.writers.others || p.writers.listed;
        if (!written || (p.info.mode & 01000) != 0 || mount_keeps_others_out(p.mount, board.owner))
            continue;
        std::string why = part + " may be written by " +
                          (p.writers.others  ? std::string("every account")
                           : p.writers.group ? std::string("its group")
                                             : std::string("the accounts its access list names")) +
                          " (owner " + account_text(p.info.owner) + ", mode " + octal(p.info.mode) +
                          "): any of them could rename the board's folder and put another in its "
                          "place";
        if (p.mount.fixed) {
            return why + "; " + p.mount.described +
                   " keeps no modes of its own: mount it for the board's account alone (uid=" +
                   std::to_string(board.owner) + ",dmask=022,fmask=133" +
                   (is_fuse(p.mount.type) ? ", or by that account itself without allow_other"
                                          : "") +
                   ")";
        }
        return why + "; take that away (chmod go-w " + p.shown +
               ", setfacl -b) or give it the sticky bit (chmod +t " + p.shown +
               "), or move the board";
    }
    return {};
}

// The board folder, as the account the run acts as: its own or root's, and written by no one
// else; but by its group where the run acts as its owner (a group member may change the list in
// any case), and as its mount shows it where the mount lets no other account in.
std::string board_folder_refusal(Board& board) {
    platform::Platform& os = platform::installed_host();
    const std::string shown = "the board folder " + board.shown;
    platform::InfoResult r = os.query_folder(board.folder);
    if (r.error != OsError::none) {
        return "cannot examine " + shown + ": " + std::string(error_text(r.error));
    }
    if (r.info.is_link) return shown + " is a link (a reparse point)";
    if (std::string why = owner_refusal(r.info.owner, shown); !why.empty()) return why;
    protocols::FolderWriters w = protocols::folder_writers(os, board.folder);
    if (!w.group && !w.others && !w.listed) return {};
    Mount mount = mount_of(board.folder);
    if (mount_keeps_others_out(mount, r.info.owner)) {
        board.shared = true;
        return {};
    }
    const bool as_owner = os.running_account() != 0 && r.info.owner == os.running_account();
    const bool group_alone = w.group && !w.others && !w.listed;
    if (group_alone && as_owner && !mount.fixed) {
        board.shared = true;
        return {};
    }
    std::string why = writers_refusal(r.info, shown, mount);
    if (group_alone && !as_owner) {
        why +=
            "; one its group may write is used only by a run as its owner, not by root for a "
            "folder of root's";
    }
    return why;
}

// The board folder by the host's own lookup of its path.
HeldBoard hold_by_lookup(const Options& options) {
    platform::Platform& os = platform::installed_host();
    const std::string given = printable(options.board);
    platform::HostName path = os.path_name(options.board);
    platform::InfoResult what = os.query_entry({}, path, platform::Links::not_followed);
    if (what.error == OsError::not_found || what.error == OsError::invalid) {
        // The list named in another letter case than it has, say.
        if (names_the_list(options.board) &&
            os.query_entry({}, os.path_name(split_path(options.board).folder),
                           platform::Links::not_followed)
                    .info.kind == platform::FileKind::folder) {
            return not_held(
                {"usage", Usage},
                given + " looks like the user list itself; give the folder that holds it");
        }
        return not_held(NotFoundEnding, "no folder " + given);
    }
    // A link is never followed here.
    if (what.error == OsError::none && what.info.is_link) {
        return not_held(RefusedEnding,
                        given + " is a link (a reparse point): give the folder itself");
    }
    platform::FolderResult opened = os.open_folder(path, false);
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
    if (std::string why = board_folder_refusal(r.board); !why.empty()) {
        return not_held(RefusedEnding, why);
    }
    r.held = true;
    return r;
}

// The board folder by the run's own walk of its path.
HeldBoard hold_by_walk(const Options& options) {
    platform::Platform& os = platform::installed_host();
    const std::string given = printable(options.board);
    Walked w = walk_path(options.board);
    if (!w.folder.is_open()) {
        if (!w.why.empty()) return not_held(w.ending, w.why);
        if (w.at_last && w.last.error == OsError::none &&
            w.last.info.kind == platform::FileKind::regular) {
            return not_held({"usage", Usage},
                            names_the_list(options.board)
                                ? given + " is the user list itself; give the folder that holds it"
                                : given + " is a file, not a folder");
        }
        if (w.error == OsError::not_found || w.error == OsError::invalid) {
            // The list named in another letter case than it has, say.
            if (w.at_last && names_the_list(options.board)) {
                return not_held(
                    {"usage", Usage},
                    given + " looks like the user list itself; give the folder that holds it");
            }
            return not_held(NotFoundEnding, "no folder " + given);
        }
        std::string part = printable(w.shown);
        return not_held(FailureEnding,
                        "cannot open the folder " + part +
                            (w.at_last ? std::string() : ", on the way to " + given) + ": " +
                            std::string(error_text(w.error)));
    }
    HeldBoard r;
    r.board.folder = w.folder;
    r.board.shown = printable(w.shown);
    platform::InfoResult info = os.query_folder(w.folder);
    if (info.error != OsError::none) {
        static_cast<void>(os.close_folder(w.folder));
        return not_held(FailureEnding, "cannot examine " + r.board.shown + ": " +
                                           std::string(error_text(info.error)));
    }
    r.board.owner = info.info.owner;
    r.board.identity = info.info.identity;
    if (std::string why = path_refusal(w, info.info); !why.empty()) {
        static_cast<void>(os.close_folder(w.folder));
        return not_held(RefusedEnding, why);
    }
    if (std::string why = switch_to_owner(r.board); !why.empty()) {
        return not_held(RefusedEnding, why);
    }
    if (std::string why = board_folder_refusal(r.board); !why.empty()) {
        static_cast<void>(os.close_folder(w.folder));
        return not_held(RefusedEnding, why + acting_note(r.board));
    }
    r.held = true;
    return r;
}

}  // namespace

HeldBoard hold_board(const Options& options) {
    return protocols::WalksPaths ? hold_by_walk(options) : hold_by_lookup(options);
}

namespace {

// A folder by its path as the host looks it up: where the host keeps no owners' bits to judge
// a path by (Windows).
bool open_named_by_lookup(std::string_view path, HeldFolder& h, platform::FolderHandle& folder) {
    platform::Platform& os = platform::installed_host();
    platform::FolderResult opened = os.open_folder(os.path_name(path), false);
    if (opened.error != OsError::none) {
        h.missing = opened.error == OsError::not_found;
        h.why = "cannot open the folder " + printable(path) + ": " +
                std::string(error_text(opened.error));
        return false;
    }
    folder = opened.folder;
    h.shown = printable(shown_path(folder, path));
    return true;
}

// A folder by its path walked from the root, every part judged against the board's owner.
bool open_named_by_walk(std::string_view path, const Board& board, HeldFolder& h,
                        platform::FolderHandle& folder) {
    platform::Platform& os = platform::installed_host();
    Walked w = walk_path(path);
    if (!w.folder.is_open()) {
        h.missing = w.why.empty() && (w.error == OsError::not_found || w.error == OsError::invalid);
        h.why = !w.why.empty() ? w.why
                               : "cannot open the folder " + printable(w.shown) + ": " +
                                     std::string(error_text(w.error));
        return false;
    }
    folder = w.folder;
    h.shown = printable(w.shown);
    platform::InfoResult info = os.query_folder(folder);
    platform::FileInfo judged = info.info;
    judged.owner = board.owner;  // the path is judged against the board's owner
    std::string why = info.error != OsError::none
                          ? "cannot examine " + h.shown + ": " + std::string(error_text(info.error))
                          : path_refusal(w, judged);
    if (!why.empty()) {
        static_cast<void>(os.close_folder(folder));
        h.why = why;
        return false;
    }
    return true;
}

}  // namespace

HeldFolder hold_named_folder(std::string_view path, const Board& board) {
    platform::Platform& os = platform::installed_host();
    HeldFolder h;
    platform::FolderHandle folder;
    const bool opened = protocols::WalksPaths ? open_named_by_walk(path, board, h, folder)
                                              : open_named_by_lookup(path, h, folder);
    if (!opened) return h;
    if (std::string why = folder_refusal(folder, h.shown); !why.empty()) {
        static_cast<void>(os.close_folder(folder));
        h.why = why;
        return h;
    }
    h.folder = folder;
    return h;
}

}  // namespace kavro::nightly
