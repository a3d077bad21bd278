#include "main/schedulers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "main/default_network.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "services/background/elastic_pool.hpp"
#include "test_support/captured_log.hpp"

namespace quoravin {
namespace {

using namespace std::chrono_literals;
using models::error::AwsError;
using services::loops::ManualPace;
using ::testing::ElementsAre;

// A foundation whose loops run on a pool of their own and keep a manual pace. Stopping the pace
// ends the loops; the pool then waits for their threads.
struct LoopBench {
    services::background::ElasticPool pool;
    std::shared_ptr<ManualPace> pace = std::make_shared<ManualPace>();
    Foundation foundation;
    LoopBench() {
        foundation.pace = pace;
        foundation.background = std::make_shared<services::background::RuntimeBackground>(pool);
    }
    ~LoopBench() { pace->stop(); }
};

// Calls of a round, from the loop thread.
class Calls {
  public:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST(Schedulers, EachLoopTicksAtOnceThenEveryPeriodAndLogsItsWarning) {
    using Start = std::function<void(const Foundation&, std::function<void()>)>;
    const struct {
        const char* loop;
        Start start;
        std::chrono::seconds period;
        std::string warning;
    } cases[] = {
        {"ecs", [](auto& f, auto round) { schedule(f, {Region("r")}, [=](auto&) { round(); }); },
         10s, "warning ECS reconciliation failed code=Throttling"},
        {"elbv2", [](auto& f, auto round) { schedule_health(f, round); }, 1s,
         "warning ELBv2 target health pass failed code=Throttling"},
        {"acm", [](auto& f, auto round) { schedule_certificates(f, round); }, 60s,
         "warning Certificate reconciliation failed"},
        {"ses",
         [](auto& f, auto round) {
             schedule_mail_events(f, {Region("r")}, [=](auto&) { round(); });
         },
         5s, "warning Mail event publication failed code=Throttling"},
        {"iam", [](auto& f, auto round) { schedule_iam_notifications(f, round); }, 5s,
         "warning IAM delegation notification publication failed"},
    };
    for (const auto& test : cases) {
        test_support::CapturedLog log;
        LoopBench bench;
        Calls calls;
        test.start(bench.foundation, [&] {
            calls.add("round");
            throw AwsError::client("Throttling", "slow down");
        });
        EXPECT_EQ(bench.pace->await_waiting(), test.period) << test.loop;
        EXPECT_EQ(calls.all().size(), 1u) << test.loop;
        bench.pace->advance(test.period);
        EXPECT_EQ(bench.pace->await_waiting(), 2 * test.period) << test.loop;
        EXPECT_EQ(calls.all().size(), 2u) << test.loop;
        EXPECT_THAT(log.lines(), ElementsAre(test.warning, test.warning)) << test.loop;
    }
}

TEST(Schedulers, AFailingRegionDoesNotHoldUpTheOthers) {
    test_support::CapturedLog log;
    LoopBench bench;
    Calls calls;
    schedule_mail_events(bench.foundation, {Region("a"), Region("b"), Region("c")},
                         [&](const Region& region) {
                             calls.add(region.name());
                             if (region.name() == "b") throw AwsError::internal("disk full");
                         });
    bench.pace->await_waiting();
    EXPECT_THAT(calls.all(), ElementsAre("a", "b", "c"));
    EXPECT_THAT(log.lines(),
                ElementsAre("warning Mail event publication failed code=InternalFailure"));
}

struct FakeCloudWatch {
    Calls calls;
};

TEST(Schedulers, MonitoringLoopsSleepFirstAndEndOnceCloudWatchIsReleased) {
    const struct {
        const char* loop;
        std::function<void(const Foundation&, std::weak_ptr<FakeCloudWatch>,
                           std::function<void(FakeCloudWatch&)>)>
            start;
        std::chrono::seconds delay;
        std::string warning;
    } cases[] = {
        {"route 53", start_route53_loop<FakeCloudWatch>, 1s,
         "warning Route 53 observation/export will retry code=InternalFailure"},
        {"monitoring",
         [](const Foundation& foundation, std::weak_ptr<FakeCloudWatch> cloudwatch,
            std::function<void(FakeCloudWatch&)> run) {
             start_monitoring_worker<FakeCloudWatch>(foundation, std::move(cloudwatch), {run});
         },
         5s, "warning Monitoring worker interrupted"},
    };
    for (const auto& test : cases) {
        test_support::CapturedLog log;
        LoopBench bench;
        auto cloudwatch = std::make_shared<FakeCloudWatch>();
        test.start(bench.foundation, cloudwatch, [](FakeCloudWatch& alive) {
            alive.calls.add("round");
            throw std::runtime_error("probe task lost");
        });
        EXPECT_EQ(bench.pace->await_waiting(), test.delay) << test.loop;
        EXPECT_TRUE(cloudwatch->calls.all().empty()) << test.loop;
        bench.pace->advance(test.delay);
        EXPECT_EQ(bench.pace->await_waiting(), 2 * test.delay) << test.loop;
        EXPECT_EQ(cloudwatch->calls.all().size(), 1u) << test.loop;
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().front(), test.warning) << test.loop;

        cloudwatch.reset();
        bench.pace->advance(test.delay);
        // The loop ended at that wake-up: nothing comes back to wait.
        EXPECT_THROW(bench.pace->await_waiting(1, 200ms), std::runtime_error) << test.loop;
    }
}

TEST(Schedulers, EveryMonitoringStageRunsEachStepWhateverTheOnesBeforeItDid) {
    test_support::CapturedLog log;
    LoopBench bench;
    auto cloudwatch = std::make_shared<FakeCloudWatch>();
    start_monitoring_worker<FakeCloudWatch>(
        bench.foundation, cloudwatch,
        {[](FakeCloudWatch& alive) {
             alive.calls.add("drain metrics");
             throw AwsError::internal("metric store unreadable");
         },
         [](FakeCloudWatch& alive) {
             alive.calls.add("tick");
             throw AwsError::internal("Alarm delivery outbox is full");
         },
         [](FakeCloudWatch& alive) { alive.calls.add("deliver"); }});
    bench.pace->await_waiting();
    for (int step = 1; step <= 2; ++step) {
        bench.pace->advance(5s);
        bench.pace->await_waiting();
    }
    EXPECT_THAT(cloudwatch->calls.all(), ElementsAre("drain metrics", "tick", "deliver",
                                                     "drain metrics", "tick", "deliver"));
    const std::string failed = "warning Monitoring evaluation/delivery will retry code=InternalFailure";
    EXPECT_THAT(log.lines(), ElementsAre(failed, failed, failed, failed));
}

TEST(DefaultNetwork, LogsWhatWasMadeOrRefusesTheStartWithTheHint) {
    {
        test_support::CapturedLog log;
        create_default_network([] {
            return DefaultNetworkMade{"vpc-1a2b", {"subnet-01", "subnet-02"}};
        });
        EXPECT_THAT(
            log.lines(),
            ElementsAre(
                R"(info ec2 default network: vpc-1a2b with subnets ["subnet-01", "subnet-02"])"));
    }
    try {
        create_default_network(
            []() -> DefaultNetworkMade { throw AwsError::client("VpcLimitExceeded", "too many"); });
        FAIL() << "the failure was not reported";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(),
                     "cannot create the default network (set NO_DEFAULTS=true to skip it): "
                     "VpcLimitExceeded: too many");
    }
}

}  // namespace
}  // namespace quoravin
