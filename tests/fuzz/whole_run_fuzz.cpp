// Whole runs over any user-file bytes, any day limit and, when the input asks for it, one failing
// host call: the run ends with status 0 or with one failure report, every handle is closed, no
// run file is left but where a failed deletion leaves it, and the user file is its old bytes or
// a correct rewrite of them.
//
// Input: byte 0 flags (1: young users added to 998 + (byte 0 >> 4) records, 2: the file cannot be
// replaced, 4: a terminal console), byte 1 the failing call (0 for none), byte 2 its error, bytes 3
// and 4 the day limit (signed, little-endian), then the user file.
#include <cstdint>
#include <string>

#include "board.h"
#include "driver/run.h"
#include "fake_platform.h"
#include "report_check.h"

namespace {

using namespace kavro;
using platform::OsError;

constexpr OsError Errors[] = {OsError::io,        OsError::no_space,      OsError::access_denied,
                              OsError::not_found, OsError::exists,        OsError::invalid,
                              OsError::no_memory, OsError::too_many_open, OsError::bad_handle};

constexpr const char* UserFile = "BBS\\USERLIST.BBS";
constexpr const char* Copy = "BBS\\USERLIST.RCV";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    fuzzing::FakePlatform fake;
    const std::uint8_t flags = data[0];
    fake.fail_at = data[1];
    fake.fail_error = Errors[data[2] % std::size(Errors)];
    const auto limit = static_cast<std::int16_t>(data[3] | (data[4] << 8));
    std::string body(reinterpret_cast<const char*>(data + 5), size - 5);
    if ((flags & 1) != 0) {
        // Young users with distinct names after the input's own, to 998 to 1013 records in
        // all: both sides of the largest table.
        const std::size_t total = 998 + (flags >> 4);
        std::string whole = body.substr(0, body.size() - body.size() % fuzzing::RecordBytes);
        for (std::size_t n = whole.size() / fuzzing::RecordBytes; n < total; ++n) {
            whole += fuzzing::record("FILLER " + std::to_string(10000 + n),
                                     fuzzing::packed(1991, 3, 14), 'f');
        }
        body = whole;
    }
    fake.replaceable = (flags & 2) == 0;
    fake.input_terminal = fake.output_terminal = (flags & 4) != 0;
    fake.input = "BBS\r\n" + std::to_string(limit) + "\r\n";
    fake.files[UserFile].bytes = body;

    int status = fuzzing::run_in_process(fake, [] { driver::run_utility(); });

    KAVRO_FUZZ_CHECK(status == 0 || status == 1);
    KAVRO_FUZZ_CHECK(fake.open_handles() == 0);
    if (!fake.failed) KAVRO_FUZZ_CHECK(status == 0);
    if (status == 0) {
        KAVRO_FUZZ_CHECK(fake.err.empty());
        KAVRO_FUZZ_CHECK(fake.out.ends_with("\r\n"));
    } else if (!(fake.err.empty() && fake.failed_call == "write_stream error")) {
        fuzzing::ParsedReport r = fuzzing::parse_report(fake.err);
        KAVRO_FUZZ_CHECK(r.ok);
        KAVRO_FUZZ_CHECK(r.target == "CON" || r.target == UserFile || r.target == Copy ||
                         (r.target.starts_with("ZZ") && r.target.size() == 8));
    }

    // Files left: the user file, a run file only where its deletion failed, and a recovery
    // copy only where an in-place rewrite stopped in the middle: then it is the whole new list.
    const bool copy_left = fake.files.count(Copy) != 0;
    if (copy_left) {
        KAVRO_FUZZ_CHECK(status == 1 && !fake.replaceable);
        bool whole = false;
        KAVRO_FUZZ_CHECK(fuzzing::old_or_rewritten(body, fake.files[Copy].bytes, whole, false));
        KAVRO_FUZZ_CHECK(whole);
    }
    for (const auto& [name, file] : fake.files) {
        if (name == UserFile || name == Copy) continue;
        bool scratch = name.starts_with("ZZ") && fake.failed_call == "delete_file";
        // Removed only after a look that shows it is still the run's own.
        bool new_file = name.find("KV") != std::string::npos &&
                        (name.ends_with(".NEW") || name.ends_with(".RCV")) &&
                        (fake.failed_call == "delete_in" || fake.failed_call == "query_in");
        if (!scratch && !new_file) std::fprintf(stderr, "left behind: %s\n", name.c_str());
        KAVRO_FUZZ_CHECK(scratch || new_file);
    }
    KAVRO_FUZZ_CHECK(fake.files.count(UserFile) == 1);
    const std::string& after = fake.files[UserFile].bytes;
    bool rewritten = false;
    // A file rewritten in place and stopped in the middle may be torn; the copy above holds it.
    if (!copy_left) KAVRO_FUZZ_CHECK(fuzzing::old_or_rewritten(body, after, rewritten, false));
    if (status == 0 && rewritten) {
        KAVRO_FUZZ_CHECK(fake.out.ends_with("\r\nI'm done!\r\n"));
    }
    if (status == 0 && fake.out.ends_with("\r\nI'm done!\r\n")) {
        KAVRO_FUZZ_CHECK(rewritten);  // something was deleted
        KAVRO_FUZZ_CHECK(static_cast<long>(after.size() / 152) == fuzzing::sorted_count(fake.out));
    }
    return 0;
}
