// The recovery copy an in-place rewrite leaves beside the user file until the list is whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kavro::userfile {

// A recovery copy beside the user file, left by an in-place rewrite that did not finish, as a
// later run finds it. Judged by the list's identity and content only (never by times): the copy
// is stale where the list still holds the old content its record names, finished where the
// list holds the copy's content; anything else may be a torn list.
enum class RecoveryCopyState : std::uint8_t { none, stale, finished, pending };
struct RecoveryJudgement {
    RecoveryCopyState state = RecoveryCopyState::none;
    std::string_view name;  // the copy's full name, as reports give it
    std::uint64_t owner = platform::NoOwner;
};
// With the user file open: judges the copy beside it, changing nothing.
RecoveryJudgement judge_recovery_copy();
// Run once the user file is open, before anything is made: a stale or finished copy goes and
// the run goes on; a pending one stops the run (F6431) before anything is written.
void settle_recovery_copy();
// The stop at a pending copy, as `settle_recovery_copy` makes it: F6431 naming the copy.
[[noreturn]] void refuse_recovery_copy(const RecoveryJudgement& judgement);

}  // namespace kavro::userfile
