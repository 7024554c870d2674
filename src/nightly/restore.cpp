// A restore reads the list through the purge object, which holds it as for a purge (lock,
// identity, the sum of what it read), then the copy; it works out who comes back by name,
// and the purge's own replace writes the list's records followed by theirs. Nothing is held
// in memory per record but two 64-bit keys of the list's and one of the copy's, so a copy of
// any size fits in a few megabytes per hundred thousand users.
#include "nightly/restore.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "ageing/ageing.h"
#include "failure/failure.h"
#include "nightly/copies.h"
#include "nightly/log.h"

namespace kavro::nightly {
namespace {

using platform::OsError;
constexpr std::size_t RecordLength = userfile::RecordLength;

std::uint64_t mixed(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

std::uint64_t fnv(std::string_view bytes, std::uint64_t h = 0xCBF29CE484222325ull) {
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

// Eight bytes a step: a restore of a million users keys every one of them.
std::uint64_t record_key(const char* record) {
    static_assert(RecordLength % 8 == 0);
    std::uint64_t h = 0x84222325CBF29CE4ull;
    for (std::size_t at = 0; at < RecordLength; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, record + at, 8);
        h = mixed(h ^ word);
    }
    return h;
}

}  // namespace

std::uint64_t name_key(std::string_view name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.remove_suffix(1);
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (char c : name) {
        char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        h = fnv({&upper, 1}, h);
    }
    return mixed(h ^ name.size());
}

void RestorePlan::listed(const char* record) {
    names_.push_back(name_key({record, userfile::NameLength}));
    records_.push_back(record_key(record));
}

void RestorePlan::offered(std::int32_t number, const char* record, bool eligible) {
    if (!sorted_) {
        std::sort(names_.begin(), names_.end());
        std::sort(records_.begin(), records_.end());
        sorted_ = true;
    }
    const bool identical = !records_.empty() &&
                           std::binary_search(records_.begin(), records_.end(), record_key(record));
    offers_.push_back({name_key({record, userfile::NameLength}), number, eligible, identical});
}

std::vector<std::int32_t> RestorePlan::choose() {
    std::sort(names_.begin(), names_.end());
    std::vector<std::int32_t> chosen;
    // An empty list gets the copy's first record, the board's own: it is then the list's.
    if (names_.empty() && !offers_.empty() && offers_.front().number == 1) {
        chosen.push_back(1);
        names_.push_back(offers_.front().name);
        offers_.front().eligible = false;
    }
    std::sort(offers_.begin(), offers_.end(), [](const Offer& a, const Offer& b) {
        if (a.name != b.name) return a.name < b.name;
        if (a.eligible != b.eligible) return a.eligible;
        if (a.identical != b.identical) return !a.identical;
        return a.number < b.number;
    });
    for (std::size_t at = 0; at < offers_.size();) {
        std::size_t end = at;
        while (end < offers_.size() && offers_[end].name == offers_[at].name)
            ++end;
        auto in_list = std::equal_range(names_.begin(), names_.end(), offers_[at].name);
        auto room = static_cast<std::ptrdiff_t>(end - at) - (in_list.second - in_list.first);
        for (std::size_t i = at; i < end && room > 0 && offers_[i].eligible; ++i, --room)
            chosen.push_back(offers_[i].number);
        at = end;
    }
    offers_ = {};
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

// --- The log.

const std::string* LogEntry::value(std::string_view key) const {
    for (const auto& [k, v] : fields) {
        if (k == key) return &v;
    }
    return nullptr;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A value as field_value writes it, from `at`; false where it is not one.
bool parse_value(std::string_view line, std::size_t& at, std::string& value) {
    value.clear();
    if (at >= line.size() || line[at] != '"') {
        std::size_t end = line.find(' ', at);
        if (end == std::string_view::npos) end = line.size();
        value = line.substr(at, end - at);
        at = end;
        return true;
    }
    for (++at; at < line.size(); ++at) {
        char c = line[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++at == line.size()) return false;
        if (line[at] != 'x') {
            value += line[at];
            continue;
        }
        if (at + 2 >= line.size()) return false;
        int high = hex_digit(line[at + 1]);
        int low = hex_digit(line[at + 2]);
        if (high < 0 || low < 0) return false;
        value += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return false;
}

bool digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::int64_t number_of(const std::string* text) {
    std::int64_t n = -1;
    if (text != nullptr) std::from_chars(text->data(), text->data() + text->size(), n);
    return n;
}

}  // namespace

bool parse_log_line(std::string_view line, LogEntry& entry) {
    // 1991-03-15 12:00:00 +0000 key=value ...
    constexpr std::size_t StampLength = 26;
    if (line.size() < StampLength || line[4] != '-' || line[7] != '-' || line[10] != ' ' ||
        line[19] != ' ' || line[25] != ' ' || !digits(line.substr(0, 4)) ||
        !digits(line.substr(5, 2)) || !digits(line.substr(8, 2))) {
        return false;
    }
    entry = {};
    entry.date = line.substr(0, 10);
    std::size_t at = StampLength;
    while (at < line.size()) {
        std::size_t eq = line.find('=', at);
        if (eq == std::string_view::npos || eq == at) return false;
        std::string key(line.substr(at, eq - at));
        if (key.find(' ') != std::string::npos) return false;
        at = eq + 1;
        std::string value;
        if (!parse_value(line, at, value)) return false;
        entry.fields.emplace_back(std::move(key), std::move(value));
        if (at < line.size() && line[at++] != ' ') return false;
    }
    return true;
}

std::vector<LogEntry> parse_log(std::string_view text) {
    std::vector<LogEntry> entries;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // A line with no end is one a power cut tore.
        if (end == std::string_view::npos) break;
        LogEntry entry;
        if (parse_log_line(text.substr(0, end), entry)) entries.push_back(std::move(entry));
        text.remove_prefix(end + 1);
    }
    return entries;
}

namespace {

bool on_board(const LogEntry& e, std::string_view board) {
    const std::string* b = e.value("board");
    return b != nullptr && *b == board;
}

}  // namespace

std::string latest_copy(const std::vector<LogEntry>& log, std::string_view board,
                        std::string_view backups) {
    for (auto e = log.rbegin(); e != log.rend(); ++e) {
        if (!on_board(*e, board)) continue;
        const std::string* ending = e->value("ending");
        if (ending == nullptr || *ending != SortedEnding.name ||
            number_of(e->value("status")) != 0 || number_of(e->value("deleted")) <= 0) {
            continue;
        }
        // The newest run that deleted users: its copy, or none at all, never an older one.
        const std::string* copy = e->value("copy");
        if (copy == nullptr) return {};
        SplitPath split = split_path(*copy);
        if (!is_copy_name(split.leaf) || joined(backups, split.leaf) != *copy) return {};
        return split.leaf;
    }
    return {};
}

const LogEntry* run_of_copy(const std::vector<LogEntry>& log, std::string_view board,
                            std::string_view copy) {
    for (const LogEntry& e : log) {
        const std::string* c = e.value("copy");
        if (on_board(e, board) && c != nullptr && *c == copy) return &e;
    }
    return nullptr;
}

// --- The restore.

namespace {

struct RestoreState {
    HeldFolder named;  // the folder of a copy named by its path
    std::string leaf;
    platform::FolderHandle folder;
    platform::FileHandle copy;
    platform::FileIdentity identity;
    std::string shown;
    NoteVerdict note = NoteVerdict::none;
    // Which records may come back: all, or those the purge after the copy deleted.
    bool all = false;
    bool none_deleted = false;  // the run after it deleted nobody (a restore's own copy)
    ageing::DayNumber run_day = 0;
    std::int32_t days = 0;
    std::vector<std::int32_t> chosen;
    std::int32_t listed = 0;
};
RestoreState restore;

// A megabyte a read, as the dated copy is made.
std::array<char, 1 << 20> copy_window;
std::array<char, 431 * RecordLength> list_window;

[[noreturn]] void stop_at_copy(failure::FailureNumber number, OsError cause = OsError::none) {
    failure::stop_with_failure(number, failure::OperationWord::read, restore.shown, cause);
}

void read_copy_at(std::int64_t at, std::span<char> into, std::size_t& got) {
    got = 0;
    while (got < into.size()) {
        platform::IoResult r = platform::installed_host().read_file_at(
            restore.copy, at + static_cast<std::int64_t>(got), into.subspan(got));
        if (r.error != OsError::none) stop_at_copy(failure::read_failure(r.error), r.error);
        if (r.count == 0) break;
        got += r.count;
    }
}

bool copy_unchanged() {
    platform::InfoResult now = platform::installed_host().query_file(restore.copy);
    return now.error == OsError::none && now.info.identity == restore.identity;
}

std::string where_copy_went(const Options& options, const Board& board,
                            const std::vector<LogEntry>& log, std::string& leaf) {
    if (options.restore == "latest") {
        leaf = latest_copy(log, board.shown, backups_shown());
        if (leaf.empty()) {
            return "the log " + std::string(log_shown()) +
                   " names no copy made before a run on this board that deleted users, so "
                   "there is no latest copy: name the copy (kavro-nightly --copies " +
                   board.shown + ")";
        }
        return {};
    }
    leaf = options.restore;
    return {};
}

struct Refusal {
    Ending ending = RefusedEnding;
    std::string why;
};
Refusal refusal;

std::string refuse(Ending ending, std::string why) {
    refusal = {ending, why};
    return why;
}

}  // namespace

void locate_restore(const Options& options, const Board& board) {
    if (options.restore.empty() || options.restore == "latest" || is_copy_name(options.restore))
        return;
    SplitPath split = split_path(options.restore);
    restore.named = hold_named_folder(split.folder, board);
    restore.leaf = split.leaf;
}

std::string open_restore_copy(const Options& options, const Board& board) {
    platform::Platform& os = platform::installed_host();
    const std::vector<LogEntry> log = parse_log(read_log());
    restore.all = options.restore_all;
    if (restore.named.folder.is_open() || !restore.named.why.empty()) {
        if (!restore.named.folder.is_open()) {
            return refuse(restore.named.missing ? NotFoundEnding : RefusedEnding,
                          restore.named.why);
        }
        restore.folder = restore.named.folder;
        restore.shown = joined(restore.named.shown, printable(restore.leaf));
    } else {
        if (std::string why = where_copy_went(options, board, log, restore.leaf); !why.empty())
            return refuse(RefusedEnding, why);
        BackupsLook look = look_at_backups();
        restore.shown = joined(backups_shown(), printable(restore.leaf));
        if (!look.folder.is_open()) {
            return look.missing ? refuse(NotFoundEnding, "no copy " + restore.shown)
                                : refuse(RefusedEnding, look.why);
        }
        restore.folder = look.folder;
    }
    const std::string named = "the copy " + restore.shown;
    platform::OpenResult opened =
        os.open_in(restore.folder, os.path_name(restore.leaf), platform::Access::read_only);
    if (opened.error == OsError::not_found)
        return refuse(NotFoundEnding, "no copy " + restore.shown);
    if (opened.error != OsError::none) {
        if (os.query_entry(restore.folder, os.path_name(restore.leaf),
                           platform::Links::not_followed)
                .info.is_link)
            return refuse(RefusedEnding, named + " is a symbolic link; it is not followed");
        return refuse(FailureEnding,
                      "cannot open " + named + ": " + std::string(error_text(opened.error)));
    }
    restore.copy = opened.handle;
    // Another account's file could hold any users: only the account's own, or root's.
    if (std::string why = file_refusal(opened.handle, named, restore.folder); !why.empty())
        return refuse(RefusedEnding, why);
    platform::InfoResult info = os.query_file(opened.handle);
    if (info.error != OsError::none) {
        return refuse(FailureEnding,
                      "cannot examine " + named + ": " + std::string(error_text(info.error)));
    }
    restore.identity = info.info.identity;
    std::array<char, 8192> text{};
    platform::IoResult got = os.read_note(opened.handle, BoardNoteName, text);
    BoardNote note;
    if (got.error == OsError::none &&
        parse_board_note(std::string_view(text.data(), got.count), note)) {
        const bool same =
            note.device == board.identity.device && note.number == board.identity.number;
        restore.note = same ? NoteVerdict::this_board : NoteVerdict::other_board;
        if (!same && !options.other_board) {
            return refuse(RefusedEnding, named + " is a copy of the board " + printable(note.path) +
                                             ", not of " + board.shown +
                                             "; --other-board restores from it all the same");
        }
    }
    if (restore.all) return {};
    const LogEntry* run = run_of_copy(log, board.shown, restore.shown);
    if (run == nullptr) {
        return refuse(RefusedEnding, "no run in the log " + std::string(log_shown()) + " made " +
                                         named +
                                         ", so whom the purge after it deleted is not known; "
                                         "--all puts back every user of it the list lacks");
    }
    const std::int64_t days = number_of(run->value("days"));
    restore.none_deleted = days <= 0;
    restore.days = static_cast<std::int32_t>(days);
    int y = 0, m = 0, d = 0;
    std::sscanf(run->date.c_str(), "%d-%d-%d", &y, &m, &d);
    restore.run_day = ageing::day_number(y, m, d);
    return {};
}

Ending restore_refusal_ending() {
    return refusal.ending;
}

NoteVerdict restore_note() {
    return restore.note;
}

std::string_view restore_shown() {
    return restore.shown;
}

namespace {

class ListKeys final : public driver::PurgeWatch {
  public:
    explicit ListKeys(RestorePlan& plan) : plan_(plan) {}
    void kept(std::int32_t /*record*/, const userfile::UserRecord& user,
              std::int32_t /*age*/) override {
        char bytes[RecordLength];
        userfile::store_record(user, bytes);
        plan_.listed(bytes);
    }
    void deleted(std::int32_t /*record*/, const userfile::UserRecord& /*user*/,
                 std::int32_t /*age*/) override {}

  private:
    RestorePlan& plan_;
};

// Whether the purge after the copy deleted record `number` of it.
bool may_come_back(std::int32_t number, const char* record) {
    if (restore.all) return true;
    if (restore.none_deleted) return false;
    userfile::UserRecord user;
    userfile::load_record(record, user);
    const std::int32_t age = ageing::age_of(restore.run_day, userfile::last_call_date(user));
    return !ageing::keeps(number, age, restore.days);
}

}  // namespace

RestoreCount count_restore(driver::Purge& purge) {
    static RestorePlan plan;
    ListKeys keys(plan);
    RestoreCount count;
    count.listed = purge.read_all(keys);
    std::int64_t at = 0;
    std::int32_t number = 0;
    for (;;) {
        std::size_t got = 0;
        read_copy_at(at, copy_window, got);
        const std::size_t whole = got - got % RecordLength;
        for (std::size_t i = 0; i < whole; i += RecordLength) {
            ++number;
            plan.offered(number, copy_window.data() + i,
                         may_come_back(number, copy_window.data() + i));
        }
        at += static_cast<std::int64_t>(whole);
        // A piece shorter than a record at the end is no record, as in the list.
        if (got < copy_window.size()) break;
    }
    if (!copy_unchanged()) stop_at_copy(failure::ChangedUnderRun);
    restore.chosen = plan.choose();
    restore.listed = count.listed;
    count.offered = number;
    count.restored = static_cast<std::int32_t>(restore.chosen.size());
    return count;
}

void each_restored(RestoredWatch& watch) {
    std::array<char, RecordLength> bytes{};
    userfile::UserRecord user;
    for (std::int32_t number : restore.chosen) {
        std::size_t got = 0;
        read_copy_at((std::int64_t{number} - 1) * std::int64_t{RecordLength}, bytes, got);
        if (got != RecordLength) stop_at_copy(failure::ChangedUnderRun);
        userfile::load_record(bytes.data(), user);
        watch.restored(number, user);
    }
}

namespace {

// The list's records as the purge read them, then the copy's that come back.
class RestoredList final : public userfile::RecordSource {
  public:
    void start() override {
        list_at_ = 0;
        list_begin_ = list_end_ = 0;
        chosen_at_ = 0;
        copy_begin_ = copy_end_ = 0;
        if (!copy_unchanged()) stop_at_copy(failure::ChangedUnderRun);
    }

    bool next(char* record) override {
        if (list_at_ < restore.listed) {
            take_from_list(record);
            return true;
        }
        if (chosen_at_ == restore.chosen.size()) {
            if (!copy_unchanged()) stop_at_copy(failure::ChangedUnderRun);
            return false;
        }
        const std::int64_t at =
            (std::int64_t{restore.chosen[chosen_at_++]} - 1) * std::int64_t{RecordLength};
        if (at < copy_begin_ || at + std::int64_t{RecordLength} > copy_end_) {
            std::size_t got = 0;
            read_copy_at(at, copy_window, got);
            copy_begin_ = at;
            copy_end_ = at + static_cast<std::int64_t>(got);
            if (got < RecordLength) stop_at_copy(failure::ChangedUnderRun);
        }
        std::memcpy(record, copy_window.data() + (at - copy_begin_), RecordLength);
        return true;
    }

  private:
    // Read at offsets from the purge's handle, which the in-place rewrite writes through: its
    // position is the rewrite's, and every byte it writes there is the byte read.
    void take_from_list(char* record) {
        const std::int64_t at = std::int64_t{list_at_++} * std::int64_t{RecordLength};
        if (at + std::int64_t{RecordLength} > list_end_) {
            platform::Platform& os = platform::installed_host();
            std::size_t got = 0;
            while (got < list_window.size()) {
                platform::IoResult r = os.read_file_at(userfile::held_user_handle(),
                                                       at + static_cast<std::int64_t>(got),
                                                       std::span<char>(list_window).subspan(got));
                if (r.error != OsError::none) {
                    failure::stop_with_failure(failure::read_failure(r.error),
                                               failure::OperationWord::read, ListLeaf, r.error);
                }
                if (r.count == 0) break;
                got += r.count;
            }
            // Shorter than the purge read it: the board wrote it meanwhile.
            if (got < RecordLength) {
                failure::stop_with_failure(failure::ChangedUnderRun, failure::OperationWord::write,
                                           ListLeaf);
            }
            list_begin_ = at;
            list_end_ = at + static_cast<std::int64_t>(got);
        }
        std::memcpy(record, list_window.data() + (at - list_begin_), RecordLength);
    }

    std::int32_t list_at_ = 0;
    std::int64_t list_begin_ = 0;
    std::int64_t list_end_ = 0;
    std::size_t chosen_at_ = 0;
    std::int64_t copy_begin_ = 0;
    std::int64_t copy_end_ = 0;
};

}  // namespace

void commit_restore(driver::Purge& purge) {
    static RestoredList source;
    purge.replace_with(source);
}

// --- The dated copies.

namespace {

// What the log says of the run that made a copy: "sorted, 30 days, 12 deleted".
std::string run_text(const LogEntry* run) {
    if (run == nullptr) return "no run in the log";
    const std::string* ending = run->value("ending");
    std::string text = ending != nullptr ? printable(*ending) : "no ending";
    if (const std::string* days = run->value("days")) text += ", " + printable(*days) + " days";
    if (const std::string* deleted = run->value("deleted"))
        text += ", " + printable(*deleted) + " deleted";
    if (const std::string* restored = run->value("restored"))
        text += ", " + printable(*restored) + " restored";
    return text;
}

}  // namespace

void run_copies(const Options& /*options*/, const Board& board) {
    insist_on_output();
    BackupsLook look = look_at_backups();
    if (!look.folder.is_open() && !look.missing) {
        complain(std::string(Program) + ": " + board.shown + ": refused (status 1): " + look.why +
                 acting_note(board) + "\n");
        finish(Failure);
    }
    std::vector<std::string> names;
    if (look.folder.is_open()) names = copy_names(look.folder);
    std::sort(names.begin(), names.end(), std::greater<>());
    say("Dated copies of " + joined(board.shown, ListLeaf) + " in " + std::string(backups_shown()) +
        ", newest first:\n");
    if (names.empty()) say("(none)\n");
    const std::vector<LogEntry> log = parse_log(read_log());
    const std::string latest = latest_copy(log, board.shown, backups_shown());
    platform::Platform& os = platform::installed_host();
    for (const std::string& name : names) {
        platform::InfoResult info =
            os.query_entry(look.folder, os.leaf_name(name), platform::Links::not_followed);
        const std::string users =
            info.error == OsError::none
                ? std::to_string(info.info.identity.size / RecordLength) + " users"
                : "unreadable";
        const LogEntry* run = run_of_copy(log, board.shown, joined(backups_shown(), name));
        char head[64];
        std::snprintf(head, sizeof head, "%s %12s  ", name.c_str(), users.c_str());
        say(head + run_text(run) + (name == latest ? "  (latest)" : "") + "\n");
    }
    if (std::find(names.begin(), names.end(), latest) == names.end()) {
        say("No copy is latest: the log names no run on this board that deleted users, or its "
            "copy is gone.\n");
    }
    finish(Sorted);
}

}  // namespace kavro::nightly
