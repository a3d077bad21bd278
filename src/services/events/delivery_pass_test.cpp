#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>

#include "routes/sqs/local_queues.hpp"
#include "services/context/context.hpp"
#include "services/events/delivery.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/partitions/link.hpp"
#include "services/sqs/sqs.hpp"
#include "test_support/captured_log.hpp"

namespace quoravin::services::events::delivery::pass_tests {
namespace {

using nlohmann::json;
using namespace delivery;

constexpr std::int64_t day_ms = 86'400'000;
const std::string rule_arn = "arn:aws:events:us-east-1:000000000000:rule/r1";
const std::string function = "arn:aws:lambda:us-east-1:000000000000:function:f";

// Records every asynchronous invocation; may fail them, or hold them until released.
class Functions final : public invocation::FunctionInvocation {
  public:
    ~Functions() override { release(); }
    invocation::FunctionOutcome invoke(std::string_view, std::string_view,
                                       const json&) const override {
        return invocation::Returned{json::object()};
    }
    void invoke_async(std::string_view region, std::string_view target,
                      const json& event) const override {
        std::unique_lock lock(mutex_);
        calls.push_back({std::string(region), std::string(target), event});
        released_.wait(lock, [&] { return !hold; });
        if (failing) throw AwsError("ResourceNotFoundException", "Function not found", 404);
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold = false;
        released_.notify_all();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return calls.size();
    }

    struct Call {
        std::string region, target;
        json event;
    };
    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    mutable std::vector<Call> calls;
    bool failing = false;
    bool hold = false;
};

// A link that holds every pair of distinct regions and keeps what it is handed.
class HoldingLink final : public partitions::link::RegionLink {
  public:
    partitions::link::Passage admits(const Region& source, const Region& target) const override {
        return source == target ? partitions::link::Passage::Open : partitions::link::Passage::Held;
    }
    partitions::link::Passage carry(const Region&, const Region&, background::Work work) override {
        held.push_back(std::move(work));
        return partitions::link::Passage::Held;
    }
    void drop_noted(const Region&, const Region&) override {}
    std::vector<background::Work> held;
};

models::events::Rule rule_to(std::vector<std::string> arns) {
    models::events::Rule rule;
    rule.name = "r1";
    rule.arn = rule_arn;
    rule.region = Region("us-east-1");
    for (std::size_t i = 0; i < arns.size(); ++i) {
        rule.targets.push_back(
            {"t" + std::to_string(i), arns[i], std::nullopt, std::nullopt, std::nullopt});
    }
    return rule;
}

class DeliveryPasses : public ::testing::Test {
  protected:
    std::shared_ptr<Functions> functions = std::make_shared<Functions>();
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    Delivery queue{functions, nullptr, clock, "000000000000/event-deliveries"};

    std::int64_t now() const { return clock::millis(clock->now()); }
    WorkPtr item_of(const std::string& event, const std::string& target = "t0") {
        return queue.item(Delivery::work_id({{"id", event}}, rule_arn, target));
    }
};

TEST(RetryTimes, DoubleFromTwoSecondsToTheTwelfthAttemptPlusAFixedSpread) {
    const std::string id(64, 'a');
    const std::int64_t spread =
        ::crc32(0L, reinterpret_cast<const Bytef*>(id.data()), static_cast<uInt>(id.size())) % 1000;
    const struct {
        std::uint32_t attempts;
        std::int64_t delay;
    } cases[] = {{1, 2'000}, {5, 32'000}, {12, 4'096'000}, {13, 4'096'000}};
    for (const auto& c : cases) {
        EXPECT_EQ(retry_at(10'000, c.attempts, id), 10'000 + c.delay + spread) << c.attempts;
    }
}

TEST_F(DeliveryPasses, AFailureWaitsItsBackoffAndASuccessDelivers) {
    queue.queue(rule_to({function}), {{"id", "e1"}, {"detail", json::object()}}, {});
    functions->failing = true;
    const auto start = now();
    queue.drain();
    const auto failed = item_of("e1");
    EXPECT_EQ(failed->attempts, 1u);
    EXPECT_EQ(failed->last_error, "TargetDeliveryFailed");
    EXPECT_EQ(failed->next, retry_at(start, 1, failed->id));
    // Not due before its time.
    queue.drain();
    EXPECT_EQ(functions->count(), 1u);
    clock->advance(std::chrono::milliseconds(failed->next - start));
    functions->failing = false;
    queue.drain();
    const auto delivered = item_of("e1");
    EXPECT_TRUE(delivered->done);
    EXPECT_EQ(delivered->attempts, 2u);
    EXPECT_EQ(delivered->last_error, std::nullopt);
    EXPECT_EQ(functions->calls.back().event, (json{{"id", "e1"}, {"detail", json::object()}}));
    EXPECT_EQ(queue.status(), (json{{"deadLetters", 0}, {"loopFailures", 0}, {"pending", 0}}));
}

TEST_F(DeliveryPasses, APassTakesTheSixtyFourSmallestDueIds) {
    std::vector<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        const auto event = "e" + std::to_string(i);
        queue.queue(rule_to({function}), {{"id", event}}, {});
        ids.push_back(item_of(event)->id);
    }
    std::sort(ids.begin(), ids.end());
    // The first pass's sends, seen in the order sent (one target: one at a time).
    queue.drain();
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < 64; ++i) {
        sent.push_back(Delivery::work_id(functions->calls[i].event, rule_arn, "t0"));
    }
    EXPECT_EQ(sent, std::vector<std::string>(ids.begin(), ids.begin() + 64));
    // A pass that took its 64 is followed by another at once.
    EXPECT_EQ(queue.status()["pending"], 0);
}

TEST_F(DeliveryPasses, DueSelectionMergesFreshItemsWithRetriesWhoseTimeHasCome) {
    WorkState state;
    const auto put = [&](const std::string& id, std::int64_t next) {
        auto item = std::make_shared<Work>();
        item->id = id;
        item->next = next;
        state.place(id, std::move(item));
    };
    put("a", 0);
    put("b", 500);
    put("c", 0);
    put("d", 2000);
    put("e", 100);
    std::vector<std::string> due;
    for (const auto& item : state.due(1000, 3)) due.push_back(item->id);
    EXPECT_EQ(due, (std::vector<std::string>{"a", "b", "c"}));
    due.clear();
    for (const auto& item : state.due(1000, 64)) due.push_back(item->id);
    EXPECT_EQ(due, (std::vector<std::string>{"a", "b", "c", "e"}));
}

TEST_F(DeliveryPasses, AHangingSendIsAbandonedAtTwoSecondsAndThePassGoesOn) {
    const std::string other = "arn:aws:lambda:us-east-1:000000000000:function:g";
    functions->hold = true;
    queue.queue(rule_to({function}), {{"id", "hangs"}}, {});
    const auto started = std::chrono::steady_clock::now();
    queue.drain();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(item_of("hangs")->last_error, "TargetDeliveryFailed");
    EXPECT_EQ(queue.abandoned(), 1u);
    functions->release();
}

TEST_F(DeliveryPasses, AnItemOlderThanFourteenDaysIsGivenUpUnattempted) {
    queue.queue(rule_to({function}), {{"id", "old"}}, {});
    functions->failing = true;
    queue.drain();
    clock->advance(std::chrono::milliseconds(1));
    queue.queue(rule_to({function}), {{"id", "edge"}}, {});
    clock->advance(std::chrono::milliseconds(14 * day_ms));
    functions->failing = false;
    queue.drain();
    // 14 days and 1 ms old: given up without a call; exactly 14 days old: still sent.
    EXPECT_TRUE(item_of("old")->dead);
    EXPECT_EQ(item_of("old")->attempts, 1u);
    EXPECT_EQ(item_of("old")->last_error, "DeliveryAgeExceeded");
    EXPECT_TRUE(item_of("edge")->done);
    EXPECT_EQ(functions->count(), 2u);
    EXPECT_EQ(queue.status()["deadLetters"], 1);
}

TEST_F(DeliveryPasses, HeldSendsAreDeliveredAtOnceAndRunWhenTheLinkLetsThem) {
    auto link = std::make_shared<HoldingLink>();
    queue.with_region_link(link);
    const std::string west = "arn:aws:lambda:us-west-2:000000000000:function:f";
    queue.queue(rule_to({west, function}), {{"id", "e1"}}, {});
    test_support::CapturedLog log;
    queue.drain();
    EXPECT_TRUE(item_of("e1", "t0")->done);
    EXPECT_TRUE(item_of("e1", "t1")->done);
    ASSERT_EQ(link->held.size(), 1u);
    EXPECT_EQ(functions->count(), 1u);
    functions->failing = true;
    link->held[0]();
    EXPECT_EQ(functions->calls.back().region, "us-west-2");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "warning Held EventBridge target failed code=ResourceNotFoundException"});
    link->held.clear();  // the held send holds what holds the link
}

TEST_F(DeliveryPasses, EachSendRunsInTheContextOfItsItem) {
    class Contexts final : public invocation::FunctionInvocation {
      public:
        invocation::FunctionOutcome invoke(std::string_view, std::string_view,
                                           const json&) const override {
            return invocation::Returned{json::object()};
        }
        void invoke_async(std::string_view, std::string_view, const json&) const override {
            std::lock_guard lock(mutex);
            seen.push_back(context::context());
        }
        mutable std::mutex mutex;
        mutable std::vector<models::observability::RequestContext> seen;
    };
    auto contexts = std::make_shared<Contexts>();
    Delivery observed(contexts, nullptr, clock, "000000000000/event-deliveries");
    observed.queue(rule_to({function}),
                   {{"id", "e1"}, {"region", "us-east-1"}, {"detail", {{"requestId", 7}}}},
                   {"origin"});
    observed.queue(rule_to({function}),
                   {{"id", "e2"}, {"region", 5}, {"detail", {{"requestId", "r-2"}}}}, {});
    observed.drain();
    ASSERT_EQ(contexts->seen.size(), 2u);
    std::sort(contexts->seen.begin(), contexts->seen.end(),
              [](const auto& a, const auto& b) { return a.request_id < b.request_id; });
    EXPECT_EQ(contexts->seen[0],
              (models::observability::RequestContext{"", {"origin", rule_arn}, "us-east-1"}));
    EXPECT_EQ(contexts->seen[1], (models::observability::RequestContext{"r-2", {rule_arn}, ""}));
}

TEST_F(DeliveryPasses, TargetsWithoutTheirAdapterFailAndAreRetried) {
    const struct {
        std::string arn;
    } cases[] = {{"arn:aws:sqs:us-east-1:000000000000:q"},
                 {"arn:aws:sns:us-east-1:000000000000:t"},
                 {"arn:aws:logs:us-east-1:000000000000:log-group:/g"},
                 {"arn:aws:states:us-east-1:000000000000:stateMachine:m"},
                 {"arn:aws:kinesis:us-east-1:000000000000:stream/s"}};
    for (const auto& c : cases) {
        queue.queue(rule_to({c.arn}), {{"id", c.arn}}, {});
        queue.drain();
        const auto item = item_of(c.arn);
        EXPECT_EQ(item->attempts, 1u) << c.arn;
        EXPECT_EQ(item->last_error, "TargetDeliveryFailed") << c.arn;
    }
    EXPECT_EQ(queue.status()["pending"], 5);
}

TEST_F(DeliveryPasses, TwoDrainsAtOnceMakeTheRunningPassRunAgain) {
    functions->hold = true;
    queue.queue(rule_to({function}), {{"id", "first"}}, {});
    std::thread running([&] { queue.drain(); });
    while (functions->count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    queue.queue(rule_to({function}), {{"id", "second"}}, {});
    // Returns at once: a pass is under way.
    queue.drain();
    EXPECT_FALSE(item_of("second")->done);
    functions->release();
    running.join();
    EXPECT_TRUE(item_of("first")->done);
    EXPECT_TRUE(item_of("second")->done);
}

TEST_F(DeliveryPasses, ItemsForOneQueueGoInBatchesOfOneContextAndEachKeepsItsOutcome) {
    auto sqs = std::make_shared<routes::sqs::LocalQueues>(std::make_shared<sqs::Sqs>(
        "000000000000", clock, std::make_shared<ids::SequentialIds>(), "http://127.0.0.1:4566"));
    sqs->execute("us-east-1", "CreateQueue", {{"QueueName", "q"}});
    queue.with_messaging(nullptr, sqs);
    const std::string arn = "arn:aws:sqs:us-east-1:000000000000:q";
    auto rule = rule_to({arn});
    rule.targets[0].input_path = "$.detail.n";
    // 23 events that select a number, 2 that select nothing, 3 from another lineage.
    for (int i = 0; i < 28; ++i) {
        json event = {{"id", "e" + std::to_string(i)}, {"detail", json::object()}};
        if (i % 12 != 5) event["detail"]["n"] = i;
        queue.queue(rule, event,
                    i >= 25 ? std::vector<std::string>{"origin"} : std::vector<std::string>{});
    }
    queue.drain();
    EXPECT_EQ(queue.status()["pending"], 2);
    for (const int failing : {5, 17}) {
        EXPECT_EQ(item_of("e" + std::to_string(failing))->last_error, "TargetDeliveryFailed");
    }
    std::vector<int> bodies;
    for (;;) {
        const auto got = sqs->execute(
            "us-east-1", "ReceiveMessage",
            {{"QueueUrl", arn}, {"MaxNumberOfMessages", 10}, {"VisibilityTimeout", 60}});
        if (!got.contains("Messages") || got["Messages"].empty()) break;
        for (const auto& message : got["Messages"]) {
            bodies.push_back(std::stoi(message["Body"].get<std::string>()));
        }
    }
    std::sort(bodies.begin(), bodies.end());
    std::vector<int> expected;
    for (int i = 0; i < 28; ++i) {
        if (i % 12 != 5) expected.push_back(i);
    }
    EXPECT_EQ(bodies, expected);

    // A FIFO queue gets the target's message group; a string payload keeps its quotes.
    sqs->execute("us-east-1", "CreateQueue",
                 {{"QueueName", "f.fifo"},
                  {"Attributes", {{"FifoQueue", "true"}, {"ContentBasedDeduplication", "true"}}}});
    auto fifo = rule_to({"arn:aws:sqs:us-east-1:000000000000:f.fifo"});
    fifo.targets[0].sqs_message_group_id = "g1";
    fifo.targets[0].input_path = "$.detail.s";
    queue.queue(fifo, {{"id", "f1"}, {"detail", {{"s", "text"}}}}, {});
    queue.drain();
    const auto got = sqs->execute("us-east-1", "ReceiveMessage",
                                  {{"QueueUrl", "arn:aws:sqs:us-east-1:000000000000:f.fifo"},
                                   {"AttributeNames", {"MessageGroupId"}}});
    ASSERT_EQ(got["Messages"].size(), 1u);
    EXPECT_EQ(got["Messages"][0]["Body"], "\"text\"");
    EXPECT_EQ(got["Messages"][0]["Attributes"]["MessageGroupId"], "g1");
}

TEST_F(DeliveryPasses, ATimerEventRefusedAsALoopIsLoggedAndSendsNothing) {
    test_support::CapturedLog log;
    {
        context::ContextScope scope({"", {rule_arn}, ""});
        queue.deliver(rule_to({function}), {{"id", "looped"}});
    }
    EXPECT_EQ(functions->count(), 0u);
    EXPECT_EQ(queue.status()["loopFailures"], 1);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning EventBridge admission failed code=AutomationLoop"});
}

}  // namespace
}  // namespace quoravin::services::events::delivery::pass_tests
