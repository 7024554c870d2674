// The day-count answer read from any bytes on standard input, redirected or at a terminal: the
// reader returns a value or stops the run with one console read report, and a plain decimal
// answer gives its value.
#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/input.h"
#include "failure/failure.h"
#include "fake_platform.h"
#include "report_check.h"

namespace {

using namespace kavro;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The value token of the first line that holds more than blanks, as the reader takes it: the
// part of a line before its first CR, blanks skipped, up to a blank, tab, comma or slash.
bool first_token(std::string_view input, std::string& token, bool& no_value) {
    while (!input.empty()) {
        std::size_t lf = input.find('\n');
        std::string_view line = input.substr(0, lf);
        line = line.substr(0, line.find('\r'));
        std::size_t start = 0;
        while (start < line.size() && is_blank(line[start]))
            ++start;
        if (start < line.size()) {
            no_value = line[start] == ',' || line[start] == '/';
            std::size_t end = start;
            while (end < line.size() && !is_blank(line[end]) && line[end] != ',' &&
                   line[end] != '/')
                ++end;
            token = std::string(line.substr(start, end - start));
            return true;
        }
        if (lf == std::string_view::npos) break;
        input.remove_prefix(lf + 1);
    }
    return false;
}

bool plain_decimal(const std::string& t, long long& value) {
    std::size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i == t.size() || t.size() - i > 9) return false;
    for (std::size_t k = i; k < t.size(); ++k) {
        if (t[k] < '0' || t[k] > '9') return false;
    }
    value = std::stoll(t);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzzing::FakePlatform fake;
    fake.input_terminal = fake.output_terminal = (data[0] & 1) != 0;
    fake.input.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    bool returned = false;
    std::int32_t limit = 0;
    int status = fuzzing::run_in_process(fake, [&] {
        console::open_console();
        console::show_days_prompt();
        limit = console::ask_day_limit(0);
        returned = true;
    });

    KAVRO_FUZZ_CHECK(fake.open_handles() == 0 && fake.files.empty());
    KAVRO_FUZZ_CHECK(fake.out.starts_with(" Days: "));
    if (!returned) {
        KAVRO_FUZZ_CHECK(status == 1);
        fuzzing::ParsedReport r = fuzzing::parse_report(fake.err);
        KAVRO_FUZZ_CHECK(r.ok && r.word == "READ" && r.target == "CON");
        KAVRO_FUZZ_CHECK(fuzzing::is_console_read_number(r.number));
        return 0;
    }
    KAVRO_FUZZ_CHECK(status == 0 && fake.err.empty());
    std::string token;
    bool no_value = false;
    // An answer came back, so some line held more than blanks.
    KAVRO_FUZZ_CHECK(first_token(fake.input, token, no_value));
    long long expected = 0;
    if (no_value) {
        KAVRO_FUZZ_CHECK(limit == 0);
    } else if (plain_decimal(token, expected)) {
        KAVRO_FUZZ_CHECK(limit == expected);
    }
    return 0;
}
