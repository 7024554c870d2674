// A lease on a file as a run holds it: asked for patiently, its break time noted as it is
// taken, and judged lost or not without trusting the moment a notice arrives.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace kavro::protocols {

class Lease {
  public:
    // Takes the lease of `file`: busy is asked again for a second (a program that opened the
    // file in passing is gone by then). `busy` still, or why the host has none to give.
    platform::OsError take(platform::Platform& host, platform::FileHandle file,
                           platform::LeaseHold hold);
    [[nodiscard]] bool held() const { return held_; }
    // Whether another program may have got past a kept lease: a break came, and the host no
    // longer shows it pending or its time for it may have run out. The time counts from the
    // take, never from the notice, which a stopped run gets only when it goes on.
    [[nodiscard]] bool lost(platform::Platform& host, platform::FileHandle file) const;
    // Whether a break toward unlock came: a program opened the file to write.
    [[nodiscard]] bool writer_came(platform::Platform& host, platform::FileHandle file) const;
    void release(platform::Platform& host, platform::FileHandle file);
    // The handle went, and the lease with it.
    void forget() { held_ = false; }

  private:
    bool held_ = false;
    std::int64_t taken_at_ms_ = 0;  // when a kept lease was taken
    unsigned break_seconds_ = 0;    // the host's time for a break, read as it was taken
};

}  // namespace kavro::protocols
