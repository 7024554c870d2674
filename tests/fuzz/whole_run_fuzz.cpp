// Whole runs over any user-file bytes, any day limit and, when the input asks for it, one failing
// host call or a power cut: the run ends with status 0 or with one failure report, every handle
// is closed, no run file is left but where a failed deletion leaves it, and the user file is its
// old bytes or a correct rewrite of them. After a power cut (at a call, or once the run ended)
// the disk is one of the states the cut may leave: any recovery copy holds exactly the new
// list; the list is exactly old or new, or a copy is there; a next run on an old or new list,
// with a copy or without, ends as a clean run does and leaves no copy, one on a torn list
// refuses with F6431 changing nothing; after a run that ended well, every state shows the list
// it left and no copy.
//
// Input: byte 0 flags (1: young users added to 998 + (byte 0 >> 4) records, 2: the file cannot be
// replaced, 4: a terminal console, 8: the power is cut at the call in byte 1, 0 for once the run
// ended, and byte 2 picks the state it leaves), byte 1 the failing call (0 for none), byte 2 its
// error, bytes 3 and 4 the day limit (signed, little-endian), then the user file.
#include <cstdint>
#include <string>

#include "board.h"
#include "driver/run.h"
#include "fake_platform.h"
#include "report_check.h"

namespace {

using namespace kavro;
using platform::OsError;
using testhost::Call;

constexpr const char* UserFile = "BBS\\USERLIST.BBS";
constexpr const char* Copy = "BBS\\USERLIST.RCV";

struct Setting {
    std::string input;
    std::string body;
    bool replaceable = true;
    bool terminal = false;
};

void set_up(fuzzing::FakePlatform& fake, const Setting& s,
            const std::map<std::string, fuzzing::FakeWorld::File>& files) {
    fake.replaceable = s.replaceable;
    fake.input_terminal = fake.output_terminal = s.terminal;
    fake.input = s.input;
    fake.files = files;
}

int run(fuzzing::FakePlatform& fake) {
    return fuzzing::run_in_process(fake, [] { driver::run_utility(); });
}

const std::string* copy_in(const fuzzing::FakePlatform& fake) {
    auto it = fake.files.find(Copy);
    return it != fake.files.end() ? &it->second.bytes : nullptr;
}

// Standard error without the lines at its end that name a file of the run's own left behind;
// there are such lines only where a call failed.
std::string without_left_notes(const fuzzing::FakePlatform& fake) {
    constexpr std::string_view Note = "kavro: could not remove ";
    std::string err = fake.err;
    for (;;) {
        std::size_t at = err.rfind(Note);
        if (at == std::string::npos || !err.ends_with("\r\n")) return err;
        const std::string name = err.substr(at + Note.size(), err.size() - 2 - at - Note.size());
        if (name.find('\n') != std::string::npos) return err;
        KAVRO_FUZZ_CHECK(fake.failed);
        KAVRO_FUZZ_CHECK((name.starts_with("ZZ") && name.size() == 8) ||
                         (name.starts_with("KV") && name.size() == 12));
        err.erase(at);
    }
}

// The checks of a run that failed at most one call, as the run left the files.
void check_run(fuzzing::FakePlatform& fake, int status, const std::string& body) {
    KAVRO_FUZZ_CHECK(status == 0 || status == 1);
    KAVRO_FUZZ_CHECK(fake.open_handles() == 0);
    if (!fake.failed) KAVRO_FUZZ_CHECK(status == 0);
    const std::string err = without_left_notes(fake);
    if (status == 0) {
        KAVRO_FUZZ_CHECK(err.empty());
        KAVRO_FUZZ_CHECK(fake.out.ends_with("\r\n"));
    } else if (!(err.empty() && fake.failed_at(Call::write_stream, "error"))) {
        fuzzing::ParsedReport r = fuzzing::parse_report(err);
        KAVRO_FUZZ_CHECK(r.ok);
        KAVRO_FUZZ_CHECK(r.target == "CON" || r.target == UserFile || r.target == Copy ||
                         (r.target.starts_with("ZZ") && r.target.size() == 8));
    }

    // Files left: the user file, a run file only where its deletion failed, and a recovery
    // copy only where an in-place rewrite stopped in the middle: then it is the whole new list.
    const bool copy_left = copy_in(fake) != nullptr;
    if (copy_left) {
        KAVRO_FUZZ_CHECK(status == 1 && !fake.replaceable);
        bool whole = false;
        KAVRO_FUZZ_CHECK(fuzzing::old_or_rewritten(body, *copy_in(fake), whole, false));
        KAVRO_FUZZ_CHECK(whole);
    }
    for (const auto& [name, file] : fake.files) {
        if (name == UserFile || name == Copy) continue;
        bool scratch = name.starts_with("ZZ") && fake.failed_at(Call::delete_file);
        // Removed only after a look that shows it is still the run's own.
        bool new_file = name.find("KV") != std::string::npos &&
                        (name.ends_with(".NEW") || name.ends_with(".RCV")) &&
                        (fake.failed_at(Call::delete_in) ||
                         (fake.failed_at(Call::query_entry) && name.ends_with(fake.failed_target)));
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
}

// The checks of the state a power cut left, against what a clean run over the same board left.
void check_cut(const fuzzing::FakePlatform& cut, int status, const Setting& s,
               const fuzzing::FakePlatform& clean) {
    const std::string& old_list = s.body;
    const std::string& new_list = clean.files.at(UserFile).bytes;
    const std::string* copy = copy_in(cut);
    if (copy != nullptr) KAVRO_FUZZ_CHECK(*copy == new_list);
    auto list = cut.files.find(UserFile);
    const bool whole = list != cut.files.end() &&
                       (list->second.bytes == old_list || list->second.bytes == new_list);
    KAVRO_FUZZ_CHECK(whole || copy != nullptr);
    if (status == 0) {
        // The run ended well: whatever the cut, the list it left is there.
        KAVRO_FUZZ_CHECK(list != cut.files.end() && list->second.bytes == new_list);
        KAVRO_FUZZ_CHECK(copy == nullptr);
    }

    fuzzing::FakePlatform next;
    set_up(next, s, cut.files);
    int again = run(next);
    if (!whole) {
        // Torn: the next run refuses, naming the copy, and changes nothing.
        KAVRO_FUZZ_CHECK(again == 1);
        // Named in full, with its owner: the in-memory host's account.
        fuzzing::ParsedReport r = fuzzing::parse_report(next.err);
        const bool named = r.ok && r.number == 6431 && r.target == std::string(Copy) + ", owner 0";
        if (!named) std::fprintf(stderr, "the next run said: %s\n", next.err.c_str());
        KAVRO_FUZZ_CHECK(named);
        KAVRO_FUZZ_CHECK(next.files == cut.files);
        return;
    }
    KAVRO_FUZZ_CHECK(again == 0 && next.err.empty());
    KAVRO_FUZZ_CHECK(next.files.at(UserFile).bytes == new_list);
    KAVRO_FUZZ_CHECK(copy_in(next) == nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t flags = data[0];
    const auto limit = static_cast<std::int16_t>(data[3] | (data[4] << 8));
    Setting s;
    s.body.assign(reinterpret_cast<const char*>(data + 5), size - 5);
    if ((flags & 1) != 0) {
        // Young users with distinct names after the input's own, to 998 to 1013 records in
        // all: both sides of the largest table.
        const std::size_t total = 998 + (flags >> 4);
        std::string whole = s.body.substr(0, s.body.size() - s.body.size() % fuzzing::RecordBytes);
        for (std::size_t n = whole.size() / fuzzing::RecordBytes; n < total; ++n) {
            whole += fuzzing::make_record("FILLER " + std::to_string(10000 + n), 1991, 3, 14, 'f');
        }
        s.body = whole;
    }
    s.replaceable = (flags & 2) == 0;
    s.terminal = (flags & 4) != 0;
    s.input = "BBS\r\n" + std::to_string(limit) + "\r\n";
    const std::map<std::string, fuzzing::FakeWorld::File> board = {{UserFile, {s.body}}};

    fuzzing::FakePlatform fake;
    set_up(fake, s, board);
    if ((flags & 8) == 0) {
        fake.fail_at(
            data[1],
            testhost::InjectableErrors[data[2] % std::size(testhost::InjectableErrors)].error);
        check_run(fake, run(fake), s.body);
        return 0;
    }
    fuzzing::FakePlatform clean;
    set_up(clean, s, board);
    check_run(clean, run(clean), s.body);
    fake.cut_power_at(data[1], data[2]);
    int status = run(fake);
    KAVRO_FUZZ_CHECK(fake.power_cut == (status == -1));
    check_cut(fake, status, s, clean);
    return 0;
}
