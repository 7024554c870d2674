// Buffered reading and writing of one open file, shared by the user file, the scratch file and
// the rewrite. Failures are returned to the caller, which knows the name to report.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "platform/platform.h"
#include "protocols/writing.h"
#include "userfile/content_sum.h"

namespace kavro::userfile {

inline constexpr std::size_t FileBufferSize = 65536;

class FileBuffer {
  public:
    using OsError = platform::OsError;

    // Every byte read from the file or written to it is added to `sum`, where one is given.
    void attach(platform::FileHandle file, ContentSum* sum = nullptr) {
        file_ = file;
        sum_ = sum;
        next_ = end_ = 0;
    }
    [[nodiscard]] platform::FileHandle file() const { return file_; }
    void detach() {
        file_ = {};
        sum_ = nullptr;
        next_ = end_ = 0;
    }
    void stop_summing() { sum_ = nullptr; }

    // Reads up to `want` bytes; fewer only at the end of the file.
    OsError read(char* into, std::size_t want, std::size_t& got) {
        if (end_ - next_ >= want) {
            // The common case, one copy and no loop: the per-record cost of the purge and the
            // reload rests on it.
            std::memcpy(into, bytes_ + next_, want);
            next_ += want;
            got = want;
            return OsError::none;
        }
        got = 0;
        while (got < want) {
            if (next_ == end_) {
                platform::IoResult r = platform::installed_host().read_file(
                    file_, std::span<char>(bytes_, FileBufferSize));
                if (r.error != OsError::none) return r.error;
                if (r.count == 0) break;
                if (sum_ != nullptr) sum_->add(bytes_, r.count);
                next_ = 0;
                end_ = r.count;
            }
            std::size_t take = std::min(want - got, end_ - next_);
            std::memcpy(into + got, bytes_ + next_, take);
            next_ += take;
            got += take;
        }
        return OsError::none;
    }

    // Collects bytes, writing out whenever the buffer fills. It has no fixed-size shortcut as
    // `read` has: for a record one measured slower than this general copy (bench/run-bench).
    OsError write(const char* from, std::size_t n) {
        while (n > 0) {
            if (end_ == FileBufferSize) {
                OsError e = flush();
                if (e != OsError::none) return e;
            }
            std::size_t take = std::min(n, FileBufferSize - end_);
            std::memcpy(bytes_ + end_, from, take);
            end_ += take;
            from += take;
            n -= take;
        }
        return OsError::none;
    }

    // Writes what is collected, then `block` as one piece: large blocks cost the host far less
    // than the buffer's pieces.
    OsError write_block(std::span<const char> block) {
        if (end_ > 0) {
            if (OsError e = flush(); e != OsError::none) return e;
        }
        if (sum_ != nullptr) sum_->add(block.data(), block.size());
        return protocols::write_all(platform::installed_host(), file_, block);
    }

    // Adds to `sum` what is left of the file from where it stands, to its end.
    OsError sum_to_end(ContentSum& sum) {
        sum.add(bytes_ + next_, end_ - next_);
        next_ = end_ = 0;
        for (;;) {
            platform::IoResult r = platform::installed_host().read_file(
                file_, std::span<char>(bytes_, FileBufferSize));
            if (r.error != OsError::none) return r.error;
            if (r.count == 0) return OsError::none;
            sum.add(bytes_, r.count);
        }
    }

    // Writes out the collected bytes; they are dropped whatever happens.
    OsError flush() {
        std::span<const char> pending(bytes_, end_);
        if (sum_ != nullptr) sum_->add(bytes_, end_);
        end_ = 0;
        return protocols::write_all(platform::installed_host(), file_, pending);
    }

    void drop() { next_ = end_ = 0; }

  private:
    platform::FileHandle file_;
    ContentSum* sum_ = nullptr;
    char bytes_[FileBufferSize] = {};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

}  // namespace kavro::userfile
