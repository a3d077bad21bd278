#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "models/error.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/pace.hpp"
#include "services/loops/periodic_timer.hpp"
#include "services/loops/round.hpp"
#include "test_support/captured_log.hpp"

namespace quoravin::services::loops {
namespace {

using namespace std::chrono_literals;
using models::error::AwsError;
using ::testing::ElementsAre;

// Instants of a loop's rounds, written by the loop thread and read by the test.
class Rounds {
  public:
    void add(std::chrono::nanoseconds at) {
        std::lock_guard lock(mutex_);
        at_.push_back(at);
    }
    std::vector<std::chrono::nanoseconds> at() const {
        std::lock_guard lock(mutex_);
        return at_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> at_;
};

TEST(PeriodicTimer, FirstTickAtOnceMissedTicksInABurstThenBackOnSchedule) {
    auto pace = std::make_shared<ManualPace>();
    Rounds rounds;
    std::thread loop([&] {
        run_periodic(pace, 60s, [&] {
            rounds.add(pace->now());
            if (rounds.at().size() == 1) pace->advance(150s);  // a first pass of 150 s
        });
    });
    // The ticks due at 60 s and 120 s fire back to back at 150 s; the next waits for 180 s.
    EXPECT_EQ(pace->await_waiting(), 180s);
    EXPECT_THAT(rounds.at(), ElementsAre(0s, 150s, 150s));
    pace->advance(29s);
    EXPECT_EQ(pace->await_waiting(), 180s);
    EXPECT_EQ(rounds.at().size(), 3u);
    pace->advance(1s);
    EXPECT_EQ(pace->await_waiting(), 240s);
    EXPECT_THAT(rounds.at(), ElementsAre(0s, 150s, 150s, 180s));
    pace->stop();
    loop.join();
    EXPECT_EQ(rounds.at().size(), 4u);
}

TEST(DelayLoop, SleepsFirstCountsFromTheRoundsEndAndEndsWhenItsServiceIsGone) {
    auto pace = std::make_shared<ManualPace>();
    auto service = std::make_shared<Rounds>();
    std::weak_ptr<Rounds> watched = service;
    DelayLoop<Rounds> loop(pace, 5s, service, [&](Rounds& alive) {
        alive.add(pace->now());
        pace->advance(2s);  // a round that takes 2 s
    });
    std::thread runner([&] { loop.run(); });

    EXPECT_EQ(pace->await_waiting(), 5s);
    EXPECT_TRUE(service->at().empty());
    pace->advance(5s);
    EXPECT_EQ(pace->await_waiting(), 12s);
    EXPECT_THAT(service->at(), ElementsAre(5s));

    service.reset();  // the loop held it only weakly
    EXPECT_TRUE(watched.expired());
    pace->advance(7s);
    runner.join();  // ended at the wake-up, without a round
}

TEST(RunRound, ReportsEachFailureWithItsLoopsWarning) {
    auto aws = [] { throw AwsError::client("Throttling", "slow down"); };
    auto fault = [] { throw std::out_of_range("map::at"); };
    struct Case {
        RoundWarnings warnings;
        std::function<void()> work;
        std::vector<std::string> logged;
    };
    const RoundWarnings mail{"Mail event publication failed", true, std::nullopt};
    const RoundWarnings acm{"Certificate reconciliation failed", false,
                            "Certificate reconciliation failed"};
    const RoundWarnings monitoring{"Monitoring evaluation/delivery will retry", true,
                                   "Monitoring worker interrupted"};
    const std::string trace = "error background round ended by an unexpected exception: map::at";
    const std::vector<Case> cases = {
        {mail, [] {}, {}},
        {mail, aws, {"warning Mail event publication failed code=Throttling"}},
        {mail, fault, {"warning Mail event publication failed code=InternalFailure", trace}},
        {acm, aws, {"warning Certificate reconciliation failed"}},
        {acm, fault, {"warning Certificate reconciliation failed", trace}},
        {monitoring, aws, {"warning Monitoring evaluation/delivery will retry code=Throttling"}},
        {monitoring, fault, {"warning Monitoring worker interrupted", trace}},
    };
    for (const auto& test : cases) {
        test_support::CapturedLog log;
        EXPECT_EQ(run_round(test.warnings, test.work), test.logged.empty());
        EXPECT_EQ(log.lines(), test.logged) << test.warnings.failed;
    }
}

TEST(RunRound, ALoopGoesOnAfterAnUnexpectedException) {
    test_support::CapturedLog log;
    auto pace = std::make_shared<ManualPace>();
    Rounds completed;
    std::atomic<int> started = 0;
    std::thread loop([&] {
        run_periodic(pace, 1s, [&] {
            run_round({"IAM delegation notification publication failed", false, std::nullopt}, [&] {
                if (started++ == 0) throw std::runtime_error("broken");
                completed.add(pace->now());
            });
        });
    });
    pace->await_waiting();
    pace->advance(1s);
    pace->await_waiting();
    pace->stop();
    loop.join();
    EXPECT_EQ(started, 2);
    EXPECT_THAT(completed.at(), ElementsAre(1s));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().front(), "warning IAM delegation notification publication failed");
}

// With the real clock and the process's shutdown signal: loops that would sleep for an hour all
// end as soon as stopping is asked for, and a stopped pace lets no new round start.
TEST(SystemPace, StoppingWakesEveryLoopAtOnce) {
    auto shutdown = std::make_shared<lifecycle::ShutdownSignal>();
    auto pace = std::make_shared<SystemPace>(std::make_shared<clock::SystemClock>(), shutdown);
    auto service = std::make_shared<int>(0);
    std::atomic<int> ticks = 0;
    std::vector<std::thread> loops;
    for (int k = 0; k < 4; ++k) {
        loops.emplace_back([&] { run_periodic(pace, 1h, [&] { ++ticks; }); });
        loops.emplace_back([&] { DelayLoop<int>(pace, 1h, service, [](int&) {}).run(); });
    }
    // Every periodic loop has had its first tick; a loaded machine may take a while to get there.
    const auto started = std::chrono::steady_clock::now();
    while (ticks < 4 && std::chrono::steady_clock::now() - started < 60s) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(20ms);  // and is asleep in its wait
    auto asked = std::chrono::steady_clock::now();
    shutdown->request();
    for (auto& loop : loops) loop.join();
    // Only a wake-up ends an hour's wait this early: no load stretches one to half an hour.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30min);
    EXPECT_EQ(ticks, 4);  // the first ticks only

    EXPECT_FALSE(pace->wait_for(1h));
    PeriodicTimer late(pace, 1s);
    EXPECT_FALSE(late.tick());
}

TEST(ManualPace, ACompletionWaitEndsOnTheWorkTheDeadlineOrTheStop) {
    auto pace = std::make_shared<ManualPace>();
    Completion done;
    // Work that finished before the wait, with its deadline passed too: the work's end counts.
    done.finish();
    EXPECT_EQ(pace->wait_until(pace->now(), done), Wake::finished);

    Completion running;
    std::atomic<int> woke = -1;
    std::thread waiter([&] { woke = static_cast<int>(pace->wait_until(15s, running)); });
    EXPECT_EQ(pace->await_waiting(), 15s);
    pace->advance(14s);
    EXPECT_EQ(pace->await_waiting(), 15s);
    pace->advance(1s);
    waiter.join();
    EXPECT_EQ(woke, static_cast<int>(Wake::elapsed));

    // What ends an hour's wait on `completion` when `wake` runs once the wait has begun.
    const auto woken_by = [&](Completion& completion, const std::function<void()>& wake) {
        std::thread waiter([&] { woke = static_cast<int>(pace->wait_until(1h, completion)); });
        pace->await_waiting();
        wake();
        waiter.join();
        return woke.load();
    };
    EXPECT_EQ(woken_by(running, [&] { running.finish(); }), static_cast<int>(Wake::finished));
    Completion interrupted;
    EXPECT_EQ(woken_by(interrupted, [&] { interrupted.interrupt(); }),
              static_cast<int>(Wake::stopping));
    Completion other;
    EXPECT_EQ(woken_by(other, [&] { pace->stop(); }), static_cast<int>(Wake::stopping));
}

TEST(SystemPace, ACompletionWaitEndsOnTheWorkAndOnTheShutdown) {
    auto shutdown = std::make_shared<lifecycle::ShutdownSignal>();
    auto pace = std::make_shared<SystemPace>(std::make_shared<clock::SystemClock>(), shutdown);
    auto done = std::make_shared<Completion>();
    std::thread worker([done] {
        std::this_thread::sleep_for(20ms);
        done->finish();
    });
    EXPECT_EQ(pace->wait_until(pace->now() + 1h, *done), Wake::finished);
    worker.join();
    Completion quick;
    EXPECT_EQ(pace->wait_until(pace->now() + 1ms, quick), Wake::elapsed);

    Completion never;
    std::atomic<bool> woke = false;
    std::thread waiter([&] {
        EXPECT_EQ(pace->wait_until(pace->now() + 1h, never), Wake::stopping);
        woke = true;
    });
    std::this_thread::sleep_for(20ms);
    const auto asked = std::chrono::steady_clock::now();
    shutdown->request();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30min);
    // Asked before the wait: it ends at once.
    EXPECT_EQ(pace->wait_until(pace->now() + 1h, never), Wake::stopping);
}

}  // namespace
}  // namespace quoravin::services::loops
