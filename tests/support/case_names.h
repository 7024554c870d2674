// Names for parameterised cases, made from their values in words, so that a case's name is the
// same in every build and says what it holds.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace kavro::testing {

// A text as a test name: letters and digits kept, every other byte a word, parts joined by '_'.
// "16#ff" becomes "16_Hash_ff", "-5" "Minus_5", "96" "Digits_96", "" "Empty".
inline std::string name_for_text(std::string_view text) {
    std::string name;
    bool in_run = false;  // inside a run of letters and digits
    auto part = [&name](const std::string& word) {
        if (!name.empty()) name += '_';
        name += word;
    };
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            if (!in_run && !name.empty()) name += '_';
            name += ch;
            in_run = true;
            continue;
        }
        in_run = false;
        switch (c) {
            case '+':
                part("Plus");
                break;
            case '-':
                part("Minus");
                break;
            case '*':
                part("Times");
                break;
            case '#':
                part("Hash");
                break;
            case '.':
                part("Point");
                break;
            case ',':
                part("Comma");
                break;
            case '/':
                part("Slash");
                break;
            case ' ':
                part("Blank");
                break;
            case '\'':
                part("Quote");
                break;
            case '"':
                part("DoubleQuote");
                break;
            case '(':
                part("Open");
                break;
            case ')':
                part("Close");
                break;
            case '\0':
                part("Nul");
                break;
            default: {
                char hex[8];
                std::snprintf(hex, sizeof hex, "Byte%02X", c);
                part(hex);
            }
        }
    }
    if (name.empty()) return "Empty";
    // Digits alone would read as gtest's own case index.
    if (name.find_first_not_of("0123456789") == std::string::npos) return "Digits_" + name;
    return name;
}

}  // namespace kavro::testing
