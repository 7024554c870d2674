#include "failure/failure.h"
#include "nightly/nightly.h"

namespace kavro::nightly {

std::string report_line(std::uint16_t number, std::uint8_t word, std::string_view target) {
    char report[failure::MaxReportLength];
    std::size_t n =
        failure::format_report(number, static_cast<failure::OperationWord>(word), target, report);
    std::string_view line(report, n);
    while (!line.empty() && (line.front() == '\r' || line.front() == '\n'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return printable(line);
}

// kavro says F6414 for a list it may not open and for one another program holds alike; the
// stop's cause tells them apart.
Ending stop_ending(std::uint16_t number, std::string_view target, bool open,
                   platform::OsError cause) {
    if (number != failure::AccessRefused || !open || target != ListLeaf) return FailureEnding;
    return cause == platform::OsError::busy ? BusyEnding : DeniedEnding;
}

}  // namespace kavro::nightly
