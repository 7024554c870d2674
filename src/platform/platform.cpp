#include "platform/platform.h"

#include <cstdlib>

namespace kavro::platform {
namespace {
Platform* installed = nullptr;
}  // namespace

Platform& os() {
    return installed != nullptr ? *installed : host_platform();
}

void install(Platform& replacement) {
    installed = &replacement;
}

void end_process(int status) {
    os().exit_process(status);
    std::_Exit(status);  // a replacement platform that returned has no say in the matter
}

}  // namespace kavro::platform
