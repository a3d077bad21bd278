#include "routes/gateway/body_memory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "models/error.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::gateway {
namespace {

using namespace std::chrono_literals;

// A body whose client has sent `sent` bytes of a declared length and then stalls: the stall is
// reported as falling below the floor once the body is held to one, else as the server's
// time-out.
class StalledBody final : public server::RequestBody {
  public:
    StalledBody(std::string sent, std::optional<std::uint64_t> declared)
        : sent_(std::move(sent)), declared_(declared) {}

    std::string read_all(std::uint64_t limit) override { return server::read_whole(*this, limit); }
    std::size_t read_some(char* data, std::size_t size) override {
        if (!sent_.empty()) {
            const auto n = std::min(size, sent_.size());
            std::copy_n(sent_.data(), n, data);
            sent_.erase(0, n);
            return n;
        }
        if (!declared_ || stalls_) {
            if (floor_) throw models::body_stream::BelowFloor();
            throw server::BodyError(server::BodyError::Kind::timed_out, "stalled");
        }
        return 0;
    }
    std::optional<std::uint64_t> declared_length() const override { return declared_; }
    bool finished() const override { return sent_.empty() && !stalls_; }
    void hold_to(const models::body_stream::FlowFloor& floor) override { floor_ = floor; }

    void stall() { stalls_ = true; }
    const std::optional<models::body_stream::FlowFloor>& floor() const { return floor_; }

  private:
    std::string sent_;
    std::optional<std::uint64_t> declared_;
    bool stalls_ = false;
    std::optional<models::body_stream::FlowFloor> floor_;
};

constexpr std::uint64_t mib = 1 << 20;
const models::body_stream::FlowFloor floor{65'536, 2s, 4s};

std::string slow_down_of(const std::function<void()>& action) {
    return test_support::outcome_line(action, {.form = "{code} {status}", .passed = "no error"});
}

TEST(BodyMemory, HoldsWhatHasComeNotWhatIsDeclared) {
    BodyMemory memory(8 * mib, floor);
    StalledBody trickle(std::string(1000, 'a'), 256 * mib);
    trickle.stall();
    BodyMemory::Hold hold(memory, false);
    EXPECT_EQ(slow_down_of([&] { memory.read(trickle, 256 * mib, hold); }), "SlowDown 503");
    // The 256 MiB it declared never counted: at most the piece its first bytes came in.
    EXPECT_LE(hold.held(), 128u * 1024);
    ASSERT_TRUE(trickle.floor());
    EXPECT_EQ(trickle.floor()->rate, 65'536u);

    // A whole body is held at its size, and read back whole.
    StalledBody whole(std::string(3 * mib + 7, 'b'), 3 * mib + 7);
    BodyMemory::Hold whole_hold(memory, false);
    EXPECT_EQ(memory.read(whole, 4 * mib, whole_hold), std::string(3 * mib + 7, 'b'));
    EXPECT_EQ(whole_hold.held(), 3 * mib + 7);
}

TEST(BodyMemory, OnlyTrustedHoldsTakeTheReserve) {
    // 8 MiB, of which the last one is kept for trusted callers.
    BodyMemory memory(8 * mib, floor);
    BodyMemory::Hold first(memory, false);
    ASSERT_TRUE(first.grow(6 * mib));
    struct Case {
        const char* name;
        bool trusted;
        std::uint64_t body;
        const char* outcome;
    };
    const Case cases[] = {
        {"untrusted, within the open part", false, mib, "no error"},
        {"untrusted, into the reserve", false, mib + 1, "SlowDown 503"},
        {"trusted, into the reserve", true, 2 * mib, "no error"},
        {"trusted, past the capacity", true, 2 * mib + 1, "SlowDown 503"},
    };
    for (const auto& c : cases) {
        StalledBody body(std::string(c.body, 'x'), c.body);
        BodyMemory::Hold hold(memory, c.trusted);
        EXPECT_EQ(slow_down_of([&] { memory.read(body, 16 * mib, hold); }), c.outcome) << c.name;
    }
    // Every hold gave its bytes back: the whole capacity is open again.
    BodyMemory::Hold last(memory, true);
    EXPECT_TRUE(last.grow(2 * mib));
}

TEST(BodyMemory, LimitsAndTheServersOwnTimeOutKeepTheirAnswers) {
    BodyMemory memory(8 * mib, floor);
    BodyMemory::Hold hold(memory, false);
    StalledBody declared_over(std::string(10, 'a'), 11);
    EXPECT_THROW(memory.read(declared_over, 10, hold), server::BodyError);
    StalledBody chunked_over(std::string(11, 'a'), std::nullopt);
    EXPECT_THROW(memory.read(chunked_over, 10, hold), server::BodyError);
}

}  // namespace
}  // namespace quoravin::routes::gateway
