// The failure stop: the single way out of a run when a console or file operation fails, and the
// closing of what is still open that ends every run, normal or failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kavro::failure {

using FailureNumber = std::uint16_t;

// Every number a report can carry; the manual's failure table lists exactly these.
inline constexpr FailureNumber ValueTooLarge = 6100;
inline constexpr FailureNumber BadCharacter = 6101;
inline constexpr FailureNumber SecondNumberSign = 6302;
inline constexpr FailureNumber BadBase = 6303;
inline constexpr FailureNumber DeleteRefused = 6404;
inline constexpr FailureNumber LineTooLong = 6407;
inline constexpr FailureNumber InvalidRequest = 6412;
inline constexpr FailureNumber AccessRefused = 6414;
inline constexpr FailureNumber AlreadyExists = 6415;
inline constexpr FailureNumber NotFound = 6416;
inline constexpr FailureNumber TooManyOpen = 6417;
inline constexpr FailureNumber WriteRefused = 6421;
inline constexpr FailureNumber DiskFull = 6422;
inline constexpr FailureNumber ChangedUnderRun = 6430;
inline constexpr FailureNumber RecoveryPending = 6431;
inline constexpr FailureNumber ReadError = 6500;
inline constexpr FailureNumber EndOfInput = 6501;
inline constexpr FailureNumber ZeroRepeatCount = 6502;
inline constexpr FailureNumber SecondRepeatCount = 6503;
inline constexpr FailureNumber QuotedValue = 6504;
inline constexpr FailureNumber NoMemory = 6700;
inline constexpr FailureNumber NoScratchName = 6701;

// The numbers for the host failures of each kind of operation.
FailureNumber open_failure(platform::OsError error);
FailureNumber write_failure(platform::OsError error);
FailureNumber read_failure(platform::OsError error);

enum class OperationWord : std::uint8_t { open, read, write, close, rewind };

// The report's text for each word, such as ": OPEN(".
std::string_view operation_text(OperationWord word);

// The report's bytes, for a buffer of at least `MaxReportLength` bytes; returns the length.
inline constexpr std::size_t MaxReportLength = 1280;
std::size_t format_report(FailureNumber number, OperationWord word, std::string_view target,
                          char* out);

// Writes the report to standard error, closes what is still registered and ends the process with
// status 1. A failure met while a stop is already closing things is not reported again. `cause`
// is the host's failure where one was met, for the observer: the report's number may stand for
// several (a file held by another program and one refused are both F6414).
[[noreturn]] void stop_with_failure(FailureNumber number, OperationWord word,
                                    std::string_view target,
                                    platform::OsError cause = platform::OsError::none);

// Told of the failure that stops the run once everything registered is closed, before the
// process ends: a program that runs the purge for someone else reports the ending its own way.
// It may end the process itself; when it returns, the stop ends it with status 1. Never told on
// a termination request.
using StopObserver = void (*)(FailureNumber number, OperationWord word, std::string_view target,
                              platform::OsError cause);
void observe_stop(StopObserver observer);

// How something still open at the end of a run is closed (a file, the scratch file's deletion,
// the console's owed line end). The registry is a fixed array, closed last in first out, each
// action at most once, after a failure stop and at the normal end alike; an action may itself
// stop the run, and the stop then carries on with the ones registered before it.
using CloseAction = void (*)();
inline constexpr std::size_t MaxCloseActions = 8;
void register_closer(CloseAction action);
// Takes `action` out of the registry, wherever it stands.
void unregister_closer(CloseAction action);

// A file of the run's own that stays because it could not be removed: named on standard error
// in one line ("kavro: could not remove ZZ000466"), after any failure report, once what is
// registered is closed. Not named again where the report is the refused deletion of that file.
void note_left_behind(std::string_view name);
// The program the line names; "kavro" unless told otherwise.
void name_program(std::string_view program);

// Called just before a report goes to standard error, so that console text is out first. It
// must not stop the run itself.
void register_before_report(CloseAction action);

// The end of a run that was not stopped: closes what is still registered. A failure met there
// is reported and ends the process with status 1, as any failure does.
void close_what_is_open();

// From now on a termination request (a signal, Ctrl+C) closes what is registered, from the
// signal handler itself, and ends the process as the request asks. Closers must keep to plain
// file calls of the seam, and must not write to the console while `terminating()`. A failure
// stop holds requests while it closes things: one that comes meanwhile ends the process once
// they are closed.
void close_on_termination();
bool terminating();

// Told of a termination request in the handler once everything registered is closed, just
// before the process ends: a program that runs the purge for someone else logs it its own way.
// Plain file calls of the seam only.
void observe_termination(CloseAction action);

// Puts the module as it is at the start of a process, for tests that make many runs in one.
void reset_failure_state();

}  // namespace kavro::failure
