// Redirected standard input handed out a line at a time, as a terminal hands out typed lines, so
// that the console's rules for a piece hold whatever the input is.
#pragma once

#include <cstddef>
#include <span>

#include "platform/platform.h"

namespace kavro::platform {

class LinePieces {
  public:
    // Up to and including the next line feed, at most `into.size()` bytes; `read` fills a span
    // from the stream as one host read does.
    template <class Read>
    IoResult next(std::span<char> into, Read read) {
        std::size_t n = 0;
        while (n < into.size()) {
            if (next_ == end_) {
                IoResult got = read(std::span<char>(buffer_, sizeof buffer_));
                if (got.error != OsError::none) {
                    if (n > 0) return {n, OsError::none};
                    return got;
                }
                if (got.count == 0) break;
                next_ = 0;
                end_ = got.count;
            }
            char c = buffer_[next_++];
            into[n++] = c;
            if (c == '\n') break;
        }
        return {n, OsError::none};
    }

  private:
    char buffer_[65536] = {};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

}  // namespace kavro::platform
