// The one maker of the files a run makes, over the table of their kinds.
#include "userfile/run_files.h"
#include "failure/failure.h"
#include "protocols/entries.h"
#include "protocols/names.h"
#include "userfile/open_user.h"

namespace kavro::userfile {

using platform::OsError;

bool first_free_name(const RunFileKind& kind, MadeRunFile& made) {
    platform::Platform& os = platform::os();
    const std::uint32_t process = os.process_number();
    for (int index = 0; index < RunNameCandidates; ++index) {
        std::string_view name = run_file_name(kind, process, index, made.text);
        made.text_length = name.size();
        made.leaf = protocols::resolve_name(os, name);
        // A link that leads nowhere still holds its name.
        if (protocols::entry_state(os, {}, made.leaf, platform::Links::not_followed) ==
            protocols::EntryState::absent) {
            return true;
        }
    }
    return false;
}

MadeRunFile make_run_file(const RunFileKind& kind, platform::FolderHandle folder) {
    platform::Platform& os = platform::os();
    if (kind.folder == RunFolder::beside_list) folder = held_user_file().folder;
    const bool by_name = kind.folder == RunFolder::current;
    MadeRunFile made;
    // A folder refused to the run takes no file.
    made.error = OsError::access_denied;
    if (!by_name && !folder.is_open()) return made;
    made.error = OsError::exists;
    platform::OpenResult created{{}, OsError::exists};
    made.every_name_taken = true;
    if (by_name && first_free_name(kind, made)) {
        // A name that appeared since the look is a refusal, not one to pass over.
        made.every_name_taken = false;
        created = os.create_file(made.leaf, kind.exposure);
    }
    const std::uint32_t process = os.process_number();
    for (int index = 0; !by_name && index < RunNameCandidates; ++index) {
        std::string_view name = run_file_name(kind, process, index, made.text);
        made.text_length = name.size();
        made.leaf = os.leaf_name(name);
        created = os.create_in(folder, made.leaf, kind.exposure);
        if (created.error != OsError::exists) {
            made.every_name_taken = false;
            break;
        }
    }
    made.error = created.error;
    if (made.error != OsError::none) return made;
    made.handle = created.handle;
    if (by_name) return made;
    platform::InfoResult info = os.query_file(made.handle);
    if (info.error != OsError::none) {
        // Just made and still empty: it is the run's to remove.
        static_cast<void>(os.close_file(made.handle));
        static_cast<void>(note_if_left(os.delete_in(folder, made.leaf), kind, made.leaf));
        made.handle = {};
        made.error = info.error;
        made.looked = false;
        return made;
    }
    made.identity = info.info.identity;
    return made;
}

}  // namespace kavro::userfile
