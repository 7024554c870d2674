// The seam's calls as the test hosts see them: every call that can fail, one line each, so that
// counting, failing and recording them is written once (faulting_platform.h), and the walks'
// rules and the crash explorer name calls by this one enumeration. A call added to the seam is
// one line here.
//
//   X(call, result, parameters, arguments, subject, failure)
//     subject  what the call is made on, as a trace names it (faulting_platform.h)
//     failure  refused: the call is not made and its failure is answered;
//              released: the call is made, so its handle goes whatever happens, and the failure
//              is then reported
//
// Not here, since they cannot fail and change nothing: the terminal tests, the name
// resolutions (a command line's paths, a file's real name and its split among them), a
// folder's name for reports, the test of a closed standard stream and its stand-in, the
// delivery of termination requests, its blocks and the end by one, the process number, the
// running account, a pause, the date, the clocks, the lease break time and the exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/platform.h"

// clang-format off
#define KAVRO_SEAM_CALLS(X)                                                                        \
    X(read_console, IoResult, (std::span<char> into), (into), Subject::console(), refused)         \
    X(write_stream, IoResult, (StdStream stream, std::span<const char> bytes), (stream, bytes),    \
      Subject::of(stream), refused)                                                                \
    X(open_file, OpenResult, (const HostName& name, Access access), (name, access),                \
      Subject::of(name), refused)                                                                  \
    X(create_file, OpenResult, (const HostName& name, Exposure exposure), (name, exposure),        \
      Subject::of(name), refused)                                                                  \
    X(delete_file, OsError, (const HostName& name), (name), Subject::of(name), refused)            \
    X(read_file, IoResult, (FileHandle file, std::span<char> into), (file, into),                  \
      Subject::of(file), refused)                                                                  \
    X(read_file_at, IoResult, (FileHandle file, std::int64_t offset, std::span<char> into),        \
      (file, offset, into), Subject::of(file), refused)                                            \
    X(write_file, IoResult, (FileHandle file, std::span<const char> bytes), (file, bytes),         \
      Subject::of(file), refused)                                                                  \
    X(seek_file, OsError, (FileHandle file, std::int64_t offset), (file, offset),                  \
      Subject::of(file), refused)                                                                  \
    X(truncate_file, OsError, (FileHandle file), (file), Subject::of(file), refused)               \
    X(sync_file, OsError, (FileHandle file), (file), Subject::of(file), refused)                   \
    X(query_file, InfoResult, (FileHandle file), (file), Subject::of(file), refused)               \
    X(close_file, OsError, (FileHandle file), (file), Subject::of(file), released)                 \
    X(query_folder, InfoResult, (FolderHandle folder), (folder), Subject::of(folder), refused)     \
    X(create_in, OpenResult, (FolderHandle folder, const HostName& leaf, Exposure exposure),       \
      (folder, leaf, exposure), Subject::of(leaf), refused)                                        \
    X(rename_in, OsError, (FolderHandle folder, const HostName& from, const HostName& to),         \
      (folder, from, to), Subject::of(from), refused)                                              \
    X(exchange_in, OsError, (FolderHandle folder, const HostName& a, const HostName& b),           \
      (folder, a, b), Subject::of(a), refused)                                                     \
    X(delete_in, OsError, (FolderHandle folder, const HostName& leaf), (folder, leaf),             \
      Subject::of(leaf), refused)                                                                  \
    X(open_in, OpenResult, (FolderHandle folder, const HostName& leaf, Access access),             \
      (folder, leaf, access), Subject::of(leaf), refused)                                          \
    X(query_entry, InfoResult, (FolderHandle folder, const HostName& leaf, Links links),           \
      (folder, leaf, links), Subject::of(leaf), refused)                                           \
    X(check_write_access, OsError, (FolderHandle folder, const HostName& leaf), (folder, leaf),     \
      Subject::of(leaf), refused)                                                                  \
    X(check_folder_write_access, OsError, (FolderHandle folder), (folder), Subject::of(folder),    \
      refused)                                                                                     \
    X(sync_folder, OsError, (FolderHandle folder), (folder), Subject::of(folder), refused)         \
    X(close_folder, OsError, (FolderHandle folder), (folder), Subject::of(folder), released)       \
    X(lock_file, OsError, (FileHandle file), (file), Subject::of(file), refused)                   \
    X(take_lease, OsError, (FileHandle file, LeaseHold hold), (file, hold), Subject::of(file),     \
      refused)                                                                                     \
    X(lease_state, LeaseState, (FileHandle file), (file), Subject::of(file), refused)              \
    X(release_lease, OsError, (FileHandle file), (file), Subject::of(file), refused)               \
    X(list_folder, OsError, (FolderHandle folder, FolderVisitor& visitor), (folder, visitor),      \
      Subject::of(folder), refused)                                                                \
    X(set_note, OsError, (FileHandle file, std::string_view name, std::span<const char> value),    \
      (file, name, value), Subject::of(file), refused)                                             \
    X(read_note, IoResult, (FileHandle file, std::string_view name, std::span<char> into),         \
      (file, name, into), Subject::of(file), refused)                                              \
    X(read_attribute, IoResult, (FileHandle file, std::string_view name, std::span<char> into),   \
      (file, name, into), Subject::of(file), refused)                                              \
    X(read_folder_attribute, IoResult,                                                             \
      (FolderHandle folder, std::string_view name, std::span<char> into), (folder, name, into),    \
      Subject::of(folder), refused)                                                                \
    X(list_attributes, IoResult, (FileHandle file, std::span<char> into), (file, into),            \
      Subject::of(file), refused)                                                                  \
    X(set_attribute, OsError,                                                                      \
      (FileHandle file, std::string_view name, std::span<const char> value), (file, name, value),  \
      Subject::of(file), refused)                                                                  \
    X(remove_attribute, OsError, (FileHandle file, std::string_view name), (file, name),           \
      Subject::of(file), refused)                                                                  \
    X(set_owner, OsError, (FileHandle file, std::uint64_t owner, std::uint64_t group),             \
      (file, owner, group), Subject::of(file), refused)                                            \
    X(set_mode, OsError, (FileHandle file, std::uint32_t mode), (file, mode), Subject::of(file),   \
      refused)                                                                                     \
    X(open_folder, FolderResult, (const HostName& path, bool follow_link), (path, follow_link),    \
      Subject::of(path), refused)                                                                  \
    X(open_folder_in, FolderResult, (FolderHandle folder, const HostName& leaf), (folder, leaf),   \
      Subject::of(leaf), refused)                                                                  \
    X(pass_folder_in, FolderResult, (FolderHandle folder, const HostName& leaf), (folder, leaf),   \
      Subject::of(leaf), refused)                                                                  \
    X(read_link_in, IoResult, (FolderHandle folder, const HostName& leaf, std::span<char> into),  \
      (folder, leaf, into), Subject::of(leaf), refused)                                          \
    X(query_volume, VolumeResult, (FolderHandle folder, const HostName& leaf), (folder, leaf),     \
      Subject::of(folder), refused)                                                                \
    X(make_folder_in, OsError, (FolderHandle folder, const HostName& leaf), (folder, leaf),        \
      Subject::of(leaf), refused)                                                                  \
    X(open_to_append, OpenResult, (FolderHandle folder, const HostName& leaf, bool create),        \
      (folder, leaf, create), Subject::of(leaf), refused)                                          \
    X(open_to_read_shared, OpenResult, (FolderHandle folder, const HostName& leaf), (folder, leaf), \
      Subject::of(leaf), refused)                                                                  \
    X(rename_new_in, OsError, (FolderHandle folder, const HostName& from, const HostName& to),     \
      (folder, from, to), Subject::of(from), refused)                                              \
    X(enter_folder, OsError, (FolderHandle folder), (folder), Subject::of(folder), refused)        \
    X(share_lock_file, OsError, (FileHandle file), (file), Subject::of(file), refused)             \
    X(account_record, AccountResult, (std::uint32_t id), (id), Subject::account(), refused)        \
    X(read_account_file, IoResult, (AccountFile file, std::span<char> into), (file, into),         \
      Subject::account(), refused)                                                                 \
    X(set_groups, OsError, (std::span<const std::uint32_t> groups), (groups), Subject::account(),  \
      refused)                                                                                     \
    X(take_account_groups, OsError, (const Account& account), (account), Subject::account(),       \
      refused)                                                                                     \
    X(set_group_ids, OsError, (std::uint32_t group), (group), Subject::account(), refused)         \
    X(set_user_ids, OsError, (std::uint32_t user), (user), Subject::account(), refused)            \
    X(process_ids, ProcessIds, (), (), Subject::account(), refused)                                \
    X(remove_folder_in, OsError, (FolderHandle folder, const HostName& leaf), (folder, leaf),      \
      Subject::of(leaf), refused)
// clang-format on

namespace kavro::testhost {

enum class Call : std::uint8_t {
#define KAVRO_CALL_ENUMERATOR(call, ...) call,
    KAVRO_SEAM_CALLS(KAVRO_CALL_ENUMERATOR)
#undef KAVRO_CALL_ENUMERATOR
};

inline constexpr std::string_view CallNames[] = {
#define KAVRO_CALL_NAME(call, ...) #call,
    KAVRO_SEAM_CALLS(KAVRO_CALL_NAME)
#undef KAVRO_CALL_NAME
};

constexpr std::string_view name_of(Call call) {
    return CallNames[static_cast<std::size_t>(call)];
}

// The call of that name; none for a name that is no call of the seam.
constexpr std::optional<Call> call_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(CallNames); ++i) {
        if (CallNames[i] == name) return static_cast<Call>(i);
    }
    return std::nullopt;
}

// The errors a test may inject, by name. The fuzz targets pick one by index, so the order is
// part of what their saved inputs mean: new names go at the end.
struct ErrorName {
    std::string_view name;
    platform::OsError error;
};
inline constexpr ErrorName InjectableErrors[] = {
    {"io", platform::OsError::io},
    {"no_space", platform::OsError::no_space},
    {"access_denied", platform::OsError::access_denied},
    {"not_found", platform::OsError::not_found},
    {"exists", platform::OsError::exists},
    {"invalid", platform::OsError::invalid},
    {"no_memory", platform::OsError::no_memory},
    {"too_many_open", platform::OsError::too_many_open},
    {"bad_handle", platform::OsError::bad_handle},
    {"unsupported", platform::OsError::unsupported},
};

constexpr std::optional<platform::OsError> error_named(std::string_view name) {
    for (const ErrorName& e : InjectableErrors) {
        if (e.name == name) return e.error;
    }
    return std::nullopt;
}

}  // namespace kavro::testhost
