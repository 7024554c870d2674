// kavro-make-board: writes a sample USERLIST.BBS for trying KAVRO out, for its tests and for
// benchmarks. Not part of the utility. The same arguments always give the same bytes, so a
// board can be made again instead of kept.
//
//   kavro-make-board --output PATH [--force] [--count N] [--seed S] [--span DAYS]
//                    [--today YYYY-MM-DD] [--many-kept]
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t RecordLength = 152;
constexpr std::size_t NameLength = 41;
constexpr std::size_t LastCallOffset = 128;
constexpr std::int64_t MaxCount = 2147483647;  // the utility counts records in 32 bits
constexpr int ManyKeptDays = 20;

constexpr std::string_view Usage =
    "usage: kavro-make-board --output PATH [--force] [--count N] [--seed S] [--span DAYS]\n"
    "                        [--today YYYY-MM-DD] [--many-kept]\n"
    "  --output PATH  the file to write, such as BOARD/USERLIST.BBS (required); one that\n"
    "                 exists is refused\n"
    "  --force        replace the output file if it exists\n"
    "  --count N      users in all, the operator (record 1) included (default 300)\n"
    "  --seed S       random seed; the same arguments give the same file (default 1)\n"
    "  --span DAYS    last calls spread over the DAYS days before today (default 730)\n"
    "  --today DATE   the day ages count from (default: today's local date)\n"
    "  --many-kept    every user called within the last 20 days\n";

// splitmix64: small, fast, and the same sequence on every host and compiler.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1; the bias of the modulo is far below anything a sample board could show.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    bool percent(std::uint32_t p) { return below(100) < p; }
    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& list) {
        return list[below(static_cast<std::uint32_t>(N))];
    }

  private:
    std::uint64_t state_;
};

// Invented names: common given names with surnames made up for this sample, so that no line
// of a sample board names anybody in particular.
constexpr std::array<std::string_view, 64> GivenNames = {
    "Anna",  "Ben",    "Carla",  "David",  "Elena",  "Frank", "Greta",  "Hugo",   "Ines",  "Jonas",
    "Karin", "Lars",   "Maria",  "Nils",   "Olga",   "Paul",  "Rita",   "Sven",   "Tanja", "Uwe",
    "Vera",  "Walter", "Yvonne", "Zoltan", "Alice",  "Bruno", "Clara",  "Dennis", "Edith", "Felix",
    "Gina",  "Henrik", "Ida",    "Jan",    "Kim",    "Leo",   "Mona",   "Noah",   "Oskar", "Petra",
    "Rolf",  "Sara",   "Tom",    "Ulla",   "Viktor", "Wanda", "Xaver",  "Jakob",  "Agnes", "Bernd",
    "Dora",  "Emil",   "Fiona",  "Gustav", "Hanna",  "Igor",  "Judith", "Kurt",   "Lena",  "Marek",
    "Nina",  "Otto",   "Pia",    "Ruth",
};
constexpr std::array<std::string_view, 64> Surnames = {
    "Brackwell",  "Ostermay",    "Fennigan",    "Quillon",     "Harrowgate",  "Vantresse",
    "Mollbury",   "Dunkerlee",   "Pellamor",    "Rasmundt",    "Kettleby",    "Albrechter",
    "Wintersohn", "Gorlitzky",   "Tamsworth",   "Heddrick",    "Lindqvarn",   "Morrowdale",
    "Ilsenbeck",  "Carvossa",    "Trelawnish",  "Blomqvik",    "Stavenhorst", "Renkowitz",
    "Oakenfeld",  "Bellingrath", "Marquiset",   "Pendlebrook", "Sorvanen",    "Duvaliet",
    "Krennwald",  "Ashcombe",    "Feltmeyer",   "Grosvinter",  "Hallbjorn",   "Jastrowe",
    "Kilbarran",  "Lommatzsch",  "Nethercott",  "Orbeskamp",   "Pradovani",   "Querfurth",
    "Roskilden",  "Sallowby",    "Thornquist",  "Ulvenstad",   "Varnholt",    "Wexcombe",
    "Ybarrondo",  "Zellerfeld",  "Abernethie",  "Borkhausen",  "Castellune",  "Dreyvogel",
    "Eskilstad",  "Farrowmere",  "Gundersholm", "Hexborough",  "Innisfarl",   "Jorvikson",
    "Kavanore",   "Lutterbach",  "Mindelhof",   "Norrevang",
};
// Names the odd caller signs on with instead of a real name.
constexpr std::array<std::string_view, 24> Handles = {
    "NIGHTOWL",  "Modemhead", "ByteRider", "Lurker",    "Baudrunner",  "Greywolf",
    "Pixelmaus", "CRASHPAD",  "Telexia",   "Zeroblank", "Dialtone",    "Stormcell",
    "Packetrat", "Nibbler",   "Quasar7",   "Ferrite",   "Blinkenlamp", "Oldtimer",
    "Checksum",  "RINGBACK",  "Sidecar",   "Tapeworm",  "Vectorfox",   "Kilobaud",
};
// Middle parts of three-word names.
constexpr std::array<std::string_view, 8> Particles = {
    "van", "von", "de", "del", "van der", "ter", "da", "le",
};
constexpr std::array<std::string_view, 6> OddSurnames = {
    "D'Arvenne", "O'Tallagh", "Lind-Aske", "McQuarrel", "Brun-Ostwald", "MacFennick",
};
// Syllables for the opaque text fields, so they hold letters rather than noise.
constexpr std::array<std::string_view, 24> Syllables = {
    "ka",  "lo", "ven", "dor", "mi",  "sa", "tur", "el", "bra", "no", "quin", "ra",
    "set", "ul", "fen", "go",  "hal", "ri", "mos", "ta", "vik", "er", "zu",   "pan",
};

struct Options {
    std::int64_t count = 300;
    std::uint64_t seed = 1;
    std::int64_t span = 730;
    std::chrono::year_month_day today{};
    bool today_given = false;
    bool many_kept = false;
    bool force = false;
    std::string output;
};

[[noreturn]] void fail(std::string_view message) {
    std::fprintf(stderr, "kavro-make-board: %.*s\n", static_cast<int>(message.size()),
                 message.data());
    std::exit(2);
}

template <typename Int>
Int parse_number(std::string_view option, std::string_view text, Int low, Int high) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() || value < low ||
        value > high) {
        fail(std::string(option) + " wants a whole number from " + std::to_string(low) + " to " +
             std::to_string(high) + ", not \"" + std::string(text) + "\"");
    }
    return value;
}

std::chrono::year_month_day parse_date(std::string_view text) {
    using namespace std::chrono;
    auto bad = [&]() {
        fail("--today wants a date YYYY-MM-DD from 1980-01-01 to 2107-12-31, not \"" +
             std::string(text) + "\"");
    };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') bad();
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    auto part = [&](std::size_t at, std::size_t length, auto& out) {
        auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, out);
        if (error != std::errc{} || end != text.data() + at + length) bad();
    };
    part(0, 4, y);
    part(5, 2, m);
    part(8, 2, d);
    year_month_day date{year{y}, month{m}, day{d}};
    if (!date.ok() || y < 1980 || y > 2107) bad();
    return date;
}

std::chrono::year_month_day local_today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) fail("cannot read today's date");
#else
    if (localtime_r(&now, &local) == nullptr) fail("cannot read today's date");
#endif
    return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                       std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                       std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) fail(std::string(arg) + " wants a value");
            return argv[++i];
        };
        if (arg == "--count") {
            o.count = parse_number<std::int64_t>(arg, value(), 0, MaxCount);
        } else if (arg == "--seed") {
            o.seed = parse_number<std::uint64_t>(arg, value(), 0,
                                                 std::numeric_limits<std::uint64_t>::max());
        } else if (arg == "--span") {
            o.span = parse_number<std::int64_t>(arg, value(), 1, 46000);
        } else if (arg == "--today") {
            o.today = parse_date(value());
            o.today_given = true;
        } else if (arg == "--many-kept") {
            o.many_kept = true;
        } else if (arg == "--force") {
            o.force = true;
        } else if (arg == "--output") {
            o.output = value();
            if (o.output.empty()) fail("--output wants a file name");
        } else if (arg == "--help" || arg == "-h") {
            std::fwrite(Usage.data(), 1, Usage.size(), stdout);
            std::exit(0);
        } else {
            std::fprintf(stderr, "kavro-make-board: unknown argument \"%s\"\n%.*s", argv[i],
                         static_cast<int>(Usage.size()), Usage.data());
            std::exit(2);
        }
    }
    // No default file: a board written wherever the maker happened to be started is a surprise.
    if (o.output.empty()) {
        std::fwrite(Usage.data(), 1, Usage.size(), stderr);
        std::exit(2);
    }
    if (!o.today_given) {
        o.today = local_today();
        int y = static_cast<int>(o.today.year());
        if (y < 1980 || y > 2107) fail("today's date lies outside 1980 to 2107; give --today");
    }
    return o;
}

// The file system's packed date: day in bits 0-4, month in 5-8, years since 1980 in 9-15.
std::uint16_t pack(std::chrono::year_month_day date) {
    auto y = static_cast<unsigned>(static_cast<int>(date.year()) - 1980);
    auto m = static_cast<unsigned>(date.month());
    auto d = static_cast<unsigned>(date.day());
    return static_cast<std::uint16_t>((y << 9) | (m << 5) | d);
}

class Record {
  public:
    Record() { clear(); }
    void clear() { bytes_.fill(' '); }
    // Blank-padded text, cut to the field.
    void text(std::size_t offset, std::size_t width, std::string_view value) {
        std::memset(bytes_.data() + offset, ' ', width);
        std::memcpy(bytes_.data() + offset, value.data(),
                    value.size() < width ? value.size() : width);
    }
    // Little-endian integers.
    void number(std::size_t offset, std::size_t width, std::uint32_t value) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes_[offset + i] = static_cast<char>(value & 0xFF);
            value >>= 8;
        }
    }
    [[nodiscard]] const char* data() const { return bytes_.data(); }

  private:
    std::array<char, RecordLength> bytes_{};
};

void upper(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
}
void lower(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

// A caller's name as it was typed at the board's logon, odd ones included.
std::string user_name(Random& r) {
    std::string name;
    std::uint32_t shape = r.below(100);
    if (shape < 8) {
        name = r.pick(Handles);
    } else if (shape < 20) {
        // Three words: two given names, or a given name, a particle and a surname.
        name = r.pick(GivenNames);
        name += ' ';
        name += r.percent(50) ? r.pick(GivenNames) : r.pick(Particles);
        name += ' ';
        name += r.pick(Surnames);
    } else {
        name = r.pick(GivenNames);
        name += ' ';
        name += r.percent(6) ? r.pick(OddSurnames) : r.pick(Surnames);
    }

    std::uint32_t oddity = r.below(1000);
    if (oddity < 90) {
        upper(name);  // typed with caps lock on, common enough
    } else if (oddity < 120) {
        lower(name);
    } else if (oddity < 135) {
        name.insert(0, " ");  // a blank typed before the name
    } else if (oddity < 150) {
        std::size_t gap = name.find(' ');
        if (gap != std::string::npos) name.insert(gap, " ");
    } else if (oddity < 153) {
        name.clear();  // an emptied entry: 41 blanks
    } else if (oddity < 158) {
        // A name that fills the whole field, with no blank left at its end.
        while (name.size() < NameLength) {
            name += ' ';
            name += r.pick(Surnames);
        }
        name.resize(NameLength);
    }
    return name;
}

std::string word(Random& r, std::uint32_t syllables) {
    std::string w;
    for (std::uint32_t i = 0; i < syllables; ++i)
        w += r.pick(Syllables);
    if (!w.empty()) w[0] = static_cast<char>(w[0] - 32);
    return w;
}

// Opaque fields: the utility carries them through unchanged. They get what such records
// usually hold, blank-padded text and small counters, so a rewrite that moves a byte shows.
void fill_opaque(Record& rec, Random& r) {
    rec.text(41, 16, r.percent(85) ? word(r, 2 + r.below(3)) : std::string());
    rec.text(
        57, 31,
        r.percent(60) ? word(r, 2 + r.below(2)) + " " + word(r, 2 + r.below(3)) : std::string());
    std::string code;
    for (std::uint32_t i = 0, n = 6 + r.below(6); i < n; ++i) {
        code += "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789"[r.below(34)];
    }
    rec.text(88, 15, r.percent(70) ? code : std::string());
    rec.text(103, 15, r.percent(30) ? word(r, 3) : std::string());
    rec.number(118, 1, r.below(10));
    rec.number(119, 2, r.below(500));
    rec.number(121, 1, r.below(2));
    rec.number(122, 2, r.below(2000));
    rec.number(124, 2, r.below(300));
    rec.number(126, 2, r.below(40));
    rec.number(130, 2, r.below(60000));
    rec.number(132, 2, r.below(100));
    rec.number(134, 2, r.below(1000));
    rec.number(136, 2, r.below(16));
    rec.number(138, 4, r.below(5000000));
    rec.number(142, 2, r.below(24));
    rec.number(144, 4, r.below(100000));
    rec.number(148, 4, 0);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono;
    const Options o = parse_options(argc, argv);
    const sys_days today{o.today};
    const sys_days first_day{year{1980} / January / 1};
    const std::int64_t span = o.many_kept ? ManyKeptDays : o.span;
    if ((today - first_day).count() < span - 1) {
        fail("the span reaches back before 1980, which the board's dates cannot hold");
    }

    // A real board's list given by mistake must not be replaced by a sample one.
    // A status that cannot be read is left to the open to report.
    std::error_code status_error;
    const auto type = std::filesystem::symlink_status(o.output, status_error).type();
    if (!o.force && type != std::filesystem::file_type::not_found &&
        type != std::filesystem::file_type::none) {
        fail(o.output + " exists; give --force to replace it");
    }
    std::FILE* out = std::fopen(o.output.c_str(), "wb");
    if (out == nullptr) fail("cannot write " + o.output + ": " + std::strerror(errno));
    constexpr std::size_t BufferSize = std::size_t{1} << 20;
    auto buffer = std::make_unique<char[]>(BufferSize);
    std::setvbuf(out, buffer.get(), _IOFBF, BufferSize);

    Random r(o.seed);
    Record rec;
    for (std::int64_t n = 1; n <= o.count; ++n) {
        rec.clear();
        fill_opaque(rec, r);
        std::int64_t age = 0;
        if (n == 1) {
            // The operator: record 1, on the board nearly every day.
            rec.text(0, NameLength, "Sysop");
            age = r.below(3);
        } else {
            rec.text(0, NameLength, user_name(r));
            age = r.below(static_cast<std::uint32_t>(span));
        }
        rec.number(LastCallOffset, 2, pack(year_month_day{today - days{age}}));
        if (std::fwrite(rec.data(), 1, RecordLength, out) != RecordLength) break;
    }
    bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0) failed = true;
    if (failed) {
        std::string reason = std::strerror(errno);
        // Half a board would only mislead; but a device or a link given as the output stays.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(o.output, ignored))) {
            std::filesystem::remove(o.output, ignored);
        }
        fail("cannot write " + o.output + ": " + reason);
    }
    return 0;
}
