// Conversion of a day count as the free-form reader collected it: [r*][sign][b#]digits.
#include <cstdint>

#include "console/input.h"
#include "failure/failure.h"

namespace kavro::console {
namespace {

constexpr std::uint64_t Limit = std::uint64_t{1} << 31;

FreeFormNumber refuse(std::uint16_t number) {
    return {false, 0, number};
}

bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Magnitude of a run of digits in `base`, saturated just above `Limit`; false when a character is
// no digit of that base.
bool magnitude(std::string_view digits, int base, std::uint64_t& result) {
    result = 0;
    for (char c : digits) {
        int d = digit_value(c);
        if (d >= base) return false;
        result = result * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        if (result > Limit) result = Limit;
    }
    return true;
}

FreeFormNumber convert_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        std::string_view base_text = text.substr(0, hash);
        text.remove_prefix(hash + 1);
        if (text.find('#') != std::string_view::npos) return refuse(failure::SecondNumberSign);
        std::uint64_t b = 0;
        if (!magnitude(base_text, 10, b)) return refuse(failure::BadCharacter);
        if (b == 0) b = 16;  // an empty base or a base of 0 stands for 16
        if (b == 1 || b > 36) return refuse(failure::BadBase);
        base = static_cast<int>(b);
    }
    std::uint64_t m = 0;
    if (!magnitude(text, base, m)) return refuse(failure::BadCharacter);
    if (m >= Limit) return refuse(failure::ValueTooLarge);
    auto v = static_cast<std::int32_t>(m);
    return {true, negative ? -v : v, 0};
}

}  // namespace

FreeFormNumber convert_free_form_number(std::string_view text, bool overlong) {
    FreeFormNumber result;
    for (;;) {
        if (!text.empty() && (text.front() == '\'' || text.front() == '"' || text.front() == '(')) {
            result = refuse(failure::QuotedValue);
            break;
        }
        std::size_t star = text.find('*');
        if (star == std::string_view::npos) {
            result = text.empty() ? FreeFormNumber{} : convert_signed(text);
            break;
        }
        std::string_view count_text = text.substr(0, star);
        text.remove_prefix(star + 1);
        std::uint64_t count = 0;
        bool digits_only = !count_text.empty();
        for (char c : count_text)
            digits_only = digits_only && is_decimal_digit(c);
        if (!digits_only || !magnitude(count_text, 10, count)) {
            result = refuse(failure::BadCharacter);
            break;
        }
        if (count >= Limit) {
            result = refuse(failure::ValueTooLarge);
            break;
        }
        if ((count & 0xFFFF) == 0) {
            result = refuse(failure::ZeroRepeatCount);
            break;
        }
        if (count >= 2 && text.find('*') != std::string_view::npos) {
            result = refuse(failure::SecondRepeatCount);
            break;
        }
        // r* with nothing after it repeats an empty value: no value at all.
    }
    // A value too long to hold is never taken as a number.
    if (overlong && result.failure == 0) result = refuse(failure::ValueTooLarge);
    return result;
}

}  // namespace kavro::console
