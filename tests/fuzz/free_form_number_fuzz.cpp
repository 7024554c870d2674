// The conversion of one collected day-count value, fed any bytes: it never crashes, refuses only
// with the reader's numbers, and plain decimal, repeated and based values give what they say.
#include <cctype>
#include <cstdint>
#include <string>

#include "console/input.h"
#include "failure/failure.h"
#include "fake_platform.h"
#include "report_check.h"

namespace {

using kavro::console::convert_free_form_number;

bool all_digits(std::string_view s, int base) {
    if (s.empty()) return false;
    for (char c : s) {
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : std::isalpha(static_cast<unsigned char>(c))
                    ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                    : 99;
        if (d >= base) return false;
    }
    return true;
}

// The magnitude of digits in `base`, saturated at 2^31.
unsigned long long magnitude(std::string_view s, int base) {
    unsigned long long m = 0;
    for (char c : s) {
        int d = std::isdigit(static_cast<unsigned char>(c))
                    ? c - '0'
                    : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        m = m * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (m >= (1ull << 31)) return 1ull << 31;
    }
    return m;
}

std::string_view unsigned_part(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    return s;
}

void expect(const kavro::console::FreeFormNumber& got, bool negative, unsigned long long m) {
    if (m >= (1ull << 31)) {
        KAVRO_FUZZ_CHECK(got.failure == kavro::failure::ValueTooLarge);
    } else {
        long long v = negative ? -static_cast<long long>(m) : static_cast<long long>(m);
        KAVRO_FUZZ_CHECK(got.has_value && got.value == v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool overlong = (data[0] & 1) != 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    kavro::console::FreeFormNumber got = convert_free_form_number(text, overlong);

    KAVRO_FUZZ_CHECK(!(got.has_value && got.failure != 0));
    KAVRO_FUZZ_CHECK(got.failure == 0 || kavro::fuzzing::is_console_read_number(got.failure));
    KAVRO_FUZZ_CHECK(got.has_value || got.value == 0);
    if (overlong) {
        KAVRO_FUZZ_CHECK(!got.has_value);  // never taken as a number
        return 0;
    }

    const bool negative = !text.empty() && text[0] == '-';
    // Plain decimal: [sign]digits.
    std::string_view body = unsigned_part(text);
    if (all_digits(body, 10)) expect(got, negative, magnitude(body, 10));
    // A based value: [sign]b#digits with a two-digit base from 2 to 36.
    std::size_t hash = body.find('#');
    if (hash == 2 && all_digits(body.substr(0, 2), 10)) {
        int base = (body[0] - '0') * 10 + (body[1] - '0');
        std::string_view digits = body.substr(3);
        if (base >= 2 && base <= 36 && all_digits(digits, base)) {
            expect(got, negative, magnitude(digits, base));
        }
    }
    // A repeat count before a plain value: r*[sign]digits.
    std::size_t star = text.find('*');
    if (star != std::string_view::npos && all_digits(text.substr(0, star), 10)) {
        unsigned long long r = magnitude(text.substr(0, star), 10);
        std::string_view value = text.substr(star + 1);
        std::string_view digits = unsigned_part(value);
        if (r < (1ull << 31) && (r & 0xFFFF) != 0 && all_digits(digits, 10)) {
            expect(got, !value.empty() && value[0] == '-', magnitude(digits, 10));
        }
    }
    return 0;
}
