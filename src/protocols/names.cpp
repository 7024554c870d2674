#include "protocols/names.h"

#include <string>

#include "protocols/entries.h"

namespace kavro::protocols {
namespace {

using platform::FolderHandle;
using platform::FolderResult;
using platform::HostName;
using platform::OsError;
using platform::Platform;

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool exists_as_spelled(Platform& host, const std::string& path) {
    return entry_state(host, {}, host.native_name(path), platform::Links::not_followed) ==
           EntryState::present;
}

// The first entry in byte order that matches a part ignoring case.
class CaseMatch final : public platform::FolderVisitor {
  public:
    explicit CaseMatch(std::string_view part) : part_(part) {}
    void entry(std::string_view leaf) override {
        if (!same_ignoring_ascii_case(leaf, part_)) return;
        if (!any_ || leaf < std::string_view(found_)) {
            found_.assign(leaf);
            any_ = true;
        }
    }
    [[nodiscard]] bool any() const { return any_; }
    [[nodiscard]] const std::string& found() const { return found_; }

  private:
    std::string_view part_;
    std::string found_;
    bool any_ = false;
};

// The entry of folder `dir` (the current one where empty) that matches `part` ignoring case.
bool find_ignoring_case(Platform& host, const std::string& dir, std::string_view part,
                        std::string& found) {
    FolderResult folder = host.open_folder(host.native_name(dir.empty() ? "." : dir), true);
    if (folder.error != OsError::none) return false;
    CaseMatch match(part);
    OsError listed = host.list_folder(folder.folder, match);
    static_cast<void>(host.close_folder(folder.folder));
    if (listed != OsError::none || !match.any()) return false;
    found = match.found();
    return true;
}

// The host path of a DOS name whose blanks are gone, each part as the host spells it.
std::string walked_path(Platform& host, std::string_view name) {
    std::string path;
    std::size_t i = 0;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) {
        path.push_back('/');
        i = 1;
    }
    bool matching = true;  // once a part is missing, the parts below it cannot exist either
    while (i <= name.size()) {
        std::size_t end = i;
        while (end < name.size() && name[end] != '/' && name[end] != '\\')
            ++end;
        std::string_view part = name.substr(i, end - i);
        if (!part.empty()) {
            std::string spelled = path;
            spelled.append(part);
            if (matching && part != "." && part != ".." && !exists_as_spelled(host, spelled)) {
                std::string found;
                if (find_ignoring_case(host, path, part, found)) {
                    spelled = path;
                    spelled.append(found);
                } else {
                    matching = false;
                }
            }
            path = std::move(spelled);
        }
        if (end < name.size()) path += '/';
        i = end + 1;
    }
    return path;
}

}  // namespace

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

HostName resolve_name(Platform& host, std::string_view dos_name) {
    return resolve_trimmed(host, platform::trim_blanks(dos_name));
}

HostName resolve_trimmed(Platform& host, std::string_view name) {
    // A NUL would cut the host's name short and so name another file: such a name names nothing.
    if (name.find('\0') != std::string_view::npos) return {};
    if (host.name_lookup() == platform::NameLookup::native) return host.native_name(name);
    return host.native_name(walked_path(host, name));
}

FolderResult open_folder_of(Platform& host, const HostName& name, HostName& leaf) {
    if (!name.usable()) return {{}, OsError::invalid};
    HostName real = host.real_name(name);
    HostName folder;
    if (!real.usable() || !host.split_name(real, folder, leaf)) return {{}, OsError::invalid};
    return host.open_folder(folder, true);
}

}  // namespace kavro::protocols
