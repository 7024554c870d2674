// Accounts over the host's raw account data, and taking one for the rest of the run.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kavro::protocols {

// The account of that number: the host's record of it, or where the host leaves that to the
// run (a static build, whose C library would load the host's name service modules), the
// account files read and parsed here, its further groups with it.
platform::AccountResult find_account(platform::Platform& host, std::uint32_t id);

// The account as the account files have it: the first line of the number in the accounts
// file, then every group of the groups file that lists it by name (its own group aside).
platform::AccountResult account_in_files(platform::Platform& host, std::uint32_t id);

// Takes the account's groups, then its group, then the account itself, every id of each, and
// fails unless the process then has those ids alone and can no longer regain the rights it
// had.
platform::OsError become_account(platform::Platform& host, const platform::Account& account);

}  // namespace kavro::protocols
