/*
 * Builds candidate names from a process number, creates a file under one of them, and deletes a
 * file by name only after its identity matches. `make_run_file` takes one of two paths: in the
 * current folder `first_free_name` picks a name and one creation is tried, while in a held folder
 * the creation itself tests each candidate in turn. The identity recorded on the held-folder path
 * is the kind `delete_if_same` compares.
 */
#include "protocols/run_files.h"

#include <cstring>

#include "protocols/entries.h"
#include "protocols/names.h"

namespace kavro::protocols {

using platform::OsError;

// Digits are filled from the right, so a longer process number keeps its last six and a shorter
// one gets leading zeros: 1234567 gives 234567 at index 0 and b34567 at index 2. `prefix` must
// hold at least two characters, and the view returned points into `out`.
std::string_view run_file_name(std::string_view prefix, std::string_view suffix,
                               std::uint32_t process, int index, RunName& out) {
    std::memcpy(out.data(), prefix.data(), 2);
    for (std::size_t position = 8; position-- > 2;) {
        out[position] = static_cast<char>('0' + process % 10);
        process /= 10;
    }
    if (index > 0) out[2] = static_cast<char>('a' + index - 1);
    suffix = suffix.substr(0, RunNameSize - 8);
    std::memcpy(out.data() + 8, suffix.data(), suffix.size());
    return {out.data(), 8 + suffix.size()};
}

OsError delete_if_same(platform::Platform& host, platform::FolderHandle folder,
                       const platform::HostName& leaf, const platform::FileIdentity& made) {
    // A link is looked at itself, so one that leads to the file does not pass for it.
    platform::InfoResult named = host.query_entry(folder, leaf, platform::Links::not_followed);
    if (named.error != OsError::none) return named.error;
    if (named.info.identity.device != made.device || named.info.identity.number != made.number) {
        return OsError::not_found;
    }
    return host.delete_in(folder, leaf);
}

bool first_free_name(platform::Platform& host, const RunFileKind& kind, MadeRunFile& made) {
    const std::uint32_t process = host.process_number();
    for (int index = 0; index < RunNameCandidates; ++index) {
        std::string_view name = run_file_name(kind, process, index, made.text);
        made.text_length = name.size();
        made.leaf = resolve_name(host, name);
        // A link that leads nowhere still holds its name.
        if (entry_state(host, {}, made.leaf, platform::Links::not_followed) == EntryState::absent) {
            return true;
        }
    }
    return false;
}

MadeRunFile make_run_file(platform::Platform& host, const RunFileKind& kind,
                          platform::FolderHandle folder) {
    const bool by_name = kind.folder == RunFolder::current;
    MadeRunFile made;
    // A folder refused to the run takes no file.
    made.error = OsError::access_denied;
    if (!by_name && !folder.is_open()) return made;
    made.error = OsError::exists;
    // Starts as `exists` so that this is the error reported when no free name is found and no
    // creation is tried.
    platform::OpenResult created{{}, OsError::exists};
    made.every_name_taken = true;
    if (by_name && first_free_name(host, kind, made)) {
        // A name that appeared since the look is a refusal, not one to pass over.
        made.every_name_taken = false;
        created = host.create_file(made.leaf, kind.exposure);
    }
    const std::uint32_t process = host.process_number();
    for (int index = 0; !by_name && index < RunNameCandidates; ++index) {
        std::string_view name = run_file_name(kind, process, index, made.text);
        made.text_length = name.size();
        made.leaf = host.leaf_name(name);
        created = host.create_in(folder, made.leaf, kind.exposure);
        // Only `exists` moves on to the next candidate; success or any other refusal ends the
        // search.
        if (created.error != OsError::exists) {
            made.every_name_taken = false;
            break;
        }
    }
    made.error = created.error;
    if (made.error != OsError::none) return made;
    made.handle = created.handle;
    if (by_name) return made;
    platform::InfoResult info = host.query_file(made.handle);
    if (info.error != OsError::none) {
        // Just made and still empty: it is the run's to remove.
        static_cast<void>(host.close_file(made.handle));
        made.removal = host.delete_in(folder, made.leaf);
        // Already closed above, so the caller must not receive it.
        made.handle = {};
        made.error = info.error;
        made.looked = false;
        return made;
    }
    made.identity = info.info.identity;
    return made;
}

}  // namespace kavro::protocols
