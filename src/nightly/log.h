// The log: one line per run, appended with a single write, fields as key=value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nightly/nightly.h"

namespace kavro::nightly {

// A log line's fields. Numbers are whole decimal numbers; a value with a blank, a quote, an
// equals sign or a control byte in it (C1 ones too, 0x80 to 0x9F, and C2 80 to C2 9F, their
// UTF-8 form) is quoted, with \" \\ and \xHH for such bytes inside. A value not quoted is as it
// is, backslashes and all, up to the next blank.
class Fields {
  public:
    Fields& number(std::string_view key, std::int64_t value);
    Fields& text(std::string_view key, std::string_view value);
    [[nodiscard]] const std::string& str() const { return text_; }

  private:
    std::string text_;
};
std::string field_value(std::string_view value);

// "2026-12-22 03:30:01 +0100": local time and its distance from universal time.
std::string stamp(const platform::WallClock& clock);

// Finds the log where the options put it; a given --log is looked up now, from the folder the
// run started in. Fails only where that folder cannot be had at all.
void locate_log(const Options& options, const Board& board);
// Opens the log, making it (for its owner alone) only where `create`; empty when done, or when
// it is missing and not to be made; else why it cannot be written.
std::string open_log(bool create);
// Why `open_log(create)` would fail now, in its words, judged without writing or making
// anything: for the preview. Empty where it would open (or, missing and not to be made, skip).
std::string log_refusal(bool create);
bool log_open();
std::string_view log_shown();
// Appends the stamp, the fields and a line end, in one write; false where that failed.
bool write_log(std::string_view fields);
// For a termination handler: the bytes as they are, one write.
void write_log_raw(std::string_view line);

// The log as the run first read it, through its folder (never through a link), before it
// opened it to append; empty where there is none or it cannot be read.
std::string read_log();

}  // namespace kavro::nightly
