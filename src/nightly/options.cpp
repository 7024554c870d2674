/*
 * Turns the command line into one checked request, with the helpers that judge and word the
 * deletion limit and the help text. The words are walked once: an option takes effect as it is
 * met, while operands are only collected, because what they mean depends on options that may come
 * after them. Then comes a pass for help requests, and last the check of combinations and
 * operands, which is made only while the request is still a run. Mistakes do not stop the walk;
 * they are kept in the shared result, where the first one stands.
 */
#include "nightly/options.h"

#include <array>
#include <optional>

#include "protocols/host_syntax.h"

namespace kavro::nightly {
namespace {

// The largest 32-bit signed value, so that a day count accepted under it can be cast to
// std::int32_t without loss. It bounds the user count of --max-delete as well.
constexpr std::int64_t LargestDays = 2147483647;

// A plain decimal number (leading zeros are only zeros), at most `largest`.
std::optional<std::int64_t> plain_number(std::string_view text, std::int64_t largest) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Tested after each digit, so the value is at most `largest` before the next
        // multiplication and a long run of digits cannot overflow. With LargestDays, "2147483648"
        // passes nine digits as 214748364 and is refused at the tenth.
        if (value > largest) return std::nullopt;
    }
    return value;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Holds what has been read so far. The operands are views of the caller's words, so those must
// outlive the parsing.
struct Parser {
    Parsed result;
    std::vector<std::string_view> operands;

    // A mistake also overrides a help or version request, wherever it stands among the options.
    // Callers return or carry on after this call, and options read later are still stored, so the
    // options mean nothing once the request is wrong.
    void wrong(std::string message) {
        if (result.request == Request::wrong) return;  // the first mistake is the one told
        result.request = Request::wrong;
        result.error = std::move(message);
    }

    void take_value(std::string_view name, std::string_view value) {
        Options& o = result.options;
        if (name == "--keep") {
            std::optional<std::int64_t> n = plain_number(value, 999999);
            // plain_number accepts 0, so the lower bound is tested here.
            if (!n || *n < 1) {
                wrong("--keep wants a number of copies from 1 to 999999, not " + quoted(value));
            } else {
                o.keep = static_cast<std::int32_t>(*n);
            }
        } else if (name == "--backups" || name == "--log" || name == "--restore") {
            // An empty name must be refused because operands_done takes an empty `restore` to mean
            // that no restore was asked for: "--restore= BOARD 30" would otherwise run as a purge.
            if (value.empty()) wrong(std::string(name) + " wants a name, not an empty one");
            (name == "--log" ? o.log : name == "--restore" ? o.restore : o.backups) = value;
        } else if (name == "--max-delete") {
            // The percent sign is cut off first and then decides the range: "5%" is read as 5 out
            // of at most 100, "101%" is refused, and "%" alone leaves an empty number, which is
            // refused too.
            bool percent = value.ends_with('%');
            std::string_view number = percent ? value.substr(0, value.size() - 1) : value;
            std::optional<std::int64_t> n = plain_number(number, percent ? 100 : LargestDays);
            if (!n) {
                wrong(
                    "--max-delete wants a number of users, or a whole percentage from 0% to "
                    "100%, not " +
                    quoted(value));
            } else {
                o.max_delete = {true, percent, *n};
            }
        }
    }

    // Options that take a value, and those that do not.
    static bool wants_value(std::string_view name) {
        // A name listed here needs its branch in take_value as well, since one without a branch
        // there would be dropped with no message.
        return name == "--keep" || name == "--backups" || name == "--log" ||
               name == "--max-delete" || name == "--restore";
    }
    static bool takes_no_value(std::string_view name) {
        // A name handled in `option` but left out here would have a value given with "=" ignored
        // silently. --kavro is left out and gets its own message with or without a value.
        return name == "--preview" || name == "--summary" || name == "--help" || name == "-h" ||
               name == "--version" || name == "--all" || name == "--other-board" ||
               name == "--copies";
    }

    void option(std::string_view word, const std::vector<std::string_view>& args, std::size_t& i) {
        std::string_view name = word;
        std::optional<std::string_view> value;
        // Only the first "=" splits, so "--log=a=b" names the file "a=b". An empty value after "="
        // still counts as given: "--log=" is refused for its empty name and does not take the next
        // word.
        if (std::size_t eq = word.find('='); eq != std::string_view::npos) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        Options& o = result.options;
        if (wants_value(name)) {
            if (!value) {
                if (i + 1 >= args.size()) return wrong(std::string(name) + " wants a value");
                // The next word is the value whatever it looks like: "--log --preview" names a log
                // "--preview" and asks for no preview. `i` is the loop counter of parse_options,
                // moved on here so that the word is not read a second time.
                value = args[++i];
            }
            return take_value(name, *value);
        }
        // Only a known option is told it takes no value: a mistyped one is told it is unknown.
        if (value && takes_no_value(name))
            return wrong(std::string(name) + " takes no value, but was given " + quoted(*value));
        if (name == "--preview") {
            o.preview = true;
        } else if (name == "--summary") {
            o.summary = true;
        } else if (name == "--all") {
            o.restore_all = true;
        } else if (name == "--other-board") {
            o.other_board = true;
        } else if (name == "--copies") {
            o.copies = true;
        } else if (name == "--help" || name == "-h") {
            // Changes the request only from a plain run, so the first of --help and --version wins
            // and an earlier mistake stays.
            if (result.request == Request::run) result.request = Request::help;
        } else if (name == "--version") {
            if (result.request == Request::run) result.request = Request::version;
        } else if (name == "--kavro") {
            wrong("--kavro is gone: kavro-nightly runs the purge itself, with no kavro to start");
        } else {
            wrong("unknown option " + std::string(name));
        }
    }

    // A restore and the list of copies take the board folder alone.
    void board_alone(std::string_view what) {
        // Two operands after --copies give: --copies wants a board folder alone, not 2 words: "B"
        // "30".
        if (operands.size() != 1) {
            std::string given;
            for (std::string_view w : operands)
                given += " " + quoted(w);
            return wrong(std::string(what) + " wants a board folder alone" +
                         (operands.empty()
                              ? std::string()
                              : ", not " + std::to_string(operands.size()) + " words:" + given));
        }
        result.options.board = operands[0];
        if (result.options.board.empty()) return wrong("BOARD must name a folder, not be empty");
    }

    void operands_done() {
        // With help, version or a mistake already settled, operands are not checked, so --help
        // works without a board.
        if (result.request != Request::run) return;
        Options& o = result.options;
        // Conflicts between options are told before operands are counted, because the count wanted
        // depends on the mode: one for a restore or the list of copies, two for a purge.
        if (!o.restore.empty() && o.copies) return wrong("--restore and --copies go apart");
        if (o.restore.empty() && (o.restore_all || o.other_board)) {
            return wrong(std::string(o.restore_all ? "--all" : "--other-board") +
                         " goes with --restore COPY");
        }
        if (!o.restore.empty() && o.max_delete.set)
            return wrong("--max-delete limits a purge, not a restore");
        if (o.copies && (o.preview || o.summary || o.max_delete.set))
            return wrong(
                "--copies lists the copies alone; it takes none of --preview, "
                "--summary, --max-delete");
        if (!o.restore.empty()) return board_alone("--restore COPY");
        if (o.copies) return board_alone("--copies");
        if (operands.size() != 2) {
            std::string given;
            for (std::string_view w : operands)
                given += " " + quoted(w);
            if (operands.empty()) return wrong("wants a board folder and a number of days");
            if (operands.size() == 1) {
                return wrong("wants a board folder and a number of days; only" + given +
                             " was given");
            }
            return wrong("wants a board folder and a number of days, not " +
                         std::to_string(operands.size()) + " words:" + given);
        }
        o.board = operands[0];
        if (o.board.empty()) return wrong("BOARD must name a folder, not be empty");
        std::string_view days = operands[1];
        std::optional<std::int64_t> n = plain_number(days, LargestDays);
        if (!n || *n < 1) {
            // kavro itself also reads a sign, a comma, a repeat count or a base, and several of
            // those mean 0 days, which deletes nearly everyone.
            bool digits =
                !days.empty() && days.find_first_not_of("0123456789") == std::string_view::npos;
            // Digits alone can only have failed by range, as "0" or "3000000000" do; "-5" or "1,5"
            // gets the message about the form.
            return wrong(digits ? "DAYS must be from 1 to 2147483647, not " + quoted(days)
                                : "DAYS must be a positive whole number in decimal, not " +
                                      quoted(days));
        }
        o.days = static_cast<std::int32_t>(*n);
    }
};

}  // namespace

Parsed parse_options(const std::vector<std::string_view>& args) {
    Parser p;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view word = args[i];
        // A negative number is a day count to refuse, not an option.
        bool negative = word.size() > 1 && word[0] == '-' && word[1] >= '0' && word[1] <= '9';
        // An empty word and a lone "-" are operands too, and so is every word after "--".
        if (options_end || negative || word.size() < 2 || word[0] != '-') {
            p.operands.push_back(word);
        } else if (word == "--") {
            options_end = true;
        } else {
            p.option(word, args, i);
        }
    }
    // Looks at all words again, including option values, operands and those after "--". It must
    // come before operands_done, which would otherwise report a missing board or day count in
    // place of giving help.
    for (std::string_view word : args) {
        if (protocols::asks_for_help(word) && p.result.request == Request::run)
            p.result.request = Request::help;
    }
    p.operands_done();
    return p.result;
}

bool within(const DeleteLimit& limit, std::int32_t deleted, std::int32_t processed) {
    if (!limit.set) return true;
    // Multiplied out rather than divided, so nothing is rounded, and in 64 bits so the products
    // fit. At 5% of 50 users, 2 deletions pass (200 <= 250) and 3 do not (300 > 250). Reaching the
    // limit exactly is allowed, and with no users processed 0 deletions pass.
    if (limit.percent) return std::int64_t{deleted} * 100 <= limit.value * std::int64_t{processed};
    return deleted <= limit.value;
}

// Does not look at `set`, so the text means something only for a limit that was given.
std::string limit_text(const DeleteLimit& limit) {
    return std::to_string(limit.value) + (limit.percent ? "%" : "");
}

std::string_view usage_text() {
    // The defaults and exit statuses are plain text here: a change to a default, or to Status in
    // nightly.h, has to be repeated by hand. The view is of a string literal, so it stays valid
    // for the whole run.
    return "usage: kavro-nightly [options] BOARD DAYS\n"
           "       kavro-nightly [--preview] [--all] [--other-board] --restore COPY BOARD\n"
           "       kavro-nightly --copies BOARD\n"
           "Purges the user list of the MOLTRAX board in folder BOARD of users who have not\n"
           "called for DAYS days, keeping a dated copy of the list first and logging how the\n"
           "run ended. Options may come anywhere, as --name VALUE or --name=VALUE.\n"
           "  --preview         show what a run now would do, running its checks; nothing is\n"
           "                    created, changed or deleted\n"
           "  --summary         only the totals and the ending, not a line per user\n"
           "  --max-delete N    refuse (status 7) when more than N users would be deleted;\n"
           "  --max-delete P%   or more than P percent of them (a whole number, 0 to 100)\n"
           "  --keep N          dated copies to keep, the newest (default 14)\n"
           "  --backups DIR     where the copies go (default BOARD/kavro-backups)\n"
           "  --log FILE        the log (default BOARD/kavro-nightly.log)\n"
           "  --restore COPY    put back the users the purge after COPY deleted; COPY is a\n"
           "                    dated copy's name, latest, or the path of a copy\n"
           "  --all             with --restore: every user of COPY the list lacks\n"
           "  --other-board     with --restore: take a copy of another board\n"
           "  --copies          list the dated copies, newest first\n"
           "  --help, --version\n"
           "Exit status: 0 sorted, 1 a failure, 2 wrong arguments, 3 nothing to do, 4 too many,\n"
           "5 not found, 6 busy or denied, 7 more would be deleted than --max-delete allows;\n"
           "a restore: 0 restored, 3 nothing to restore.\n";
}

}  // namespace kavro::nightly
