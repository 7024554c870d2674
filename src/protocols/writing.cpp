#include "protocols/writing.h"

namespace kavro::protocols {
namespace {

using platform::IoResult;
using platform::OsError;

template <class Write>
OsError write_pieces(std::span<const char> bytes, Write write) {
    while (!bytes.empty()) {
        IoResult put = write(bytes);
        if (put.error != OsError::none) return put.error;
        if (put.count == 0) return OsError::no_space;
        bytes = bytes.subspan(put.count);
    }
    return OsError::none;
}

}  // namespace

OsError write_all(platform::Platform& host, platform::FileHandle file,
                  std::span<const char> bytes) {
    return write_pieces(bytes,
                        [&](std::span<const char> rest) { return host.write_file(file, rest); });
}

OsError write_all(platform::Platform& host, platform::StdStream stream,
                  std::span<const char> bytes) {
    return write_pieces(
        bytes, [&](std::span<const char> rest) { return host.write_stream(stream, rest); });
}

}  // namespace kavro::protocols
