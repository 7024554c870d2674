// The failure stop: the single way out of a run when a console or file operation fails, and the
// end-of-run closing that every run, normal or failed, goes through.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kavro::failure {

using FailureNumber = std::uint16_t;

enum class OperationWord : std::uint8_t { open, read, write, close, rewind };

// The report's text for each word, such as ": OPEN(".
std::string_view operation_text(OperationWord word);

// The report's bytes, for a buffer of at least `MaxReportLength` bytes; returns the length.
inline constexpr std::size_t MaxReportLength = 128;
std::size_t format_report(FailureNumber number, OperationWord word, std::string_view target,
                          char* out);

// Writes the report to standard error, closes what is still open and ends the process with
// status 1. A failure met while a stop is already closing things is not reported again.
[[noreturn]] void stop_with_failure(FailureNumber number, OperationWord word,
                                    std::string_view target);

// What an open file, or the console, does when the run ends. Closers run in this order, each at
// most once, at the normal end and after a failure stop alike.
enum class Closer : std::uint8_t { scratch_file, new_user_file, user_file, console, count };
using CloseAction = void (*)();
void register_closer(Closer which, CloseAction action);
void unregister_closer(Closer which);

// Called just before a report goes to standard error, so that console text is out first. It
// must not stop the run itself.
void register_before_report(CloseAction action);

// The normal end of a run: runs the closers and exits with status 0, or with 1 when a closer
// meets a failure.
[[noreturn]] void end_run();

// Numbers for the host failures of each kind of operation.
FailureNumber open_failure(platform::OsError error);
FailureNumber write_failure(platform::OsError error);
FailureNumber read_failure(platform::OsError error);

// Numbers the run uses by name.
inline constexpr FailureNumber ValueTooLarge = 6100;
inline constexpr FailureNumber BadCharacter = 6101;
inline constexpr FailureNumber SecondNumberSign = 6302;
inline constexpr FailureNumber BadBase = 6303;
inline constexpr FailureNumber DeleteRefused = 6404;
inline constexpr FailureNumber LineTooLong = 6407;
inline constexpr FailureNumber AccessRefused = 6414;
inline constexpr FailureNumber WriteRefused = 6421;
inline constexpr FailureNumber DiskFull = 6422;
inline constexpr FailureNumber ReadError = 6500;
inline constexpr FailureNumber EndOfInput = 6501;
inline constexpr FailureNumber ZeroRepeatCount = 6502;
inline constexpr FailureNumber SecondRepeatCount = 6503;
inline constexpr FailureNumber QuotedValue = 6504;
inline constexpr FailureNumber NoScratchName = 6701;

}  // namespace kavro::failure
