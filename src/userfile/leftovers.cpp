// What runs that died left: their new-list files and unfinished recovery copies (KVnnnnnn.NEW,
// KVnnnnnn.RCV) beside the user file, their scratch files and unfinished recovery copies in the
// current folder. Each run holds the files it makes locked while they exist, so a file
// of those names that can be locked has no live creator: it is deleted. Files held, or that
// this run may not open, stay. A whole recovery copy (USERLIST.RCV) is never among them: it is
// the operator's.
#include <array>
#include <string>

#include "userfile/open_user.h"
#include "userfile/user_file.h"

namespace kavro::userfile {
namespace {

using platform::OsError;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "PPxnnnnn" + suffix, x a digit or a lower-case letter, as make_candidate_name spells them.
bool is_run_file(std::string_view leaf, std::string_view prefix, std::string_view suffix) {
    if (leaf.size() != 8 + suffix.size() || !leaf.starts_with(prefix) || !leaf.ends_with(suffix)) {
        return false;
    }
    if (!is_digit(leaf[2]) && !(leaf[2] >= 'a' && leaf[2] <= 'z')) return false;
    for (std::size_t i = 3; i < 8; ++i) {
        if (!is_digit(leaf[i])) return false;
    }
    return true;
}

// Gathers the names first: deleting while listing could skip entries.
struct Gather final : platform::FolderVisitor {
    std::string_view prefix;
    std::string_view suffix;
    std::array<std::array<char, 12>, 64> names{};
    std::size_t count = 0;
    void entry(std::string_view leaf) override {
        if (count == names.size() || !is_run_file(leaf, prefix, suffix)) return;
        leaf.copy(names[count].data(), leaf.size());
        ++count;
    }
};

void remove_dead(platform::FolderHandle folder, std::string_view prefix, std::string_view suffix) {
    platform::Platform& os = platform::os();
    Gather found;
    found.prefix = prefix;
    found.suffix = suffix;
    if (os.list_folder(folder, found) != OsError::none) return;
    for (std::size_t i = 0; i < found.count; ++i) {
        std::string_view leaf(found.names[i].data(), 8 + suffix.size());
        static_cast<void>(os.delete_unused_in(folder, os.leaf_name(leaf)));
    }
}

}  // namespace

void remove_dead_leftovers() {
    platform::Platform& os = platform::os();
    // Beside the user file: through the folder held since its first open.
    const platform::FolderHandle beside = held_user_file().folder;
    if (beside.is_open()) {
        remove_dead(beside, "KV", ".NEW");
        remove_dead(beside, "KV", ".RCV");
    }
    platform::FolderResult here = os.open_current_folder();
    if (here.error == OsError::none) {
        remove_dead(here.folder, ScratchNameTemplate.substr(0, 2), "");
        remove_dead(here.folder, "KV", ".RCV");
        static_cast<void>(os.close_folder(here.folder));
    }
}

}  // namespace kavro::userfile
