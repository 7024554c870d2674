// The directory answer from any bytes: the processing line names the user file built from the
// answer's first 32 characters, a board found under that name is purged as usual, and the
// host's name mapping takes any such name without harm.
#include <cstdint>
#include <string>

#include "board.h"
#include "driver/run.h"
#include "fake_platform.h"
#include "protocols/names.h"
#include "report_check.h"

namespace {

using namespace kavro;

// The user file's name for an answer line, built here from the rule itself.
std::string expected_spec(std::string_view input) {
    std::string answer;
    for (char c : input) {
        if (c == '\r' || c == '\n' || answer.size() == 32) break;
        answer += c;
    }
    while (!answer.empty() && answer.back() == ' ')
        answer.pop_back();
    std::string file_spec = answer + (answer.empty() ? "USERLIST.BBS" : "\\USERLIST.BBS");
    file_spec.resize(32, ' ');
    return file_spec;
}

// Whether `name` is a folder of the board's files, letter case aside.
bool names_a_folder(const fuzzing::FakePlatform& fake, std::string_view name) {
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return out;
    };
    const std::string folder = lower(name);
    for (const auto& [file, contents] : fake.files) {
        const std::string f = lower(file);
        if (f.size() > folder.size() && f.starts_with(folder) &&
            (f[folder.size()] == '\\' || f[folder.size()] == '/'))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::FakePlatform fake;
    fake.input.assign(reinterpret_cast<const char*>(data), size);
    fake.input += "\r\n30\r\n";
    const std::string board = fuzzing::small_board();
    for (const char* name : {"USERLIST.BBS", "BBS\\USERLIST.BBS", "C:\\BBS\\USERLIST.BBS",
                             "\\USERLIST.BBS", "BBS/USERLIST.BBS"}) {
        fake.files[name].bytes = board;
    }
    const std::size_t file_count = fake.files.size();

    int status = fuzzing::run_in_process(fake, [] { driver::run_utility(); });

    KAVRO_FUZZ_CHECK(status == 0 || status == 1);
    KAVRO_FUZZ_CHECK(fake.open_handles() == 0);
    KAVRO_FUZZ_CHECK(fake.files.size() == file_count);  // no run file left behind
    const std::string file_spec = expected_spec(fake.input);
    if (status == 1) {
        // Only the day answer, taken from a later line of the input, can be refused; or an
        // answer that fills the name and so names a folder of the board, no file to open.
        fuzzing::ParsedReport r = fuzzing::parse_report(fake.err);
        KAVRO_FUZZ_CHECK(r.ok && ((r.word == "READ" && r.target == "CON") ||
                                  (r.word == "OPEN" && names_a_folder(fake, r.target))));
        for (const auto& [name, file] : fake.files)
            KAVRO_FUZZ_CHECK(file.bytes == board);
        return 0;
    }
    KAVRO_FUZZ_CHECK(fake.err.empty());
    KAVRO_FUZZ_CHECK(fake.out.find(" Processing MOLTRAX: " + file_spec + "\r\n") !=
                     std::string::npos);
    std::string name = fuzzing::host_name(file_spec);
    auto found = fake.files.find(name);
    bool rewritten = false;
    if (found == fake.files.end()) {
        KAVRO_FUZZ_CHECK(fake.out.find(" I couldn't find: " + file_spec + "\r\n") !=
                         std::string::npos);
    } else {
        KAVRO_FUZZ_CHECK(fuzzing::old_or_rewritten(board, found->second.bytes, rewritten));
    }
    for (const auto& [other, file] : fake.files) {
        if (other != name) KAVRO_FUZZ_CHECK(file.bytes == board);
    }

    // The host's own mapping of DOS names onto its file system, which only looks.
    platform::Platform& host = platform::host_platform();
    static_cast<void>(
        host.query_entry({}, protocols::resolve_name(host, file_spec), platform::Links::followed));
    return 0;
}
