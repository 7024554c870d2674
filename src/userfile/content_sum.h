// A checksum of a stream of bytes, the same however the stream comes in pieces: what the purge
// read of the user file against what a last look reads again, a recovery copy against what its
// record says it holds. It tells contents apart, not adversaries; the same on every host, so a
// copy's record reads the same on another machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kavro::userfile {

class ContentSum {
  public:
    void add(const char* bytes, std::size_t n) {
        size_ += n;
        if (pending_ > 0) {
            std::size_t take = Block - pending_ < n ? Block - pending_ : n;
            std::memcpy(held_ + pending_, bytes, take);
            pending_ += take;
            bytes += take;
            n -= take;
            if (pending_ < Block) return;
            mix_block(held_);
            pending_ = 0;
        }
        for (; n >= Block; bytes += Block, n -= Block)
            mix_block(reinterpret_cast<const unsigned char*>(bytes));
        std::memcpy(held_, bytes, n);
        pending_ = n;
    }

    [[nodiscard]] std::uint64_t size() const { return size_; }

    [[nodiscard]] std::uint64_t value() const {
        std::uint64_t h = rotate(lanes_[0], 1) + rotate(lanes_[1], 7) + rotate(lanes_[2], 12) +
                          rotate(lanes_[3], 18);
        for (std::uint64_t lane : lanes_)
            h = (h ^ round(0, lane)) * Prime1 + Prime4;
        h += size_;
        for (std::size_t i = 0; i < pending_; ++i)
            h = rotate(h ^ (held_[i] * Prime5), 11) * Prime1;
        h ^= h >> 33;
        h *= Prime2;
        h ^= h >> 29;
        h *= Prime3;
        return h ^ (h >> 32);
    }

  private:
    static constexpr std::size_t Block = 32;
    static constexpr std::uint64_t Prime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t Prime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t Prime3 = 0x165667B19E3779F9ULL;
    static constexpr std::uint64_t Prime4 = 0x85EBCA77C2B2AE63ULL;
    static constexpr std::uint64_t Prime5 = 0x27D4EB2F165667C5ULL;

    static std::uint64_t rotate(std::uint64_t v, int by) { return (v << by) | (v >> (64 - by)); }
    static std::uint64_t round(std::uint64_t lane, std::uint64_t word) {
        return rotate(lane + word * Prime2, 31) * Prime1;
    }
    // Little-endian whatever the host, so that a sum means the same everywhere.
    static std::uint64_t word_at(const unsigned char* p) {
        std::uint64_t w = 0;
        for (int i = 7; i >= 0; --i)
            w = (w << 8) | p[i];
        return w;
    }
    void mix_block(const unsigned char* p) {
        for (int i = 0; i < 4; ++i)
            lanes_[i] = round(lanes_[i], word_at(p + 8 * i));
    }

    std::uint64_t lanes_[4] = {Prime1 + Prime2, Prime2, 0, 0 - Prime1};
    unsigned char held_[Block] = {};
    std::size_t pending_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace kavro::userfile
