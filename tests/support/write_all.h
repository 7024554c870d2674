// Writes all of `bytes` to a descriptor, however few each write takes.
#pragma once

#include <string_view>

namespace kavro::testhost {

// False when a write fails (other than by being interrupted or asked to wait).
bool write_all(int fd, std::string_view bytes);

}  // namespace kavro::testhost
