/*
 * Checks which request values reach work on a pool thread, how the pool adds and retires threads,
 * and how bounded waits end. Most tests build their own ElasticPool, while the side by side test
 * uses the process-wide one through run_side_by_side. Results come back through promises and
 * atomics, so a test waits for the work itself and not for a guessed time. The 60 second limits
 * only stop a broken run from hanging and are not reached when the code works.
 */
#include "services/background/background.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "models/signal_stack.hpp"
#include "services/background/bounded.hpp"
#include "services/background/elastic_pool.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "services/context/context.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::services::background {
namespace {

using namespace std::chrono_literals;
using observability::ContextScope;
using observability::DecisionList;
using observability::DecisionScope;
using observability::Observability;
using observability::ObserverScope;
using observability::RequestContext;
using Hub = std::shared_ptr<const Observability>;

// Each call gives a separate hub, so comparing pointers tells the hub of a runner from the hub of
// the caller.
Hub make_hub() {
    return Observability::create({}, "123456789012", RegionCatalog({Region("us-east-1")}),
                                 std::make_shared<clock::ManualClock>(),
                                 std::make_shared<ids::SequentialIds>(),
                                 observability::journal::Journal::memory("123456789012", 1 << 20));
}

// What one unit of background work saw of the request values on its own thread.
struct Seen {
    RequestContext context;
    Hub observer;
    std::shared_ptr<DecisionList> decisions;
    std::thread::id thread;
};

// Blocks until the work has stored what it saw, which is why the work may hold the local promise
// by reference. The getters are called inside the work, since they answer for the thread they run
// on.
Seen run_and_look(const std::function<void(Work)>& submit) {
    std::promise<Seen> seen;
    submit([&] {
        seen.set_value({observability::context(), observability::observer(),
                        observability::decision_list(), std::this_thread::get_id()});
    });
    return seen.get_future().get();
}

// The pool's tasks serve HTTP/2 streams and run what requests hand on: each of its threads has
// an alternate signal stack for the fatal-signal report.
TEST(Background, EveryPoolThreadHasAnAlternateSignalStack) {
    ElasticPool pool;
    std::promise<bool> seen;
    pool.post([&] { seen.set_value(models::has_signal_stack()); });
    EXPECT_TRUE(seen.get_future().get());
}

TEST(Background, CorrelatedWorkSeesTheCallersRequestOnItsOwnThread) {
    ElasticPool pool;
    RuntimeBackground runner(pool);
    std::promise<std::pair<RequestContext, std::thread::id>> seen;
    {
        // The scope may end before the pool runs the work. The context still arrives, because it
        // is copied during the submit call and not when the work starts.
        ContextScope scope({"req-1", {"evt-a", "evt-b"}, "eu-west-1"});
        runner.submit_correlated([&] {
            seen.set_value({observability::context(), std::this_thread::get_id()});
        });
    }
    auto [context, thread] = seen.get_future().get();
    EXPECT_EQ(context, (RequestContext{"req-1", {"evt-a", "evt-b"}, "eu-west-1"}));
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(observability::context(), RequestContext{}) << "the caller's scope has ended";
}

TEST(Background, RequestValuesReachTheWorkAsEachRunnerPromises) {
    ElasticPool pool;
    auto hub = make_hub();
    auto callers_hub = make_hub();
    auto decisions = std::make_shared<DecisionList>();
    const RequestContext request{"req-7", {"evt-1"}, "us-west-2"};
    RuntimeBackground runtime(pool);
    ObservedBackground observed(hub, pool);
    struct Case {
        const char* name;
        std::function<void(Work)> submit;
        // When false, the work is submitted with no scopes open on the calling thread. The members
        // after it are what the work is expected to see.
        bool in_request;
        RequestContext context;
        Hub observer;
        bool decisions;
    };
    // A correlated submit through the observed runner nests two sets of scopes: the runner's own
    // outside, the caller's inside. Outside a request the caller has no observer, so the inner set
    // opens no observer scope and the hub of the runner stays visible. The plain submits pass on
    // no decision list, which is why only correlated work inside a request expects one.
    const Case cases[] = {
        {"runtime, correlated", [&](Work w) { runtime.submit_correlated(std::move(w)); }, true,
         request, callers_hub, true},
        {"runtime, plain", [&](Work w) { runtime.submit(std::move(w)); }, true, request,
         callers_hub, false},
        // The caller's own observer wins over the runner's hub.
        {"observed, correlated", [&](Work w) { observed.submit_correlated(std::move(w)); }, true,
         request, callers_hub, true},
        {"observed, plain", [&](Work w) { observed.submit(std::move(w)); }, true, request, hub,
         false},
        {"observed, correlated outside a request",
         [&](Work w) { observed.submit_correlated(std::move(w)); },
         false,
         {},
         hub,
         false},
        {"runtime, correlated outside a request",
         [&](Work w) { runtime.submit_correlated(std::move(w)); },
         false,
         {},
         nullptr,
         false},
    };
    for (const auto& c : cases) {
        Seen seen;
        if (c.in_request) {
            ObserverScope observe(callers_hub);
            ContextScope scope(request);
            DecisionScope decide(decisions);
            // The submit has to happen while the three scopes are open, since the values are taken
            // from the calling thread at that moment.
            seen = run_and_look(c.submit);
        } else {
            seen = run_and_look(c.submit);
        }
        EXPECT_EQ(seen.context, c.context) << c.name;
        EXPECT_EQ(seen.observer, c.observer) << c.name;
        // This compares pointers: the work must see the very list of the request, not a copy with
        // equal contents.
        EXPECT_EQ(seen.decisions, c.decisions ? decisions : nullptr) << c.name;
        EXPECT_NE(seen.thread, std::this_thread::get_id()) << c.name;
    }
}

TEST(Background, DecisionsNotedByCorrelatedWorkJoinTheRequest) {
    ElasticPool pool;
    RuntimeBackground runner(pool);
    auto decisions = std::make_shared<DecisionList>();
    std::promise<void> done;
    {
        DecisionScope decide(decisions);
        runner.submit_correlated([&] {
            observability::note_decision(
                {"kms:Decrypt", "*", models::authorization::Verdict::Allowed});
            // Set only after the decision is noted, so once the wait below returns the list
            // already holds it.
            done.set_value();
        });
        done.get_future().wait();
    }
    // The entry was added on a pool thread, yet it is found through the pointer held here, because
    // both sides share one list.
    auto taken = decisions->take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].action, "kms:Decrypt");
}

TEST(Background, ObservedWorkAfterTheHubIsGoneRunsWithoutRequestValues) {
    ElasticPool pool;
    auto hub = make_hub();
    ObservedBackground observed(hub, pool);
    // This drops the test's reference. The runner holds only a weak pointer, so its lock comes
    // back empty and submit posts the bare work, without the context that is open on this thread.
    hub.reset();
    ContextScope scope({"req-9", {}, "us-east-1"});
    auto seen = run_and_look([&](Work w) { observed.submit(std::move(w)); });
    EXPECT_EQ(seen.context, RequestContext{});
    EXPECT_EQ(seen.observer, nullptr);
    // Correlated work still carries the caller's context.
    EXPECT_EQ(run_and_look([&](Work w) { observed.submit_correlated(std::move(w)); }).context,
              (RequestContext{"req-9", {}, "us-east-1"}));
}

TEST(Background, WorkOutsideAnyRequestSeesAnEmptyContext) {
    ElasticPool pool;
    RuntimeBackground runner(pool);
    std::promise<RequestContext> seen;
    // With no scope open the captured context is a default one, and the work must see that and not
    // something left on the thread.
    runner.submit([&] { seen.set_value(observability::context()); });
    EXPECT_EQ(seen.get_future().get(), RequestContext{});
}

TEST(Background, LongRunningWorkNeverDelaysNewWork) {
    ElasticPool pool;
    RuntimeBackground runner(pool);
    lifecycle::ShutdownSignal release;
    // Each of these holds its thread until the release. A post that finds no idle thread starts a
    // new one while the pool is below its bound, so the last task need not wait for them.
    for (int i = 0; i < 64; ++i) runner.submit([&] { release.wait(); });
    std::promise<void> quick;
    runner.submit([&] { quick.set_value(); });
    // The 64 are held until after this wait, so running at all means not waiting for them.
    EXPECT_EQ(quick.get_future().wait_for(60s), std::future_status::ready);
    // Without this the held tasks would never return and their threads could not end.
    release.request();
}

TEST(Bounded, SideBySideRunsEveryUnitAtOnceUpToTheLimit) {
    // Each unit waits until all three have begun: one after another, none would end.
    std::atomic<int> begun{0};
    auto together = [&] {
        ++begun;
        while (begun.load() < 3) std::this_thread::yield();
    };
    // The third unit throws only after meeting the others, and the count of 3 below shows that a
    // unit which throws still counts as ended.
    std::vector<std::function<void()>> units{together, together, [&] {
                                                 together();
                                                 throw std::runtime_error("boom");
                                             }};
    EXPECT_EQ(run_side_by_side(std::move(units), 60s), 3u);
    // With no units the wait is over before it begins, so even a limit of zero gives a complete
    // answer.
    EXPECT_EQ(run_side_by_side({}, 0s), 0u);

    // A unit still running at the limit goes on alone (holding what it uses).
    auto release = std::make_shared<lifecycle::ShutdownSignal>();
    // The unit owns a share of the signal, because it is still waiting on it after the call has
    // given up at 10 ms and answered 0.
    EXPECT_EQ(run_side_by_side({[release] { release->wait(); }}, 10ms), 0u);
    // Lets the abandoned unit end, so that it does not hold a thread of the process-wide pool for
    // the rest of the run.
    release->request();
}

TEST(ElasticPool, AFailingTaskEndsAloneAndIdleThreadsRetire) {
    ElasticPool pool({.max_threads = 8, .idle_timeout = 50ms});
    pool.post([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    // This second task shows that the exception of the first ended neither the pool nor its
    // ability to run work.
    pool.post([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(60s), std::future_status::ready);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // A thread retires on its own some time after the 50 ms without work, with nothing to wait on
    // from here, so the count is polled.
    while (pool.threads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.threads(), 0u);
}

TEST(ElasticPool, PastTheBoundTasksQueueAndNoneIsLost) {
    // Declared outside the block so that it outlives the pool, whose tasks go on counting while
    // the destructor runs.
    std::atomic<int> done{0};
    {
        ElasticPool pool({.max_threads = 2, .idle_timeout = 10s});
        for (int i = 0; i < 50; ++i)
            pool.post([&] {
                std::this_thread::sleep_for(1ms);
                ++done;
            });
        // Posting is far quicker than 50 tasks of 1 ms on two threads, so tasks pile up here, and
        // the pool must queue them without a third thread.
        EXPECT_LE(pool.threads(), 2u);
    }  // the destructor runs what is queued
    EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace quoravin::services::background
