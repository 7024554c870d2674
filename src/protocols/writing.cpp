/*
 * Turns the host's partial reads and writes into whole transfers by looping until the bytes run
 * out, the file ends or a call fails. Both `write_all` forms share `write_pieces` and differ only
 * in the host call they pass it; `copy_all` writes each piece it reads through the file form.
 */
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
        // Without this a host that takes nothing and reports no error would keep the loop running
        // for ever.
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

IoResult read_fully_at(platform::Platform& host, platform::FileHandle file, std::int64_t at,
                       std::span<char> into) {
    std::size_t got = 0;
    while (got < into.size()) {
        IoResult r =
            host.read_file_at(file, at + static_cast<std::int64_t>(got), into.subspan(got));
        // The count read before the failure goes back with the error.
        if (r.error != OsError::none) return {got, r.error};
        if (r.count == 0) break;
        got += r.count;
    }
    return {got, OsError::none};
}

OsError copy_all(platform::Platform& host, platform::FileHandle from, platform::FileHandle to,
                 std::span<char> buffer) {
    OsError e = OsError::none;
    // A short read is no end, only an empty one is: 150000 bytes through a 65536-byte buffer,
    // filled each time, are read at 0, 65536 and 131072, and the read at 150000 finds nothing. A
    // failed write ends the loop through its condition.
    for (std::int64_t at = 0; e == OsError::none;) {
        IoResult got = host.read_file_at(from, at, buffer);
        if (got.error != OsError::none) return got.error;
        if (got.count == 0) break;
        at += static_cast<std::int64_t>(got.count);
        e = write_all(host, to, buffer.first(got.count));
    }
    return e;
}

}  // namespace kavro::protocols
