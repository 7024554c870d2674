/*
 * Turns journal entries into text and back. A line is a sequence of words parted by single blanks,
 * so leaves and notes are escaped to stay one word, while the bytes of a write follow their line
 * raw and are delimited by a count. The writer and the reader switch over the same kinds and must
 * agree on the order of the words for each. Input that the reader rejects ends in
 * std::runtime_error, with no partial result returned.
 */
#include "disk_journal.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace kavro::testhost {

namespace {

using Kind = JournalEntry::Kind;

// Indexed by the value of `Kind`, for writing and, by position, for reading. The words must stay
// in the enum's order, or entries would be written and read as another kind.
constexpr std::array<std::string_view, 10> KindWords = {
    "create", "write",    "size",   "attributes",  "sync",
    "rename", "exchange", "unlink", "sync_folder", "mkdir"};

// The blank is escaped because it parts words, and '%' because it begins an escape: "A B%" becomes
// "A%20B%25".
std::string escaped(std::string_view leaf) {
    std::string out;
    for (char ch : leaf) {
        // Unsigned, so that a byte from 0x80 up is printed as two hex digits instead of a
        // sign-extended value that would not fit `hex`.
        auto c = static_cast<unsigned char>(ch);
        if (c > ' ' && c < 0x7F && c != '%') {
            out += ch;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string unescaped(std::string_view word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        unsigned value = 0;
        // Both digits must lie inside the word; the length is tested first so that `from_chars`
        // does not read past its end.
        if (i + 2 >= word.size() ||
            std::from_chars(word.data() + i + 1, word.data() + i + 3, value, 16).ec !=
                std::errc()) {
            throw std::runtime_error("journal: bad leaf " + std::string(word));
        }
        out += static_cast<char>(value);
        // Steps over the two digits; the loop's own increment steps over the '%'.
        i += 2;
    }
    return out;
}

std::string attributes_text(const Attributes& a) {
    // An empty note becomes "-", because an empty word would make the reader throw.
    return std::to_string(a.mode) + " " + std::to_string(a.owner) + " " + std::to_string(a.group) +
           " " + (a.note.empty() ? std::string("-") : escaped(a.note));
}

// The words of one line, read one at a time.
class Words {
  public:
    // Holds a view, not a copy, so the text of the line has to outlive this object and the words
    // it hands out.
    explicit Words(std::string_view line) : rest_(line) {}
    std::string_view next() {
        std::size_t end = rest_.find(' ');
        std::string_view word = rest_.substr(0, end);
        // After the last word the rest is empty, so one more call finds an empty word and throws.
        // Two blanks in a row do the same.
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        if (word.empty()) throw std::runtime_error("journal: a word missing");
        return word;
    }
    std::uint64_t number() {
        std::string_view word = next();
        std::uint64_t value = 0;
        if (std::from_chars(word.data(), word.data() + word.size(), value).ec != std::errc()) {
            throw std::runtime_error("journal: not a number: " + std::string(word));
        }
        return value;
    }
    Attributes attributes() {
        Attributes a;
        // The fields are read in separate statements because each call consumes a word, and the
        // order must match `attributes_text`.
        a.mode = static_cast<std::uint32_t>(number());
        a.owner = static_cast<std::uint32_t>(number());
        a.group = static_cast<std::uint32_t>(number());
        std::string_view note = next();
        if (note != "-") a.note = unescaped(note);
        return a;
    }

  private:
    std::string_view rest_;
};

}  // namespace

std::string journal_text(const JournalEntry& e) {
    std::string line = std::to_string(e.call) + " " +
                       std::string(KindWords[static_cast<std::size_t>(e.kind)]) + " " + e.node;
    switch (e.kind) {
        case Kind::create:
        case Kind::mkdir:
            line += " " + escaped(e.a) + " " + e.made + " " + attributes_text(e.attributes);
            break;
        case Kind::write:
            // Returns early because the raw bytes and their own line end come after the header
            // line. Three bytes "abc" at offset 512 give a line ending in "512 3", then "abc" and
            // a line end.
            return line + " " + std::to_string(e.offset) + " " + std::to_string(e.bytes.size()) +
                   "\n" + e.bytes + "\n";
        case Kind::size:
            line += " " + std::to_string(e.offset);
            break;
        case Kind::attributes:
            line += " " + attributes_text(e.attributes);
            break;
        case Kind::rename:
        case Kind::exchange:
            line += " " + escaped(e.a) + " " + escaped(e.b);
            break;
        case Kind::unlink:
            line += " " + escaped(e.a);
            break;
        case Kind::sync:
        case Kind::sync_folder:
            break;
    }
    return line + "\n";
}

std::vector<JournalEntry> read_journal(std::string_view text) {
    std::vector<JournalEntry> entries;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) throw std::runtime_error("journal: a line cut short");
        Words words(text.substr(0, end));
        // Moves past the line before its words are parsed, so that for a write `text` already
        // begins at the raw bytes. `words` keeps its own view of the line and is not affected.
        text.remove_prefix(end + 1);
        JournalEntry e;
        e.call = words.number();
        std::string_view kind = words.next();
        std::size_t k = 0;
        while (k < KindWords.size() && KindWords[k] != kind)
            ++k;
        if (k == KindWords.size()) throw std::runtime_error("journal: " + std::string(kind));
        // The position in `KindWords` is the enum value, the reverse of the lookup in
        // `journal_text`.
        e.kind = static_cast<Kind>(k);
        e.node = std::string(words.next());
        switch (e.kind) {
            case Kind::create:
            case Kind::mkdir:
                e.a = unescaped(words.next());
                e.made = std::string(words.next());
                e.attributes = words.attributes();
                break;
            case Kind::write: {
                e.offset = words.number();
                std::size_t count = words.number();
                // The bytes are taken by count, not by searching for a line end, as they may
                // contain line ends themselves. The extra one is the line end that closes them,
                // which must be there and is removed with them.
                if (text.size() < count + 1 || text[count] != '\n') {
                    throw std::runtime_error("journal: a write cut short");
                }
                e.bytes = std::string(text.substr(0, count));
                text.remove_prefix(count + 1);
                break;
            }
            case Kind::size:
                e.offset = words.number();
                break;
            case Kind::attributes:
                e.attributes = words.attributes();
                break;
            case Kind::rename:
            case Kind::exchange:
                e.a = unescaped(words.next());
                e.b = unescaped(words.next());
                break;
            case Kind::unlink:
                e.a = unescaped(words.next());
                break;
            case Kind::sync:
            case Kind::sync_folder:
                break;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace kavro::testhost
