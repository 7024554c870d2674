// The files a run makes: the table of their kinds, and their maker where the run holds their
// folder.
#pragma once

#include "platform/platform.h"
#include "protocols/run_files.h"

namespace kavro::userfile {

using protocols::fits_run_name;
using protocols::MadeRunFile;
using protocols::mode_of;
using protocols::run_file_name;
using protocols::RunFileKind;
using protocols::RunFolder;
using protocols::RunName;
using protocols::RunNameCandidates;
using protocols::RunNameSize;

inline constexpr RunFileKind ScratchKind{"ZZ", "", RunFolder::current,
                                         platform::Exposure::owner_only};
inline constexpr RunFileKind NewListKind{"KV", ".NEW", RunFolder::beside_list,
                                         platform::Exposure::owner_only};
inline constexpr RunFileKind RecoveryPartKind{"KV", ".RCV", RunFolder::beside_list,
                                              platform::Exposure::owner_only};
// kavro-nightly's dated copy while it is written, in the backups folder.
inline constexpr RunFileKind CopyPartKind{"KV", ".CPY", RunFolder::given,
                                          platform::Exposure::owner_only};

// kavro-nightly's log written anew, beside the log, until it takes the log's place.
inline constexpr RunFileKind LogPartKind{"KV", ".LOG", RunFolder::given,
                                         platform::Exposure::owner_only};

static_assert(fits_run_name(ScratchKind) && fits_run_name(NewListKind) &&
              fits_run_name(RecoveryPartKind) && fits_run_name(CopyPartKind) &&
              fits_run_name(LogPartKind));

// A new file of a kind (see protocols::make_run_file): beside the user file in the folder the
// run holds it by, in the current folder by name, or in `folder`, the caller's; one made but
// not removed again is named when the run ends.
MadeRunFile make_run_file(const RunFileKind& kind, platform::FolderHandle folder = {});
// Deletes `leaf` in `folder` only while it is still the file `made` says: a run removes no
// file it did not make.
platform::OsError delete_if_same(platform::FolderHandle folder, const platform::HostName& leaf,
                                 const platform::FileIdentity& made);

}  // namespace kavro::userfile
