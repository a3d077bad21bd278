#include "services/lambda/mappings/queue_conveyor.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "services/background/background.hpp"
#include "services/lambda/mappings/catalog.hpp"
#include "services/lambda/mappings/filter.hpp"
#include "test_support/mapping_doubles.hpp"
#include "test_support/refusal.hpp"
#include "test_support/turnstile.hpp"

namespace quoravin::services::lambda::mappings::queues {
namespace {

using namespace std::chrono_literals;
using invocation::Returned;
using models::lambda_mapping::MappingSettings;
using nlohmann::json;

// The bodies of the records of an invocation payload, in order.
std::vector<std::string> bodies(const json& payload) {
    std::vector<std::string> out;
    for (const auto& record : payload["Records"]) out.push_back(record["body"]);
    return out;
}

// The number of entries of each recorded batch call.
std::vector<std::size_t> entries(const std::vector<test_support::RecordingQueues::Call>& calls) {
    std::vector<std::size_t> out;
    for (const auto& call : calls) out.push_back(call.input["Entries"].size());
    return out;
}

// A thread that is let go of cleanly when a failed assertion ends the test early: `release`
// unblocks what it waits for, then it is joined.
class Joined {
  public:
    Joined(std::function<void()> run, std::function<void()> release)
        : release_(std::move(release)), thread_(std::move(run)) {}
    ~Joined() {
        if (!thread_.joinable()) return;
        release_();
        thread_.join();
    }
    void join() { thread_.join(); }

  private:
    std::function<void()> release_;
    std::thread thread_;
};

class Conveyor : public ::testing::Test, protected test_support::MappingWorld {
  protected:
    std::shared_ptr<catalog::MappingCatalog> catalog = std::make_shared<catalog::MappingCatalog>();
    QueueConveyor conveyor{{invoker, pace, queues, catalog, functions,
                            std::make_shared<background::RuntimeBackground>(), 250ms, nullptr}};

    void SetUp() override { functions->add("f", 3); }
    void TearDown() override {
        pace->stop();
        conveyor.stop();
    }

    // An enabled mapping of function f on the queue, as stored.
    EventSourceMapping mapping(const std::string& arn,
                               const std::function<void(MappingSettings&)>& set = {}) {
        EventSourceMapping out;
        out.uuid = "u-" + arn;
        out.region = "us-east-1";
        out.event_source_arn = arn;
        out.function_arn = "arn:aws:lambda:us-east-1:000000000000:function:f";
        if (set) set(out.settings);
        catalog->insert(out);
        return *catalog->settle(out.uuid, 0);
    }
};

TEST_F(Conveyor, TwentyFiveMessagesFillABatchFromThreeReceivesWithoutWaiting) {
    const auto [url, arn] = queues->create("q");
    std::set<std::string> sent;
    for (int i = 0; i < 25; ++i) {
        queues->send(url, "m" + std::to_string(i));
        sent.insert("m" + std::to_string(i));
    }
    const auto m = mapping(arn, [](auto& s) {
        s.batch_size = 25;
        s.maximum_batching_window = 5;
    });
    conveyor.deliver(m, filter::RecordFilter{});

    std::vector<int> asked;
    for (const auto& call : queues->calls("ReceiveMessage")) {
        asked.push_back(call.input["MaxNumberOfMessages"]);
        // 6 × 3 + 5 is raised to 30.
        EXPECT_EQ(call.input["VisibilityTimeout"], 30);
        EXPECT_EQ(call.input["WaitTimeSeconds"], 0);
    }
    EXPECT_EQ(asked, (std::vector<int>{10, 10, 5}));
    ASSERT_EQ(invoker->events().size(), 1u);
    const auto got = bodies(invoker->events()[0]);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), sent);
    // Deleted ten to a call, after the invocation.
    EXPECT_EQ(entries(queues->calls("DeleteMessageBatch")), (std::vector<std::size_t>{10, 10, 5}));
    EXPECT_EQ(queues->counts(url), std::make_pair(0, 0));
    EXPECT_EQ(catalog->get(m.uuid).last_processing_result, "OK");
}

TEST_F(Conveyor, AWindowOnAnEmptyQueueIsSpentInWaitsOfTheInterval) {
    const auto [url, arn] = queues->create("q");
    const auto m = mapping(arn, [](auto& s) { s.maximum_batching_window = 2; });
    Joined pass([&] { conveyor.deliver(m, filter::RecordFilter{}); }, [&] { pace->stop(); });
    for (int wait = 0; wait < 8; ++wait) {
        EXPECT_EQ(pace->await_waiting(), pace->now() + 250ms);
        pace->advance(250ms);
    }
    pass.join();
    EXPECT_EQ(queues->calls("ReceiveMessage").size(), 9u);
    EXPECT_TRUE(invoker->events().empty());
    EXPECT_EQ(catalog->get(m.uuid).last_processing_result, "No records processed");
}

TEST_F(Conveyor, AnInvocationPastHalfTheVisibilityExtendsEachMessageOncePerHalf) {
    const auto [url, arn] = queues->create("q");
    for (const auto* body : {"a", "b", "c"}) queues->send(url, body);
    const auto m = mapping(arn);
    auto gate = std::make_shared<test_support::Turnstile>();
    invoker->set([gate](const json&) -> invocation::FunctionOutcome {
        gate->pass();
        return Returned{nullptr};
    });
    Joined pass([&] { conveyor.deliver(m, filter::RecordFilter{}); },
                [&] {
                    gate->open();
                    pace->stop();
                });
    ASSERT_TRUE(gate->await_entered(1));
    const auto events = invoker->events();
    ASSERT_EQ(events.size(), 1u);
    std::vector<std::string> handles;
    for (const auto& record : events[0]["Records"]) handles.push_back(record["receiptHandle"]);
    ASSERT_EQ(handles.size(), 3u);
    for (std::size_t half = 1; half <= 2; ++half) {
        EXPECT_EQ(pace->await_waiting(), pace->now() + 15s);
        pace->advance(15s);
        pace->await_waiting();  // back to waiting: the extension is made
        const auto extended = queues->calls("ChangeMessageVisibilityBatch");
        ASSERT_EQ(extended.size(), half);
        const auto& input = extended.back().input;
        ASSERT_EQ(input["Entries"].size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(input["Entries"][i]["ReceiptHandle"], handles[i]);
            EXPECT_EQ(input["Entries"][i]["VisibilityTimeout"], 30);
        }
    }
    // 30 s after the receive: without the extensions they would be visible again.
    EXPECT_EQ(queues->counts(url), std::make_pair(0, 3));
    gate->open();
    pass.join();
    EXPECT_EQ(queues->counts(url), std::make_pair(0, 0));
    EXPECT_EQ(queues->calls("ChangeMessageVisibilityBatch").size(), 2u);
}

TEST_F(Conveyor, ABatchPastTheSixMebibytePayloadIsNotInvoked) {
    const auto [url, arn] = queues->create("q");
    for (int i = 0; i < 30; ++i) queues->send(url, std::string(250'000, 'x'));
    const auto m = mapping(arn, [](auto& s) {
        s.batch_size = 30;
        s.maximum_batching_window = 1;
    });
    test_support::expect_refusal([&] { conveyor.deliver(m, filter::RecordFilter{}); },
                                 {"InvalidParameterValueException",
                                  "SQS event batch exceeds the Lambda payload limit; reduce "
                                  "BatchSize",
                                  400});
    EXPECT_TRUE(invoker->events().empty());
    // Neither deleted nor extended: they reappear once their visibility timeout runs out.
    EXPECT_TRUE(queues->calls("DeleteMessageBatch").empty());
    EXPECT_EQ(queues->counts(url), std::make_pair(0, 30));
}

TEST_F(Conveyor, FilteredOutMessagesAreDeletedUnseenAndBodiesReachTheFunctionAsSent) {
    const auto [url, arn] = queues->create("q");
    for (const auto* body : {R"({"kind":"x","n":1})", R"({"kind":"y"})", "plain", R"({"kind": "x"})"}) {
        queues->send(url, body);
    }
    const auto m = mapping(arn);
    conveyor.deliver(m, filter::RecordFilter::parse({R"({"body":{"kind":["x"]}})"}));
    ASSERT_EQ(invoker->events().size(), 1u);
    auto got = bodies(invoker->events()[0]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{R"({"kind": "x"})", R"({"kind":"x","n":1})"}));
    EXPECT_EQ(entries(queues->calls("DeleteMessageBatch")), (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(queues->counts(url), std::make_pair(0, 0));
}

TEST_F(Conveyor, AFunctionErrorLeavesTheWholeBatch) {
    const auto [url, arn] = queues->create("q");
    for (const auto* body : {"a", "b"}) queues->send(url, body);
    const auto m = mapping(arn, [](auto& s) { s.report_batch_item_failures = true; });
    invoker->set([](const json&) -> invocation::FunctionOutcome {
        return invocation::FunctionError{"ValueError", "no"};
    });
    conveyor.deliver(m, filter::RecordFilter{});
    EXPECT_TRUE(queues->calls("DeleteMessageBatch").empty());
    EXPECT_EQ(queues->counts(url), std::make_pair(0, 2));
    EXPECT_EQ(catalog->get(m.uuid).last_processing_result,
              "FunctionError: failed items will retry after visibility expiry");
}

TEST_F(Conveyor, TheLoopNotesAFailedPassAndEndsWithItsGeneration) {
    const auto m = mapping("arn:aws:sqs:us-east-1:000000000000:missing");
    Joined loop([&] { conveyor.poll(m.uuid, 0); }, [&] { pace->stop(); });
    EXPECT_EQ(pace->await_waiting(), pace->now() + 250ms);
    EXPECT_EQ(catalog->get(m.uuid).last_processing_result, "PROBLEM: QueueDoesNotExist");
    catalog->revise(m.uuid, [](const EventSourceMapping& current) { return current; });
    pace->advance(250ms);
    loop.join();  // generation 0 is no longer active
    EXPECT_EQ(queues->calls("ReceiveMessage").size(), 0u);
}

TEST_F(Conveyor, AStopAbandonsTheInvocationUnderWay) {
    const auto [url, arn] = queues->create("q");
    queues->send(url, "a");
    const auto m = mapping(arn);
    auto gate = std::make_shared<test_support::Turnstile>();
    invoker->set([gate](const json&) -> invocation::FunctionOutcome {
        gate->pass();
        return Returned{nullptr};
    });
    Joined loop([&] { conveyor.poll(m.uuid, 0); },
                [&] {
                    gate->open();
                    conveyor.stop();
                });
    ASSERT_TRUE(gate->await_entered(1));
    pace->await_waiting();
    conveyor.stop();
    loop.join();  // at once: neither the invocation nor a pace step is waited for
    gate->open();
    ASSERT_TRUE(gate->await_left(1));
    EXPECT_TRUE(queues->calls("DeleteMessageBatch").empty());
    EXPECT_EQ(queues->counts(url), std::make_pair(0, 1));
    EXPECT_EQ(catalog->get(m.uuid).last_processing_result, "No records processed");
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings::queues
