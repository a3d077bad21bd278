/*
 * Drives WarmPool against fakes, so a test decides what the engine, the ports, the probe and the
 * channel answer. Each test, and each row of the table in SlotStates, builds its own Fixture,
 * invokes with what target() makes, then reads what the fakes recorded: containers run and
 * removed, posts sent, logs read. A failure is set on a fake just before the invocation that is to
 * meet it. The removal of an evicted container waits in the manual background until the test runs
 * it.
 */
#include "services/lambda/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "clients/client_error.hpp"
#include "clients/probe/probe.hpp"
#include "clients/timer/timer.hpp"
#include "services/clock/clock.hpp"
#include "test_support/function_containers.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::lambda::pool {
namespace {

using clients::ClientError;
using clients::containers::ContainerInfo;
using clients::invocation_channel::ChannelFailure;
using clients::invocation_channel::ChannelResult;
using clients::invocation_channel::Headers;
using Kind = ChannelFailure::Kind;
using test_support::FakeChannel;
using test_support::FakeContainers;
using test_support::FakePorts;
using test_support::FakeProbe;
using test_support::FakeTimer;

// The fixture and the pool share each fake, so a test can change an answer after the pool is built
// and read the records while the pool still lives.
struct Fixture {
    std::shared_ptr<FakeContainers> containers = std::make_shared<FakeContainers>();
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
    std::shared_ptr<test_support::ManualBackground> background =
        std::make_shared<test_support::ManualBackground>();
    std::shared_ptr<WarmPool> pool;

    explicit Fixture(std::size_t max_warm = 16) {
        // The values go into PoolParts by position, so they must follow the order of its fields; a
        // field added in the middle there shifts everything after it here.
        pool = std::make_shared<WarmPool>(PoolParts{
            "127.0.0.1", containers, probe, ports, channel, timer,
            std::make_shared<clock::ManualClock>(), background, max_warm, "0123456789abcdef"});
    }
};

// Function and version choose the slot, the revision says whether its warm container still fits.
// Two calls with the defaults therefore meet the same container, another version gets one of its
// own, and another revision alone replaces the one there.
RuntimeTarget target(std::string function = "arn:f", std::string version = "$LATEST",
                     std::string revision = "r1") {
    RuntimeTarget t;
    t.function = std::move(function);
    t.version = std::move(version);
    t.revision = std::move(revision);
    t.spec = ContainerSpec::make("quoravin-lambda-x", "img");
    t.spec.env = {{"A", "1"}};
    t.timeout = std::chrono::seconds(3);
    return t;
}

// Turns success and failure into one comparable line: "no error", or code, status and message, as
// in "ServiceException 500 The function runtime did not start listening within 10 seconds."
std::string failure_of(const std::function<void()>& run) {
    return test_support::outcome_line(run, {.form = "{code} {status} {message}", .passed = "no error"});
}

TEST(WarmPool, StartsOnceThenReusesWithoutProbing) {
    Fixture f;
    auto first = f.pool->invoke(target(), "{}", false, {{"Lambda-Runtime-Aws-Request-Id", "id-1"}});
    ASSERT_TRUE(first.reply);
    EXPECT_EQ(first.reply->body, "ok");
    EXPECT_FALSE(first.log);
    // Starting the container has probed it already, so the count is taken here and must stand
    // still over the second invocation.
    const int probes = f.probe->probes;
    f.pool->invoke(target(), "{\"a\":1}", false);
    EXPECT_EQ(f.containers->runs.size(), 1u);
    EXPECT_EQ(f.probe->probes, probes);
    EXPECT_EQ(f.channel->urls.back(),
              "http://127.0.0.1:9001/2015-03-31/functions/function/invocations");
    EXPECT_EQ(f.channel->payloads.back(), "{\"a\":1}");
    // The post may take 8 seconds for a function timeout of 3: the channel waits 5 seconds longer
    // than the function may run.
    EXPECT_EQ(f.channel->limits.back(), std::chrono::seconds(8));
    EXPECT_TRUE(f.containers->log_reads.empty());
    // On the host's network, told its own loopback port.
    const auto& run = f.containers->runs[0];
    EXPECT_EQ(run.network, "host");
    EXPECT_TRUE(run.ports.empty());
    // The order counts for the indices below: first the target's own variable, then the two the
    // pool appends, address before token.
    ASSERT_EQ(run.env.size(), 3u);
    EXPECT_EQ(std::vector(run.env.begin(), run.env.begin() + 2),
              (std::vector<std::pair<std::string, std::string>>{
                  {"A", "1"}, {"QUORAVIN_RUNTIME_LISTEN", "127.0.0.1:9001"}}));
    // A token of its own, which the probe asks for.
    EXPECT_EQ(run.env[2].first, "QUORAVIN_RUNTIME_TOKEN");
    EXPECT_EQ(run.env[2].second.size(), 32u);
    EXPECT_EQ(run.env[2].second.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The owner label follows the target's own labels.
    EXPECT_EQ(f.containers->runs[0].labels.back(),
              (std::pair<std::string, std::string>("quoravin.owner", "0123456789abcdef")));
    EXPECT_EQ(f.pool->idle(), 1u);
}

TEST(WarmPool, EveryPostCarriesTheTokenOfItsContainer) {
    Fixture f;
    auto token_of = [&](std::size_t run) {
        for (const auto& [name, value] : f.containers->runs.at(run).env)
            if (name == token_variable) return value;
        return std::string();
    };
    // Reads the newest post only. The pool's own header has to come first, before those the caller
    // passed, or front() would find another one.
    auto sent_token = [&] {
        EXPECT_EQ(f.channel->seen_headers.front().first, "Authorization");
        return f.channel->seen_headers.front().second;
    };
    f.pool->invoke(target("arn:a"), "{}", false, {{"Lambda-Runtime-Aws-Request-Id", "id-1"}});
    EXPECT_EQ(sent_token(), "Bearer " + token_of(0));
    EXPECT_EQ(f.channel->seen_headers.back(),
              (std::pair<std::string, std::string>("Lambda-Runtime-Aws-Request-Id", "id-1")));
    f.pool->invoke(target("arn:b"), "{}", false);
    EXPECT_EQ(sent_token(), "Bearer " + token_of(1));
    EXPECT_NE(token_of(0), token_of(1));
    // A container started again for the same function has a new one.
    f.channel->script.push_back(ChannelFailure{Kind::Unreachable, "Connection refused"});
    // The scripted refusal meets the warm container of run 0. The pool then starts run 2 and posts
    // again, and that second post must carry the new token, not the one of the container it gave
    // up.
    f.pool->invoke(target("arn:a"), "{}", false);
    ASSERT_EQ(f.containers->runs.size(), 3u);
    EXPECT_EQ(sent_token(), "Bearer " + token_of(2));
    EXPECT_NE(token_of(2), token_of(0));
    // This invocation passed no headers, so the token stands alone: the request id of the first
    // invocation has not stuck to the container or the pool.
    EXPECT_EQ(f.channel->seen_headers.size(), 1u);
}

// Each row first makes a clean invocation that leaves one warm container, then scripts the second.
// The counts cover both, so in each row runs less removed equals idle: one restart gives 2 - 1 =
// 1, a second refusal 2 - 2 = 0.
TEST(WarmPool, SlotStates) {
    // Only this kind is tried again, since a refused connection means the payload never reached
    // the runtime. After a reset the function may have run already, and a second post could run it
    // twice.
    const ChannelResult unreachable = ChannelFailure{Kind::Unreachable, "Connection refused"};
    const ChannelResult failed = ChannelFailure{Kind::Failed, "Connection reset by peer"};
    const ChannelResult timed_out = ChannelFailure{Kind::TimedOut, ""};
    const ChannelResult too_large = ChannelFailure{Kind::TooLarge, "too big"};
    const struct {
        const char* name;
        std::vector<ChannelResult> script;
        std::string error;        // of the second invocation
        bool reply;               // the second invocation has a reply
        std::size_t runs;         // containers started by both invocations
        std::size_t removed;      // containers removed after both
        std::size_t idle;         // idle containers afterwards
    } cases[] = {
        {"reply keeps the container", {}, "no error", true, 1, 0, 1},
        {"one restart after Unreachable", {unreachable}, "no error", true, 2, 1, 1},
        {"a second Unreachable fails", {unreachable, unreachable},
         "ServiceException 500 The function runtime failed: Connection refused", false, 2, 2, 0},
        {"Failed is not retried", {failed},
         "ServiceException 500 The function runtime failed: Connection reset by peer", false, 1,
         1, 0},
        {"a time-out yields no reply", {timed_out}, "no error", false, 1, 1, 0},
        {"an oversized reply is a function error", {too_large}, "no error", true, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.pool->invoke(target(), "{}", false);
        // Set only after the first invocation, which would otherwise use up the scripted failure.
        // With an empty script the channel gives its normal reply.
        f.channel->script.assign(c.script.begin(), c.script.end());
        // Stays empty when the invocation throws, so the checks of reply and log below apply only
        // to rows that expect "no error".
        std::optional<RuntimeExchange> second;
        EXPECT_EQ(failure_of([&] { second = f.pool->invoke(target(), "{}", true); }), c.error);
        if (second) {
            EXPECT_EQ(second->reply.has_value(), c.reply);
        }
        EXPECT_EQ(f.containers->runs.size(), c.runs);
        EXPECT_EQ(f.containers->removed.size(), c.removed);
        EXPECT_EQ(f.pool->idle(), c.idle);
        // The size is tested first because the script may be empty; std::get holds because the
        // table scripts nothing but failures.
        if (second && second->reply && c.script.size() == 1 &&
            std::get<ChannelFailure>(c.script[0]).kind == Kind::TooLarge) {
            EXPECT_EQ(second->reply->function_error, "Unhandled");
            EXPECT_NE(second->reply->body.find("Function.ResponseSizeTooLarge"), std::string::npos);
        }
        // A time-out keeps the log of the invocation.
        if (second && !second->reply) {
            EXPECT_EQ(second->log, "START RequestId: 2\nsecond");
        }
    }
}

TEST(WarmPool, StartFailures) {
    {
        Fixture f;
        f.containers->fail_run = true;
        EXPECT_EQ(failure_of([&] { f.pool->invoke(target(), "{}", false); }),
                  "ServiceException 500 The function runtime failed: its container did not "
                  "start");
        EXPECT_TRUE(f.channel->urls.empty());
    }
    {
        Fixture f;
        f.probe->listening = false;
        EXPECT_EQ(failure_of([&] { f.pool->invoke(target(), "{}", false); }),
                  "ServiceException 500 The function runtime did not start listening within 10 "
                  "seconds.");
        // 100 probes with a pause of 100 milliseconds after each make the 10 seconds of the
        // message. The fake timer counts the pauses, and the container that never answered is
        // removed.
        EXPECT_EQ(f.probe->probes, 100);
        EXPECT_EQ(f.timer->sleeps, 100);
        EXPECT_EQ(f.containers->removed, std::vector<std::string>{"c1"});
    }
    {
        Fixture f;
        f.ports->exhausted = true;
        EXPECT_EQ(failure_of([&] { f.pool->invoke(target(), "{}", false); }),
                  "ServiceException 500 The function runtime failed: no free port on 127.0.0.1: "
                  "Address already in use");
        // The port is chosen before the container runs, so without a free one there is nothing to
        // remove.
        EXPECT_TRUE(f.containers->runs.empty());
    }
}

TEST(WarmPool, RevisionChangeReplacesAndFailedRemovalOnlyWarns) {
    Fixture f;
    f.pool->invoke(target(), "{}", false);
    f.containers->fail_remove = true;
    auto exchange = f.pool->invoke(target("arn:f", "$LATEST", "r2"), "{}", false);
    EXPECT_TRUE(exchange.reply);
    // The fake lists the removal although it fails, so this shows the attempt was made; the
    // invocation still gets its reply from the new container.
    EXPECT_EQ(f.containers->removed, std::vector<std::string>{"c1"});
    EXPECT_EQ(f.containers->runs.size(), 2u);
}

TEST(WarmPool, LogsOnlyWhenAskedAndCutAtTheLastStart) {
    Fixture f;
    EXPECT_EQ(f.pool->invoke(target(), "{}", true).log, "START RequestId: 2\nsecond");
    f.containers->log = "no marker";
    EXPECT_EQ(f.pool->invoke(target(), "{}", true).log, "no marker");
    f.containers->fail_logs = true;
    auto exchange = f.pool->invoke(target(), "{}", true);
    // A log that cannot be read costs only the log: the reply is kept and nothing is thrown.
    EXPECT_FALSE(exchange.log);
    EXPECT_TRUE(exchange.reply);
    EXPECT_EQ(f.containers->log_reads.size(), 3u);
}

TEST(WarmPool, LeastRecentlyUsedIdleContainerGoes) {
    Fixture f(2);
    f.pool->invoke(target("arn:a"), "{}", false);
    f.pool->invoke(target("arn:b"), "{}", false);
    f.pool->invoke(target("arn:a"), "{}", false);  // a is now the most recent
    // Containers are numbered in starting order: a is c1, b is c2, c is c3. With room for two, the
    // order by last use is now c, a, b, so b's c2 must go, though a's is older.
    f.pool->invoke(target("arn:c"), "{}", false);
    EXPECT_EQ(f.pool->idle(), 2u);
    EXPECT_TRUE(f.containers->removed.empty());  // the discard runs in the background
    f.background->run_all();
    EXPECT_EQ(f.containers->removed, std::vector<std::string>{"c2"});
    // b starts again; a (least recent now) goes.
    f.pool->invoke(target("arn:b"), "{}", false);
    f.background->run_all();
    EXPECT_EQ(f.containers->removed, (std::vector<std::string>{"c2", "c1"}));
}

TEST(WarmPool, OneVersionAtATimeVersionsInParallel) {
    Fixture f;
    f.channel->hold = true;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { f.pool->invoke(target(), "{}", false); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(f.channel->max_inside, 1);
    EXPECT_EQ(f.containers->runs.size(), 1u);
    // The threads must be joined before this, as destroying a joinable std::thread ends the
    // program.
    threads.clear();
    for (const char* version : {"1", "2", "3"}) {
        // The version is captured by value, because the loop variable changes while the threads
        // run.
        threads.emplace_back([&, version] { f.pool->invoke(target("arn:f", version), "{}", false); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_GT(f.channel->max_inside, 1);
    // One container served all four invocations of "$LATEST", and versions 1, 2 and 3 add one
    // each.
    EXPECT_EQ(f.containers->runs.size(), 4u);
}

TEST(WarmPool, RetireLeftoversAndStop) {
    Fixture f;
    f.pool->invoke(target("arn:f", "1"), "{}", false);
    f.pool->invoke(target("arn:f", "2"), "{}", false);
    f.pool->invoke(target("arn:g"), "{}", false);
    f.pool->retire("arn:f", std::string("1"));
    // Retiring removes an idle container within the call, so the background need not run first.
    // Without a version, the next call takes what is left of the function, c2, and spares c3 of
    // arn:g.
    EXPECT_EQ(f.containers->removed, std::vector<std::string>{"c1"});
    f.pool->retire("arn:f", std::nullopt);
    EXPECT_EQ(f.containers->removed, (std::vector<std::string>{"c1", "c2"}));
    f.pool->invoke(target("arn:f", "1"), "{}", false);
    EXPECT_EQ(f.containers->runs.size(), 4u);

    f.containers->leftovers = {"old1", "old2"};
    f.pool->remove(f.pool->leftovers());
    EXPECT_EQ(f.containers->asked_label, "quoravin.owner=0123456789abcdef");

    f.pool->stop(std::chrono::seconds(5));
    EXPECT_EQ(f.pool->idle(), 0u);
    // The pool removes its idle containers in parallel, so their order is not fixed and the list
    // is sorted before it is compared.
    std::sort(f.containers->removed.begin(), f.containers->removed.end());
    EXPECT_EQ(f.containers->removed,
              (std::vector<std::string>{"c1", "c2", "c3", "c4", "old1", "old2"}));
    // After the stop a finished invocation's container goes at once.
    f.pool->invoke(target("arn:h"), "{}", false);
    EXPECT_EQ(f.pool->idle(), 0u);
}

}  // namespace
}  // namespace quoravin::services::lambda::pool
