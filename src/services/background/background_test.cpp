#include "services/background/background.hpp"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "services/background/elastic_pool.hpp"
#include "services/lifecycle/shutdown.hpp"
#include "services/observability/context.hpp"

namespace quoravin::services::background {
namespace {

using namespace std::chrono_literals;
using observability::ContextScope;
using observability::RequestContext;

TEST(Background, CorrelatedWorkSeesTheCallersRequestOnItsOwnThread) {
    ElasticPool pool;
    RuntimeBackground runner(pool);
    std::promise<std::pair<RequestContext, std::thread::id>> seen;
    {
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

TEST(Background, WorkOutsideAnyRequestSeesAnEmptyContext) {
    ElasticPool pool;
    RuntimeBackground runner(pool);
    std::promise<RequestContext> seen;
    runner.submit([&] { seen.set_value(observability::context()); });
    EXPECT_EQ(seen.get_future().get(), RequestContext{});
}

TEST(Background, LongRunningWorkNeverDelaysNewWork) {
    ElasticPool pool;
    RuntimeBackground runner(pool);
    lifecycle::ShutdownSignal release;
    for (int i = 0; i < 64; ++i) runner.submit([&] { release.wait(); });
    std::promise<void> quick;
    auto started = std::chrono::steady_clock::now();
    runner.submit([&] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    release.request();
}

TEST(ElasticPool, AFailingTaskEndsAloneAndIdleThreadsRetire) {
    ElasticPool pool({.max_threads = 8, .idle_timeout = 50ms});
    pool.post([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    pool.post([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pool.threads() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.threads(), 0u);
}

TEST(ElasticPool, PastTheBoundTasksQueueAndNoneIsLost) {
    std::atomic<int> done{0};
    {
        ElasticPool pool({.max_threads = 2, .idle_timeout = 10s});
        for (int i = 0; i < 50; ++i)
            pool.post([&] {
                std::this_thread::sleep_for(1ms);
                ++done;
            });
        EXPECT_LE(pool.threads(), 2u);
    }  // the destructor runs what is queued
    EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace quoravin::services::background
