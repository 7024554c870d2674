// The run's files made where the run holds their folder, and named where one stays behind.
#include "userfile/run_files.h"

#include "failure/failure.h"
#include "userfile/open_user.h"

namespace kavro::userfile {

using platform::OsError;

bool first_free_name(const RunFileKind& kind, MadeRunFile& made) {
    return protocols::first_free_name(platform::installed_host(), kind, made);
}

MadeRunFile make_run_file(const RunFileKind& kind, platform::FolderHandle folder) {
    if (kind.folder == RunFolder::beside_list) folder = held_user_file().folder;
    MadeRunFile made = protocols::make_run_file(platform::installed_host(), kind, folder);
    if (!made.looked) static_cast<void>(note_if_left(made.removal, kind, made.leaf));
    return made;
}

OsError delete_if_same(platform::FolderHandle folder, const platform::HostName& leaf,
                       const platform::FileIdentity& made) {
    return protocols::delete_if_same(platform::installed_host(), folder, leaf, made);
}

}  // namespace kavro::userfile
