#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "nightly/nightly.h"
#include "platform/forwarding_platform.h"
#include "protocols/writing.h"

namespace kavro::nightly {
namespace {

using platform::IoResult;
using platform::OsError;
using platform::StdStream;

// Standard output and error as a terminal receives them, each write kept as it came.
class TerminalStreams final : public platform::ForwardingPlatform {
  public:
    using ForwardingPlatform::ForwardingPlatform;
    std::string out;
    std::string err;
    bool is_terminal(StdStream) override { return true; }
    IoResult write_stream(StdStream stream, std::span<const char> bytes) override {
        (stream == StdStream::error ? err : out).append(bytes.data(), bytes.size());
        return {bytes.size(), OsError::none};
    }
};

// The output module binds to the platform in use when first asked: this one, for every case.
TerminalStreams& terminal() {
    static TerminalStreams streams(platform::host_platform());
    static const bool installed = [] {
        platform::install(streams);
        return true;
    }();
    static_cast<void>(installed);
    streams.out.clear();
    streams.err.clear();
    return streams;
}

struct Pieces {
    std::string name;
    std::vector<std::string> writes;
    std::string screen;
};

void PrintTo(const Pieces& c, std::ostream* os) {
    *os << c.name;
}

class TerminalOutput : public ::testing::TestWithParam<Pieces> {};

// Each case ends in a line end, so that no byte is held for the next.
TEST_P(TerminalOutput, ShowsNoC1Control) {
    TerminalStreams& t = terminal();
    for (const std::string& piece : GetParam().writes)
        say(piece);
    for (const std::string& piece : GetParam().writes)
        complain(piece);
    EXPECT_EQ(t.out, GetParam().screen);
    EXPECT_EQ(t.err, GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    Nightly, TerminalOutput,
    ::testing::Values(Pieces{"PlainText", {"SYSOP\n"}, "SYSOP\n"},
                      Pieces{"AControlSequenceIntroducer",
                             {"a\x9B"
                              "2J\n"},
                             "a?2J\n"},
                      Pieces{"EveryC1Byte", {"\x80\x8F\x90\x9F\n"}, "????\n"},
                      Pieces{"AsUtf8",
                             {"a\xC2\x9B"
                              "2J\n"},
                             "a?2J\n"},
                      Pieces{"AsUtf8SplitAcrossWrites",
                             {"a\xC2",
                              "\x9B"
                              "2J\n"},
                             "a?2J\n"},
                      Pieces{"ALeadAloneInAWrite", {"a", "\xC2", "\x85", "b\n"}, "a?b\n"},
                      // Letters past the C1 controls, whole or split, reach the screen as they are.
                      Pieces{"ANoBreakSpace",
                             {"a\xC2\xA0"
                              "b\n"},
                             "a\xC2\xA0"
                             "b\n"},
                      Pieces{"ALetterSplitAcrossWrites",
                             {"caf\xC3", "\xA9 \xC2", "\xA9\n"},
                             "caf\xC3\xA9 \xC2\xA9\n"},
                      Pieces{"ALeadBeforeALineEnd", {"a\xC2", "\n"}, "a\xC2\n"},
                      Pieces{"TwoLeads", {"\xC2\xC2\x9B\n"}, "\xC2?\n"},
                      Pieces{"ByteBeforeAndAfter", {"\x7E\xA0\xFF\n"}, "\x7E\xA0\xFF\n"}),
    [](const ::testing::TestParamInfo<Pieces>& info) { return info.param.name; });

// The nightly's own text keeps what printable left; kavro's console text goes through the
// same C1 filter once installed, its C0 controls and CRs dealt with first.
TEST(TerminalOutput, KavrosConsoleTextToo) {
    TerminalStreams& t = terminal();
    install_console_filter();
    const std::string text =
        "    3 A\x1B\xC2\x9B\x9B"
        "B   500 Deleted.\r\n";
    ASSERT_EQ(protocols::write_all(platform::installed_host(), StdStream::output,
                                   {text.data(), text.size()}),
              OsError::none);
    platform::install(t);
    EXPECT_EQ(t.out, "    3 A???B   500 Deleted.\n");
}

TEST(Printable, ShowsC0ControlsAndDeleteAsQuestionMarksAndLeavesTheRest) {
    EXPECT_EQ(printable("a\x1B[2J\t\x7F"), "a?[2J??");
    EXPECT_EQ(printable("\x81\x9B\xC2\x9B\xFF"), "\x81\x9B\xC2\x9B\xFF");
}

}  // namespace
}  // namespace kavro::nightly
