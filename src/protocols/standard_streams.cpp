#include "protocols/standard_streams.h"

namespace kavro::protocols {

// In order, so that each stand-in takes the number it stands in for.
void guard_standard_streams(platform::Platform& host) {
    for (platform::StdStream stream :
         {platform::StdStream::input, platform::StdStream::output, platform::StdStream::error}) {
        if (host.stream_closed(stream)) host.stand_in_for_stream(stream);
    }
}

}  // namespace kavro::protocols
