// A restore reads the list through the purge object, which holds it as for a purge (lock,
// identity, the sum of what it read), then the copy; it works out who comes back by name,
// and the purge's own replace writes the list's records followed by theirs. Nothing is held
// in memory per record but two 64-bit keys of the list's, a bit of the copy's and eight bytes
// for a copy's record whose name the list holds: a million users into an emptied list take a
// few megabytes, into a full one some 25. Both files are read a megabyte at a time.
#include "nightly/restore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "ageing/ageing.h"
#include "failure/failure.h"
#include "nightly/copies.h"
#include "nightly/log.h"
#include "protocols/writing.h"

namespace kavro::nightly {
namespace {

using platform::OsError;
constexpr std::size_t RecordLength = userfile::RecordLength;
constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t Highs = 0x8080808080808080ull;

// The 128-bit product of two words folded to one: every bit of either reaches every bit. In
// halves where the compiler has no 128-bit integer (32-bit machines), with the same result.
std::uint64_t folded(std::uint64_t a, std::uint64_t b) {
#ifdef __SIZEOF_INT128__
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#else
    const std::uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
    const std::uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t high_high = a_high * b_high;
    const std::uint64_t middle = (low_low >> 32) + (high_low & 0xFFFFFFFFu) + low_high;
    const std::uint64_t low = (middle << 32) | (low_low & 0xFFFFFFFFu);
    const std::uint64_t high = high_high + (high_low >> 32) + (middle >> 32);
    return low ^ high;
#endif
}

constexpr std::uint64_t Salts[8] = {
    0xA0761D6478BD642Full, 0xE7037ED1A0B428DBull, 0x8EBC6AF09C88C6E3ull, 0x589965CC75374CC3ull,
    0x1D8E4E27C47D124Full, 0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull};

std::uint64_t word_at(const char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    // The first byte lowest on every host: the trailing bytes are found by that order.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// The high bit of each byte that is neither a blank nor a NUL.
std::uint64_t significant(std::uint64_t word) {
    const std::uint64_t t = word & ~(Ones * 0x20);
    const std::uint64_t zero = ~(((t & ~Highs) + ~Highs) | t | ~Highs);
    return ~zero & Highs;
}

// ASCII's small letters as capitals, eight bytes at once.
std::uint64_t capitals(std::uint64_t word) {
    const std::uint64_t low = word & ~Highs;
    const std::uint64_t from_a = low + Ones * (0x80 - 'a');
    const std::uint64_t past_z = low + Ones * (0x80 - 'z' - 1);
    const std::uint64_t small = from_a & ~past_z & ~word & Highs;
    return word ^ (small >> 2);
}

// A name as words, its trailing blanks and NULs gone and the bytes past its end 0, an even
// count of at least six (a name past its end is all 0, and does not end in a NUL): the key of
// them, in pairs that do not wait for each other.
constexpr std::size_t NameWords = 6;
std::uint64_t key_of_words(const std::uint64_t* words, std::size_t count) {
    std::uint64_t h = count;
    for (std::size_t i = 0; i < count; i += 2) {
        h ^= std::rotl(
            folded(capitals(words[i]) ^ Salts[i % 8], capitals(words[i + 1]) ^ Salts[(i + 1) % 8]),
            static_cast<int>(i * 11));
    }
    return folded(h ^ Salts[5], Salts[6]);
}

// The name field of a record, as name_key keys it: six words read, the last but one byte of
// them past the field (the record goes on), with no branch or byte at a time.
std::uint64_t record_name_key(const char* record) {
    static_assert(userfile::NameLength == 41 && RecordLength >= 8 * NameWords);
    std::uint64_t words[NameWords];
    std::uint64_t marks[NameWords];
    for (std::size_t i = 0; i < NameWords; ++i) {
        words[i] = word_at(record + 8 * i);
        if (i == NameWords - 1) words[i] &= 0xFF;
        marks[i] = significant(words[i]);
    }
    // Each byte up to the last that is neither a blank nor a NUL stays.
    std::uint64_t later = 0;
    for (std::size_t i = NameWords; i-- > 0;) {
        const std::uint64_t upto = (std::bit_floor(marks[i]) << 1) - 1;
        const std::uint64_t keep = later != 0 ? ~std::uint64_t{0} : marks[i] != 0 ? upto : 0;
        words[i] &= keep;
        later |= marks[i];
    }
    return key_of_words(words, NameWords);
}

// A whole record's key, in pairs of words that do not wait for each other.
std::uint64_t record_key(const char* record) {
    static_assert(RecordLength == 19 * 8);
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < 18; i += 2) {
        h ^= std::rotl(folded(word_at(record + 8 * i) ^ Salts[i % 8],
                              word_at(record + 8 * i + 8) ^ Salts[(i + 1) % 8]),
                       static_cast<int>(i * 7));
    }
    return folded(h ^ Salts[4], word_at(record + 144) ^ Salts[7]);
}

// A name's rank among the copy's records of it: the number first, so the copy's order holds.
constexpr std::uint64_t IdenticalRank = std::uint64_t{1} << 31;
constexpr std::uint64_t BarredRank = 0xFFFFFFFFull;  // may not come back

}  // namespace

std::uint64_t name_key(std::string_view name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.remove_suffix(1);
    const std::size_t count = std::max<std::size_t>((name.size() + 15) / 16 * 2, NameWords);
    std::vector<char> bytes(count * 8, '\0');
    std::copy(name.begin(), name.end(), bytes.begin());
    std::vector<std::uint64_t> words(count);
    for (std::size_t i = 0; i < count; ++i)
        words[i] = word_at(bytes.data() + 8 * i);
    return key_of_words(words.data(), words.size());
}

void RestorePlan::Keys::seal() {
    std::sort(keys_.begin(), keys_.end());
    // A few keys to a directory entry.
    bits_ = 0;
    while ((std::size_t{4} << bits_) < keys_.size() && bits_ < 30)
        ++bits_;
    const std::size_t tops = std::size_t{1} << bits_;
    starts_.assign(tops + 1, static_cast<std::uint32_t>(keys_.size()));
    std::size_t at = 0;
    for (std::size_t top = 0; top < tops; ++top) {
        while (at < keys_.size() && bits_ > 0 && (keys_[at] >> (64 - bits_)) < top)
            ++at;
        starts_[top] = static_cast<std::uint32_t>(at);
    }
}

std::pair<std::uint32_t, std::uint32_t> RestorePlan::Keys::find(std::uint64_t key) const {
    if (keys_.empty()) return {0, 0};
    const std::size_t top = bits_ > 0 ? key >> (64 - bits_) : 0;
    std::uint32_t at = starts_[top];
    const std::uint32_t end = starts_[top + 1];
    while (at < end && keys_[at] < key)
        ++at;
    std::uint32_t first = at;
    while (at < end && keys_[at] == key)
        ++at;
    return {first, at - first};
}

std::uint32_t RestorePlan::Keys::count_at(std::uint32_t at) const {
    std::uint32_t end = at;
    while (end < keys_.size() && keys_[end] == keys_[at])
        ++end;
    return end - at;
}

void RestorePlan::expect(std::size_t listed, std::size_t offered) {
    names_.reserve(listed);
    records_.reserve(listed);
    offered_ = offered;
}

void RestorePlan::listed(const char* record) {
    names_.add(record_name_key(record));
    records_.add(record_key(record));
}

void RestorePlan::take(std::int32_t number) {
    const auto bit = static_cast<std::size_t>(number - 1);
    if (bit / 64 >= bits_.size()) bits_.resize(bit / 64 + 1, 0);
    bits_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    ++count_;
}

void RestorePlan::offered(std::int32_t number, const char* record, bool eligible) {
    if (!sealed_) {
        names_.seal();
        records_.seal();
        sealed_ = true;
    }
    // An emptied list holds record 1's name alone, once, and the copy holds it at least that
    // often: every other record that may come back does, namesake or not, with no key.
    if (alone_) {
        if (eligible) take(number);
        return;
    }
    const std::uint64_t name = record_name_key(record);
    // An empty list gets the copy's first record, the board's own: it is then the list's.
    if (first_ && names_.empty() && number == 1) {
        first_ = false;
        take(1);
        names_.add(name);
        names_.seal();
        weighed_.push_back(BarredRank);
        alone_ = true;
        return;
    }
    first_ = false;
    const auto [at, listed] = names_.find(name);
    if (listed == 0) {
        if (eligible) take(number);
        return;
    }
    // At most every offer left is weighed: room for them at once, not twice as much.
    if (weighed_.empty() && offered_ >= static_cast<std::size_t>(number))
        weighed_.reserve(offered_ - static_cast<std::size_t>(number) + 1);
    std::uint64_t rank = BarredRank;
    if (eligible) {
        rank = static_cast<std::uint64_t>(number - 1);
        if (records_.find(record_key(record)).second != 0) rank |= IdenticalRank;
    }
    weighed_.push_back(std::uint64_t{at} << 32 | rank);
}

void RestorePlan::settle() {
    if (!sealed_) {
        names_.seal();
        records_.seal();
        sealed_ = true;
    }
    std::sort(weighed_.begin(), weighed_.end());
    for (std::size_t at = 0; at < weighed_.size();) {
        const std::uint64_t name = weighed_[at] >> 32;
        std::size_t end = at;
        while (end < weighed_.size() && weighed_[end] >> 32 == name)
            ++end;
        auto room = static_cast<std::int64_t>(end - at) -
                    std::int64_t{names_.count_at(static_cast<std::uint32_t>(name))};
        for (std::size_t i = at; i < end && room > 0; ++i, --room) {
            const std::uint64_t rank = weighed_[i] & 0xFFFFFFFFull;
            if (rank == BarredRank) break;
            take(static_cast<std::int32_t>((rank & (IdenticalRank - 1)) + 1));
        }
        at = end;
    }
    weighed_ = {};
}

bool RestorePlan::chosen(std::int32_t number) const {
    if (number < 1) return false;
    const auto bit = static_cast<std::size_t>(number - 1);
    return bit / 64 < bits_.size() && ((bits_[bit / 64] >> (bit % 64)) & 1) != 0;
}

std::int32_t RestorePlan::next_chosen(std::int32_t number) const {
    auto bit = static_cast<std::size_t>(std::max(number, 1) - 1);
    for (std::size_t word = bit / 64; word < bits_.size(); ++word) {
        std::uint64_t w = bits_[word];
        if (word == bit / 64) w &= ~std::uint64_t{0} << (bit % 64);
        if (w != 0)
            return static_cast<std::int32_t>(word * 64 +
                                             static_cast<std::size_t>(std::countr_zero(w)) + 1);
    }
    return 0;
}

std::int32_t RestorePlan::next_unchosen(std::int32_t number) const {
    auto bit = static_cast<std::size_t>(std::max(number, 1) - 1);
    for (std::size_t word = bit / 64; word < bits_.size(); ++word) {
        std::uint64_t w = ~bits_[word];
        if (word == bit / 64) w &= ~std::uint64_t{0} << (bit % 64);
        if (w != 0)
            return static_cast<std::int32_t>(word * 64 +
                                             static_cast<std::size_t>(std::countr_zero(w)) + 1);
    }
    return static_cast<std::int32_t>(std::max(bits_.size() * 64, bit) + 1);
}

std::vector<std::int32_t> RestorePlan::choose() {
    settle();
    std::vector<std::int32_t> numbers;
    numbers.reserve(static_cast<std::size_t>(count_));
    for (std::int32_t n = next_chosen(1); n != 0; n = next_chosen(n + 1))
        numbers.push_back(n);
    return numbers;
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
    std::int32_t listed = 0;
};
RestoreState restore;
RestorePlan plan;

// A megabyte a read, as the dated copy is made: the copy read through one, the list written
// from the other.
constexpr std::size_t WindowRecords = 6898;
std::array<char, WindowRecords * RecordLength> copy_window;
std::array<char, WindowRecords * RecordLength> block_window;

[[noreturn]] void stop_at_copy(failure::FailureNumber number, OsError cause = OsError::none) {
    failure::stop_with_failure(number, failure::OperationWord::read, restore.shown, cause);
}

void read_copy_at(std::int64_t at, std::span<char> into, std::size_t& got) {
    platform::IoResult r =
        protocols::read_fully_at(platform::installed_host(), restore.copy, at, into);
    if (r.error != OsError::none) stop_at_copy(failure::read_failure(r.error), r.error);
    got = r.count;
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
    // Only the date is read: the rest of the record is not looked at here.
    constexpr std::size_t DateAt = offsetof(userfile::UserRecord, last_call_date);
    const auto low = static_cast<unsigned char>(record[DateAt]);
    const auto high = static_cast<unsigned char>(record[DateAt + 1]);
    const auto date = static_cast<std::uint16_t>(low | (high << 8));
    return !ageing::keeps(number, ageing::age_of(restore.run_day, date), restore.days);
}

// Records of the copy read through the window: those that come back lie near each other, in
// runs, and are read a megabyte at a time.
class CopyWindow {
  public:
    void forget() { begin_ = end_ = 0; }
    // Record `number`'s bytes, or `count` records from it, which must lie in the copy whole.
    const char* records(std::int32_t number, std::size_t count) {
        const std::int64_t at = (std::int64_t{number} - 1) * std::int64_t{RecordLength};
        const auto length = static_cast<std::int64_t>(count * RecordLength);
        if (at < begin_ || at + length > end_) {
            std::size_t got = 0;
            read_copy_at(at, copy_window, got);
            begin_ = at;
            end_ = at + static_cast<std::int64_t>(got);
            if (at + length > end_) stop_at_copy(failure::ChangedUnderRun);
        }
        return copy_window.data() + (at - begin_);
    }

  private:
    std::int64_t begin_ = 0;
    std::int64_t end_ = 0;
};
CopyWindow window;

}  // namespace

RestoreCount count_restore(driver::Purge& purge) {
    ListKeys keys(plan);
    if (platform::InfoResult list = purge.look(); list.error == OsError::none) {
        plan.expect(static_cast<std::size_t>(list.info.identity.size) / RecordLength,
                    static_cast<std::size_t>(restore.identity.size) / RecordLength);
    }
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
            const char* record = copy_window.data() + i;
            plan.offered(number, record, may_come_back(number, record));
        }
        at += static_cast<std::int64_t>(whole);
        // A piece shorter than a record at the end is no record, as in the list.
        if (got < copy_window.size()) break;
    }
    if (!copy_unchanged()) stop_at_copy(failure::ChangedUnderRun);
    plan.settle();
    window.forget();
    restore.listed = count.listed;
    count.offered = number;
    count.restored = plan.count();
    return count;
}

void each_restored(RestoredWatch& watch) {
    userfile::UserRecord user;
    for (std::int32_t n = plan.next_chosen(1); n != 0; n = plan.next_chosen(n + 1)) {
        userfile::load_record(window.records(n, 1), user);
        watch.restored(n, user);
    }
}

namespace {

// The list's records as the purge read them, then the copy's that come back, a megabyte at a
// time: the rewrite writes them as they come.
class RestoredList final : public userfile::RecordSource {
  public:
    void start() override {
        list_at_ = 0;
        copy_at_ = 1;
        pending_ = {};
        copy_checked_ = false;
        window.forget();
        if (!copy_unchanged()) stop_at_copy(failure::ChangedUnderRun);
    }

    bool next(char* record) override {
        if (pending_.empty()) pending_ = next_block();
        if (pending_.empty()) return false;
        std::memcpy(record, pending_.data(), RecordLength);
        pending_ = pending_.subspan(RecordLength);
        return true;
    }

    std::span<const char> next_block() override {
        if (!pending_.empty()) return std::exchange(pending_, {});
        std::size_t filled = 0;
        if (list_at_ < restore.listed) filled = take_from_list();
        while (filled < block_window.size() && list_at_ == restore.listed) {
            const std::int32_t first = plan.next_chosen(copy_at_);
            if (first == 0) break;
            // A run of those who come back, as far as the block holds it.
            const auto room =
                static_cast<std::int32_t>((block_window.size() - filled) / RecordLength);
            const std::int32_t end = std::min(plan.next_unchosen(first), first + room);
            const auto count = static_cast<std::size_t>(end - first);
            take_from_copy(first, count, block_window.data() + filled);
            filled += count * RecordLength;
            copy_at_ = end;
        }
        if (filled == 0 && !copy_checked_) {
            copy_checked_ = true;
            if (!copy_unchanged()) stop_at_copy(failure::ChangedUnderRun);
        }
        return {block_window.data(), filled};
    }

  private:
    // A long run straight into the block, a short one through the window.
    static void take_from_copy(std::int32_t first, std::size_t count, char* into) {
        constexpr std::size_t Straight = 64;
        if (count < Straight) {
            std::memcpy(into, window.records(first, count), count * RecordLength);
            return;
        }
        std::size_t got = 0;
        read_copy_at((std::int64_t{first} - 1) * std::int64_t{RecordLength},
                     {into, count * RecordLength}, got);
        if (got != count * RecordLength) stop_at_copy(failure::ChangedUnderRun);
    }

    // Read at offsets from the purge's handle, which the in-place rewrite writes through: its
    // position is the rewrite's, and every byte it writes there is the byte read.
    std::size_t take_from_list() {
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(restore.listed - list_at_, std::int64_t{WindowRecords}));
        const std::int64_t at = std::int64_t{list_at_} * std::int64_t{RecordLength};
        const std::size_t want = count * RecordLength;
        platform::IoResult r =
            protocols::read_fully_at(platform::installed_host(), userfile::held_user_handle(), at,
                                     std::span<char>(block_window.data(), want));
        if (r.error != OsError::none) {
            failure::stop_with_failure(failure::read_failure(r.error), failure::OperationWord::read,
                                       ListLeaf, r.error);
        }
        // Shorter than the purge read it: the board wrote it meanwhile.
        if (r.count < want) {
            failure::stop_with_failure(failure::ChangedUnderRun, failure::OperationWord::write,
                                       ListLeaf);
        }
        list_at_ += static_cast<std::int32_t>(count);
        return want;
    }

    std::int32_t list_at_ = 0;
    std::int32_t copy_at_ = 1;
    bool copy_checked_ = false;
    std::span<const char> pending_;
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
