#include "protocols/path_walk.h"

#include <array>
#include <deque>

#include "protocols/host_syntax.h"

namespace kavro::protocols {
namespace {

using platform::OsError;

std::deque<std::string> parts_of(std::string_view path) {
    std::deque<std::string> parts;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    }
    return parts;
}

std::string joined(std::string_view folder, std::string_view leaf) {
    std::string path(folder);
    if (path.empty() || !is_path_separator(path.back())) path += PathSeparator;
    path.append(leaf);
    return path;
}

void note_folder(platform::Platform& host, PathWalk& w, platform::FolderHandle folder,
                 std::string path, WalkWatch& watch) {
    WalkedPart p;
    p.path = std::move(path);
    platform::InfoResult info = host.query_folder(folder);
    p.info = info.info;
    p.error = info.error;
    p.writers = folder_writers(host, folder);
    if (p.writers.error != OsError::none && p.error == OsError::none) p.error = p.writers.error;
    w.parts.push_back(std::move(p));
    watch.folder_met(folder, w.parts.back(), w.parts.size() - 1);
}

}  // namespace

std::string folder_full_path(platform::Platform& host, platform::FolderHandle folder,
                             std::string_view fallback) {
    std::array<char, 8192> text;
    std::size_t n = host.folder_path(folder, text);
    if (n == 0) return std::string(fallback);
    std::string_view path(text.data(), n);
    std::string_view root = path.substr(0, root_length(path));
    if (path.size() > root.size() && is_path_separator(path.back())) path.remove_suffix(1);
    return std::string(path);
}

platform::FolderResult open_root(platform::Platform& host) {
    platform::FolderResult here = host.open_folder(host.path_name("."), false);
    const platform::HostName up = host.path_name("..");
    for (int depth = 0; here.error == OsError::none && depth < 4096; ++depth) {
        platform::FolderResult parent = host.pass_folder_in(here.folder, up);
        platform::InfoResult a = host.query_folder(here.folder);
        platform::InfoResult b = parent.error == OsError::none ? host.query_folder(parent.folder)
                                                               : platform::InfoResult{};
        if (parent.error != OsError::none || a.error != OsError::none || b.error != OsError::none) {
            if (parent.error == OsError::none) static_cast<void>(host.close_folder(parent.folder));
            break;
        }
        const bool top = a.info.identity.device == b.info.identity.device &&
                         a.info.identity.number == b.info.identity.number;
        static_cast<void>(host.close_folder(top ? parent.folder : here.folder));
        if (top) return here;
        here = parent;
    }
    if (here.error == OsError::none) static_cast<void>(host.close_folder(here.folder));
    return host.open_folder(host.path_name("/"), false);
}

PathWalk walk_path(platform::Platform& host, std::string_view given, WalkWatch& watch) {
    PathWalk w;
    std::string path(given);
    if (!path.empty() && path.front() != '/') {
        platform::FolderResult here = host.open_folder(host.path_name("."), false);
        std::string current =
            here.error == OsError::none ? folder_full_path(host, here.folder, "") : "";
        if (here.error == OsError::none) static_cast<void>(host.close_folder(here.folder));
        if (current.empty() || current.front() != '/') {
            w.error = here.error == OsError::none ? OsError::unsupported : here.error;
            w.end = PathWalk::End::no_full_path;
            return w;
        }
        path = joined(current, path);
    }
    std::deque<std::string> todo = parts_of(path);
    if (path.empty()) {
        w.error = OsError::not_found;
        w.at_last = true;
        return w;
    }
    platform::FolderResult root = open_root(host);
    w.reached = "/";
    if (root.error != OsError::none) {
        w.error = root.error;
        return w;
    }
    platform::FolderHandle here = root.folder;
    std::string here_path = "/";
    note_folder(host, w, here, here_path, watch);
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        const platform::HostName leaf = host.path_name(part);
        const std::string next_path = joined(here_path, part);
        // The folders on the way need only be searched; the last is held to be read.
        platform::FolderResult next =
            todo.empty() ? host.open_folder_in(here, leaf) : host.pass_folder_in(here, leaf);
        if (next.error == OsError::none) {
            static_cast<void>(host.close_folder(here));
            here = next.folder;
            here_path = folder_full_path(host, here, next_path);
            note_folder(host, w, here, here_path, watch);
            continue;
        }
        platform::InfoResult what = host.query_entry(here, leaf, platform::Links::not_followed);
        if (what.error == OsError::none && what.info.is_link) {
            std::array<char, 4096> text{};
            platform::IoResult got = host.read_link_in(here, leaf, text);
            if (got.error == OsError::none && got.count > 0 && ++links <= MaxLinks) {
                WalkedPart link;
                link.path = next_path;
                link.info = what.info;
                link.link = true;
                link.target.assign(text.data(), got.count);
                std::deque<std::string> more = parts_of(link.target);
                todo.insert(todo.begin(), more.begin(), more.end());
                const bool from_root = link.target.front() == '/';
                w.parts.push_back(std::move(link));
                if (!from_root) continue;
                static_cast<void>(host.close_folder(here));
                root = open_root(host);
                if (root.error != OsError::none) {
                    w.error = root.error;
                    w.reached = "/";
                    return w;
                }
                here = root.folder;
                here_path = "/";
                continue;
            }
            static_cast<void>(host.close_folder(here));
            w.reached = next_path;
            w.error = got.error != OsError::none ? got.error : OsError::invalid;
            if (got.error == OsError::none) w.end = PathWalk::End::too_many_links;
            return w;
        }
        w.error = next.error;
        w.reached = next_path;
        w.at_last = todo.empty();
        w.last = what;
        if (next.error == OsError::access_denied) watch.refused(here, leaf, next_path);
        static_cast<void>(host.close_folder(here));
        return w;
    }
    w.end = PathWalk::End::reached;
    w.folder = here;
    w.reached = here_path;
    return w;
}

}  // namespace kavro::protocols
