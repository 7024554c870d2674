// The lease as a run holds it: patient with a passer-by, and lost only as the host shows it.
#include <gtest/gtest.h>

#include <vector>

#include "fake_platform.h"
#include "platform/forwarding_platform.h"
#include "protocols/lease.h"

namespace kavro {
namespace {

using platform::LeaseHold;
using platform::LeaseLevel;
using platform::LeaseState;
using platform::OsError;

// The memory host with the lease calls scripted: busy for the first takes, a state given, a
// clock that moves only as the test says.
class LeaseHost final : public platform::ForwardingPlatform {
  public:
    explicit LeaseHost(platform::Platform& host) : ForwardingPlatform(host) {}
    OsError take_lease(platform::FileHandle, LeaseHold) override {
        ++takes;
        return takes <= busy_takes ? OsError::busy : answer;
    }
    LeaseState lease_state(platform::FileHandle) override { return state; }
    unsigned lease_break_seconds() override { return 45; }
    OsError release_lease(platform::FileHandle) override {
        ++releases;
        return OsError::none;
    }
    void pause_milliseconds(unsigned ms) override { now_ms += ms; }
    std::int64_t steady_milliseconds() override { return now_ms; }

    int busy_takes = 0;
    int takes = 0;
    int releases = 0;
    OsError answer = OsError::none;
    LeaseState state{false, LeaseLevel::write, false};
    std::int64_t now_ms = 1000;
};

struct Fixture {
    fuzzing::FakeWorld world;
    fuzzing::MemoryHost memory{world};
    LeaseHost host{memory};
    platform::FileHandle file = platform::FileHandle::from_host(3);
};

TEST(Lease, ABusyFileIsAskedAgainForASecond) {
    Fixture f;
    f.host.busy_takes = 5;
    protocols::Lease lease;
    EXPECT_EQ(lease.take(f.host, f.file, LeaseHold::kept), OsError::none);
    EXPECT_TRUE(lease.held());
    EXPECT_EQ(f.host.takes, 6);

    Fixture g;
    g.host.busy_takes = 1000;
    protocols::Lease refused;
    EXPECT_EQ(refused.take(g.host, g.file, LeaseHold::kept), OsError::busy);
    EXPECT_FALSE(refused.held());
    EXPECT_EQ(g.host.takes, 20);
    EXPECT_EQ(g.host.now_ms - 1000, 19 * 50);
}

struct LostCase {
    const char* name;
    LeaseState state;
    std::int64_t ms_since_take;
    bool lost;
};

class LeaseLost : public ::testing::TestWithParam<LostCase> {};

// A break counts only where the host no longer shows it pending, or the time for it may have
// run out since the take (45 s, less a second), whenever the notice came.
TEST_P(LeaseLost, AsTheHostShowsIt) {
    const LostCase& c = GetParam();
    Fixture f;
    protocols::Lease lease;
    ASSERT_EQ(lease.take(f.host, f.file, LeaseHold::kept), OsError::none);
    f.host.state = c.state;
    f.host.now_ms += c.ms_since_take;
    EXPECT_EQ(lease.lost(f.host, f.file), c.lost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeaseLost,
    ::testing::Values(LostCase{"Unbroken", {false, LeaseLevel::write, false}, 60000, false},
                      LostCase{"BreakingInTime", {true, LeaseLevel::read, true}, 43999, false},
                      LostCase{"BreakingTooLong", {true, LeaseLevel::read, true}, 44000, true},
                      LostCase{"BrokenAndGone", {true, LeaseLevel::none, false}, 10, true},
                      LostCase{"NoticeOnly", {true, LeaseLevel::write, false}, 10, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lease, NoneTakenIsNeverLostAndReleasesNothing) {
    Fixture f;
    f.host.answer = OsError::unsupported;
    protocols::Lease lease;
    EXPECT_EQ(lease.take(f.host, f.file, LeaseHold::kept), OsError::unsupported);
    f.host.state = {true, LeaseLevel::none, false};
    EXPECT_FALSE(lease.lost(f.host, f.file));
    EXPECT_FALSE(lease.writer_came(f.host, f.file));
    lease.release(f.host, f.file);
    EXPECT_EQ(f.host.releases, 0);
}

TEST(Lease, AWriterAtTheExchangeIsABreakTowardUnlock) {
    Fixture f;
    protocols::Lease lease;
    ASSERT_EQ(lease.take(f.host, f.file, LeaseHold::kept), OsError::none);
    f.host.state = {true, LeaseLevel::read, true};
    EXPECT_FALSE(lease.writer_came(f.host, f.file));
    f.host.state = {true, LeaseLevel::none, true};
    EXPECT_TRUE(lease.writer_came(f.host, f.file));
    lease.release(f.host, f.file);
    EXPECT_EQ(f.host.releases, 1);
    EXPECT_FALSE(lease.held());
}

}  // namespace
}  // namespace kavro
