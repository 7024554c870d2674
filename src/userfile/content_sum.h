// A checksum of a stream of bytes, the same however the stream comes in pieces: what the purge
// read of the user file against what a last look reads again, a recovery copy against what its
// record says it holds. It tells contents apart, not adversaries; the same on every host, so a
// copy's record reads the same on another machine.
#pragma once

#include <bit>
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
            mix_blocks(held_, Block);
            pending_ = 0;
        }
        if (n >= Block) {
            std::size_t whole = n - n % Block;
            mix_blocks(reinterpret_cast<const unsigned char*>(bytes), whole);
            bytes += whole;
            n -= whole;
        }
        std::memcpy(held_, bytes, n);
        pending_ = n;
    }

    [[nodiscard]] std::uint64_t size() const { return size_; }

    [[nodiscard]] std::uint64_t value() const {
        std::uint64_t h = Prime5;
        for (std::uint64_t lane : lanes_)
            h = (h ^ rotate(lane * Prime2, 31) * Prime1) * Prime1 + Prime4;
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
    // Eight words a block, each into a lane of its own: the lanes' multiplications overlap, and
    // the sum costs less than reading the bytes.
    static constexpr std::size_t Block = 64;
    static constexpr int Lanes = 8;
    static constexpr std::uint64_t Prime1 = 0x9E3779B185EBCA87ULL;
    static constexpr std::uint64_t Prime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr std::uint64_t Prime3 = 0x165667B19E3779F9ULL;
    static constexpr std::uint64_t Prime4 = 0x85EBCA77C2B2AE63ULL;
    static constexpr std::uint64_t Prime5 = 0x27D4EB2F165667C5ULL;

    static std::uint64_t rotate(std::uint64_t v, int by) { return (v << by) | (v >> (64 - by)); }
    static std::uint64_t round(std::uint64_t lane, std::uint64_t word) {
        return rotate((lane ^ word) * Prime1, 31);
    }
    // Little-endian whatever the host, so that a sum means the same everywhere.
    static std::uint64_t word_at(const unsigned char* p) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, sizeof w);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        return w;
    }
    // In locals and written out, so that the lanes stay in registers across the blocks and
    // their multiplications overlap at any optimisation.
    void mix_blocks(const unsigned char* p, std::size_t n) {
        std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
        std::uint64_t e = lanes_[4], f = lanes_[5], g = lanes_[6], h = lanes_[7];
        for (const unsigned char* end = p + n; p != end; p += Block) {
            a = round(a, word_at(p));
            b = round(b, word_at(p + 8));
            c = round(c, word_at(p + 16));
            d = round(d, word_at(p + 24));
            e = round(e, word_at(p + 32));
            f = round(f, word_at(p + 40));
            g = round(g, word_at(p + 48));
            h = round(h, word_at(p + 56));
        }
        lanes_[0] = a, lanes_[1] = b, lanes_[2] = c, lanes_[3] = d;
        lanes_[4] = e, lanes_[5] = f, lanes_[6] = g, lanes_[7] = h;
    }

    std::uint64_t lanes_[Lanes] = {Prime1, Prime2,  Prime3,  Prime4,
                                   Prime5, ~Prime1, ~Prime2, ~Prime3};
    unsigned char held_[Block] = {};
    std::size_t pending_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace kavro::userfile
