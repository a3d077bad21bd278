/*
 * Drives `Requests` with scripted works instead of `perform`, so results, throws and late answers
 * come in a chosen order without any server. The tests follow the loop's own sequence: `admit` a
 * command, wait on the wake descriptor, call `finish`, then read the state. One test separates
 * thrown failures from an ApiError, the other lets a listing answer after a service switch has
 * replaced it.
 */
#include "tui/requests.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/failure.hpp"

namespace quoravin::tui {
namespace {

using namespace std::chrono_literals;
using services::Resource;
using services::ResourceKind;
using services::Service;

state::App console_state() {
    return state::App("http://127.0.0.1:9", "000000000000", "arn", {"us-east-1"}, 0, false);
}

// Nothing listens on port 9; the scripted works send nothing.
clients::aws_http::AwsHttp nowhere() {
    return clients::aws_http::AwsHttp::create("http://127.0.0.1:9", {"AKID", "s", {}});
}

// Waits (up to 10 s) until a finished task is there to take.
bool await_finished(const Requests& requests) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // `ready` is asked before polling, so a result whose wake was already drained is still
    // noticed. Each poll lasts at most 100 ms, which keeps the deadline checked.
    while (!requests.ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pollfd fd{requests.wake_fd(), POLLIN, 0};
        ::poll(&fd, 1, 100);
        requests.drain();
    }
    return true;
}

// Goes through `Page::push`, so the row gets its folded name just as a real listing's row would.
state::Result listed(std::string id, ResourceKind kind) {
    services::Page page;
    page.push(Resource::create(std::move(id), kind, "us-east-1", {}), state::row_window);
    return state::Response{state::Listed{false, std::move(page)}};
}

std::vector<std::string> row_ids(const state::App& app) {
    std::vector<std::string> ids;
    for (const auto& row : app.rows) ids.push_back(row.id);
    return ids;
}

TEST(TuiRequests, AWorkThatThrowsAnythingButApiErrorIsThePanic) {
    // The thrown int is no std::exception, so it reaches the catch-all handler in the task; the
    // runtime_error takes the other one.
    const std::vector<std::function<void()>> throws = {
        [] { throw std::runtime_error("boom"); },
        [] { throw 7; },
    };
    for (std::size_t index = 0; index < throws.size(); ++index) {
        SCOPED_TRACE(index);
        const auto thrower = throws[index];
        Requests requests([thrower](const TaskInput&, std::stop_token) -> state::Result {
            thrower();
            return clients::aws_http::ApiError::local("unreached");
        });
        auto app = console_state();
        requests.admit(app, state::Load{false}, nowhere());
        ASSERT_TRUE(app.inflight);
        ASSERT_TRUE(await_finished(requests));
        try {
            requests.finish(app, state::Clock::now());
            ADD_FAILURE() << "no panic";
        } catch (const Failure& failure) {
            EXPECT_STREQ(failure.what(), "Console request task panicked");
        }
    }
    // An ApiError is the task's result, shown by the state.
    Requests requests([](const TaskInput&, std::stop_token) -> state::Result {
        return clients::aws_http::ApiError::local("refused");
    });
    auto app = console_state();
    requests.admit(app, state::Load{false}, nowhere());
    ASSERT_TRUE(await_finished(requests));
    requests.finish(app, state::Clock::now());
    EXPECT_FALSE(app.inflight);
    EXPECT_EQ(app.status, "ConsoleError: refused ");
}

TEST(TuiRequests, AListingAbandonedByAServiceSwitchIsStoppedAndItsLateResultDropped) {
    // The work uses these by reference on a thread that gets detached, not joined. The test
    // therefore waits for the stale result before they go out of scope.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> stale_saw_stop{false};
    Requests requests([&](const TaskInput& task, std::stop_token stop) -> state::Result {
        // A new state starts on S3, so the first load takes this branch and the load after the
        // switch takes the other.
        if (task.location.service == Service::S3) {
            // The bucket listing outlives the switch and answers late, ignoring the stop.
            released.wait();
            stale_saw_stop = stop.stop_requested();
            return listed("stale-bucket", ResourceKind::Bucket);
        }
        return listed("https://sqs.us-east-1/000000000000/q1", ResourceKind::Queue);
    });
    auto app = console_state();
    requests.admit(app, state::Load{false}, nowhere());
    ASSERT_TRUE(app.inflight);
    const auto stale = *app.inflight;

    auto command = app.switch_service(Service::Sqs);
    ASSERT_TRUE(command);
    // The switch has left nothing in flight, so this `admit` first asks the bucket listing to stop
    // and forgets its serial.
    requests.admit(app, std::move(*command), nowhere());
    ASSERT_TRUE(app.inflight);
    EXPECT_NE(app.inflight->serial, stale.serial);

    ASSERT_TRUE(await_finished(requests));
    requests.finish(app, state::Clock::now());
    EXPECT_FALSE(app.inflight);
    EXPECT_EQ(row_ids(app), std::vector<std::string>{"https://sqs.us-east-1/000000000000/q1"});

    // Released only after the queue listing was shown, which fixes the order: the abandoned answer
    // comes last.
    release.set_value();
    ASSERT_TRUE(await_finished(requests));
    EXPECT_TRUE(stale_saw_stop);
    // The abandoned item is taken out of the mailbox but its serial is unknown, so no command
    // comes back, the rows stay as they were and `ready` turns false.
    EXPECT_FALSE(requests.finish(app, state::Clock::now()).has_value());
    EXPECT_EQ(app.location.service, Service::Sqs);
    EXPECT_EQ(row_ids(app), std::vector<std::string>{"https://sqs.us-east-1/000000000000/q1"});
    EXPECT_FALSE(requests.ready());
}

}  // namespace
}  // namespace quoravin::tui
