#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/forwarding_platform.h"
#include "protocols/standard_streams.h"

namespace kavro::protocols {
namespace {

using platform::StdStream;

// Streams closed when the run starts, and the stand-ins put on them in order.
class ClosedStreams : public platform::ForwardingPlatform {
  public:
    ClosedStreams(platform::Platform& target, std::string closed)
        : ForwardingPlatform(target), closed_(std::move(closed)) {}
    bool stream_closed(StdStream stream) override {
        return closed_.find(letter(stream)) != std::string::npos;
    }
    void stand_in_for_stream(StdStream stream) override {
        stood_in += letter(stream);
        closed_.erase(closed_.find(letter(stream)), 1);
    }
    std::string stood_in;

  private:
    static char letter(StdStream stream) {
        return stream == StdStream::input ? 'i' : stream == StdStream::output ? 'o' : 'e';
    }
    std::string closed_;
};

struct Case {
    std::string closed;
    std::string stood_in;
};

class GuardStandardStreams : public ::testing::TestWithParam<Case> {};

// Each closed stream gets its stand-in, lowest number first, so that each takes its own number;
// an open one is left as it is.
TEST_P(GuardStandardStreams, StandsInForEachClosedOneInOrder) {
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost memory(world);
    ClosedStreams host(memory, GetParam().closed);
    guard_standard_streams(host);
    EXPECT_EQ(host.stood_in, GetParam().stood_in);
}

INSTANTIATE_TEST_SUITE_P(Streams, GuardStandardStreams,
                         ::testing::Values(Case{"", ""}, Case{"eoi", "ioe"}, Case{"o", "o"},
                                           Case{"ei", "ie"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.closed.empty() ? std::string("NoneClosed")
                                                              : "Closed_" + info.param.closed;
                         });

}  // namespace
}  // namespace kavro::protocols
