// What every failed run in a target must have written to standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavro::fuzzing {

struct ParsedReport {
    bool ok = false;
    int number = 0;
    std::string word;    // OPEN, READ, WRITE, CLOSE or REWIND
    std::string target;  // between the parentheses
};

// Reads `text` as exactly one failure report and nothing else.
inline ParsedReport parse_report(std::string_view text) {
    ParsedReport r;
    constexpr std::string_view Head = "\r\nrun-time error F";
    constexpr std::string_view Tail = ")\r\n\r\n";
    if (!text.starts_with(Head) || !text.ends_with(Tail)) return r;
    text.remove_prefix(Head.size());
    text.remove_suffix(Tail.size());
    std::size_t digits = 0;
    while (digits < text.size() && digits < 5 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits != 4) return r;
    r.number = std::stoi(std::string(text.substr(0, 4)));
    text.remove_prefix(4);
    if (!text.starts_with(": ")) return r;
    text.remove_prefix(2);
    std::size_t paren = text.find('(');
    if (paren == std::string_view::npos) return r;
    r.word = std::string(text.substr(0, paren));
    r.target = std::string(text.substr(paren + 1));
    if (r.word != "OPEN" && r.word != "READ" && r.word != "WRITE" && r.word != "CLOSE" &&
        r.word != "REWIND") {
        return r;
    }
    r.ok = r.number >= 6100 && r.number <= 6701;
    return r;
}

// The numbers the day-count reader may refuse an answer with.
inline bool is_console_read_number(int n) {
    switch (n) {
        case 6100:
        case 6101:
        case 6302:
        case 6303:
        case 6407:
        case 6500:
        case 6501:
        case 6502:
        case 6503:
        case 6504:
            return true;
        default:
            return false;
    }
}

}  // namespace kavro::fuzzing
