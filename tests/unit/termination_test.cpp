#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"
#include "platform/forwarding_platform.h"
#include "protocols/termination.h"

namespace kavro::protocols {
namespace {

using platform::TerminationRequest;

struct Ended {
    int host_number;
};

// Delivery as a host makes it: the handler kept for the test to call, blocks and unblocks
// recorded in order, and an end that throws.
class DeliveringHost : public platform::ForwardingPlatform {
  public:
    using ForwardingPlatform::ForwardingPlatform;
    void deliver_termination(void (*to)(const TerminationRequest&)) override { handler = to; }
    void block_termination() override { calls += "b"; }
    void unblock_termination() override { calls += "u"; }
    [[noreturn]] void end_by_request(const TerminationRequest& request) override {
        calls += "e";
        throw Ended{request.host_number};
    }
    void (*handler)(const TerminationRequest&) = nullptr;
    std::string calls;
};

struct HostFixture : ::testing::Test {
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost memory{world};
    DeliveringHost host{memory};
};

using TerminationHolds = HostFixture;

// Delivery is blocked by the first hold and unblocked by the last release alone; a release
// with no hold changes nothing.
TEST_F(TerminationHolds, NestBlockingOnceForTheOutermost) {
    release_termination(host);
    hold_termination(host);
    hold_termination(host);
    release_termination(host);
    EXPECT_EQ(host.calls, "b");
    release_termination(host);
    release_termination(host);
    EXPECT_EQ(host.calls, "bu");
}

// A stop lets every hold go at once; the code it left never releases them.
TEST_F(TerminationHolds, AllGoAtOnceForAStop) {
    release_every_hold(host);
    hold_termination(host);
    hold_termination(host);
    hold_termination(host);
    release_every_hold(host);
    EXPECT_EQ(host.calls, "bu");
    release_termination(host);
    hold_termination(host);
    EXPECT_EQ(host.calls, "bub");
    release_termination(host);
}

int cleanups = 0;
std::string seen;
void (*deliver_again)(const TerminationRequest&) = nullptr;

void cleanup() {
    ++cleanups;
    seen = termination_request().name;
    // A host that delivered a second request now would find the first still being handled.
    deliver_again({"SIGINT", 130, 2});
}

using TerminationRequests = HostFixture;

// A request runs the clean-up once, then ends the process by that request.
TEST_F(TerminationRequests, CleanUpOnceThenEndByTheRequest) {
    EXPECT_EQ(termination_request().name, "");
    on_termination(host, cleanup);
    ASSERT_NE(host.handler, nullptr);
    deliver_again = host.handler;
    try {
        host.handler({"SIGTERM", 143, 15});
        FAIL() << "the handler returned";
    } catch (const Ended& ended) {
        EXPECT_EQ(ended.host_number, 15);
    }
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(seen, "SIGTERM");
    EXPECT_EQ(termination_request().status, 143);
    EXPECT_EQ(host.calls, "e");
}

}  // namespace
}  // namespace kavro::protocols
