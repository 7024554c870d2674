// The sum that tells the list the purge read from the list read again: the same however the
// bytes come in pieces, and different for a change of any one byte or of the length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "userfile/content_sum.h"

namespace kavro {
namespace {

using userfile::ContentSum;

std::string content(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

std::uint64_t sum_in_pieces(const std::string& bytes, const std::vector<std::size_t>& pieces) {
    ContentSum sum;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
        sum.add(bytes.data() + at, n);
        at += n;
    }
    EXPECT_EQ(sum.size(), bytes.size());
    return sum.value();
}

TEST(ContentSum, IsTheSameHoweverTheBytesArePieced) {
    const std::string bytes = content(152 * 1000 + 77);
    const std::uint64_t whole = sum_in_pieces(bytes, {bytes.size()});
    for (const std::vector<std::size_t>& pieces :
         {std::vector<std::size_t>{1}, {7}, {63, 1}, {64}, {65}, {152}, {65536}, {3, 200, 64, 1}}) {
        EXPECT_EQ(sum_in_pieces(bytes, pieces), whole) << "pieces of " << pieces[0];
    }
}

TEST(ContentSum, TellsAnyOneChangedByteOrLengthApart) {
    const std::string bytes = content(1000);
    const std::uint64_t before = sum_in_pieces(bytes, {bytes.size()});
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (unsigned char flip : {0x01, 0x80, 0xff}) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ flip);
            ASSERT_NE(sum_in_pieces(changed, {changed.size()}), before) << "byte " << at;
        }
    }
    // A list one record longer or shorter, and trailing zero bytes, are other contents.
    EXPECT_NE(sum_in_pieces(bytes + std::string(152, '\0'), {64}), before);
    EXPECT_NE(sum_in_pieces(bytes.substr(0, 848), {64}), before);
    EXPECT_NE(sum_in_pieces(std::string(64, '\0'), {64}),
              sum_in_pieces(std::string(128, '\0'), {64}));
}

// A recovery copy's record, written on one machine, is read on another: the sum of the same
// bytes is the same number on a little-endian and a big-endian host.
TEST(ContentSum, IsTheSameNumberOnEveryHost) {
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    EXPECT_EQ(sum_in_pieces(bytes, {bytes.size()}), 0x5ec0b8a515bb133eULL);
}

}  // namespace
}  // namespace kavro
