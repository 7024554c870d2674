// The injecting build a walk runs: KAVRO_INJECT_BINARY from the environment where it is set (the
// sanitizer stage points it at its own build), else this build's.
#pragma once

#include <cstdlib>
#include <string>

namespace kavro::testing {

inline std::string inject_binary() {
    const char* set = std::getenv("KAVRO_INJECT_BINARY");
    return set != nullptr && *set != '\0' ? std::string(set) : std::string(KAVRO_INJECT_BINARY);
}

}  // namespace kavro::testing
