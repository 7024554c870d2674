#include "protocols/lease.h"

namespace kavro::protocols {
namespace {

using platform::OsError;

// A lease refused as busy is asked for again this often, this many times: a second in all.
constexpr unsigned PauseMilliseconds = 50;
constexpr int Tries = 20;

}  // namespace

OsError Lease::take(platform::Platform& host, platform::FileHandle file, platform::LeaseHold hold) {
    OsError e = OsError::none;
    for (int tries = 1;; ++tries) {
        e = host.take_lease(file, hold);
        if (e != OsError::busy || tries == Tries) break;
        host.pause_milliseconds(PauseMilliseconds);
    }
    held_ = e == OsError::none;
    if (held_ && hold == platform::LeaseHold::kept) {
        taken_at_ms_ = host.steady_milliseconds();
        break_seconds_ = host.lease_break_seconds();
    }
    return e;
}

bool Lease::lost(platform::Platform& host, platform::FileHandle file) const {
    if (!held_) return false;
    platform::LeaseState lease = host.lease_state(file);
    if (!lease.noticed && lease.level == platform::LeaseLevel::write) return false;
    if (!lease.breaking) return true;
    const std::int64_t limit = (std::int64_t{break_seconds_} - 1) * 1000;
    return host.steady_milliseconds() - taken_at_ms_ >= limit;
}

bool Lease::writer_came(platform::Platform& host, platform::FileHandle file) const {
    return held_ && host.lease_state(file).level == platform::LeaseLevel::none;
}

void Lease::release(platform::Platform& host, platform::FileHandle file) {
    if (!held_) return;
    static_cast<void>(host.release_lease(file));
    held_ = false;
}

}  // namespace kavro::protocols
