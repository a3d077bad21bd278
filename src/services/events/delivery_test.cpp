/*
 * Checks the delivery queue from a target's kind and payload through to its stored state, limits
 * and restarts. The fixture's tests open a queue over logged storage, queue events for a rule,
 * finish some items by work id, then read single items or the status counts. Time is moved by hand
 * through the fixture's clock, which lets pruning be tested to the millisecond. A restart is
 * played by destroying the queue and then opening another on the same store.
 */
#include "services/events/delivery.hpp"

#include <gtest/gtest.h>

#include <future>

#include "test_support/failing_log_files.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::events::delivery {
namespace {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

constexpr std::int64_t day_ms = 86'400'000;
const std::string rule_arn = "arn:aws:events:us-east-1:000000000000:rule/r1";

models::events::Rule rule_with(std::vector<std::string> target_ids,
                               const std::string& arn = rule_arn) {
    models::events::Rule rule;
    rule.name = "r1";
    rule.arn = arn;
    rule.bus = "default";
    rule.region = models::region::Region("us-east-1");
    for (const auto& id : target_ids) {
        rule.targets.push_back(
            {id, "arn:aws:sqs:us-east-1:000000000000:q", std::nullopt, std::nullopt, std::nullopt});
    }
    return rule;
}

// Each unit of pad lengthens the dumped event by exactly one byte, since 'x' needs no escape in
// JSON; the byte-limit test counts on this.
json event_of(const std::string& id, std::size_t pad = 0) {
    return {{"id", id}, {"detail", {{"pad", std::string(pad, 'x')}}}};
}

class DeliveryQueues : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    std::shared_ptr<clients::catalog::ChangeLog> log;

    // Asks for the change log under the same names each time, so a reopened queue starts from what
    // the last one recorded. Callers reset the old queue first: in `queue = open()` the right side
    // runs before the assignment destroys the old object, and both would be live at once.
    std::unique_ptr<Delivery> open(std::size_t limit = byte_limit) {
        log = change_log("event-deliveries", "000000000000/event-deliveries");
        auto queue = std::make_unique<Delivery>(nullptr, nullptr, clock,
                                                "000000000000/event-deliveries", limit);
        queue->start(store, log);
        return queue;
    }

    void advance(std::int64_t ms) { clock->advance(std::chrono::milliseconds(ms)); }

    // Built from an unpadded event, yet it also finds padded ones: the work id follows the event's
    // id, the rule's ARN and the target's id, not the detail.
    static std::string id_of(const std::string& event, const std::string& target = "t1") {
        return Delivery::work_id(event_of(event), rule_arn, target);
    }
};

TEST(TargetKinds, ComeFromTheArnAlone) {
    const struct {
        std::string arn;
        std::optional<TargetKind> kind;
    } cases[] = {
        {"arn:aws:lambda:us-east-1:000000000000:function:f", TargetKind{TargetKind::Lambda}},
        {"arn:aws:lambda:us-east-1:000000000000:function:f:live", TargetKind{TargetKind::Lambda}},
        {"arn:aws:states:us-east-1:000000000000:stateMachine:m",
         TargetKind{TargetKind::StateMachine}},
        {"arn:aws:sqs:us-east-1:000000000000:q", TargetKind{TargetKind::Sqs}},
        {"arn:aws:sns:eu-west-1:000000000000:t.fifo", TargetKind{TargetKind::Sns}},
        {"arn:aws:logs:us-east-1:000000000000:log-group:/app:*", TargetKind{TargetKind::Logs}},
        {"arn:aws:sqs:us-east-1:00000000000:q", std::nullopt},       // 11-digit account
        {"arn:aws-cn:sqs:cn-north-1:000000000000:q", std::nullopt},  // another partition
        {"arn:aws:sqs::000000000000:q", std::nullopt},               // no region
        {"arn:aws:sqs:us-east-1:000000000000:q:extra", std::nullopt},
        {"arn:aws:kinesis:us-east-1:000000000000:stream/s", std::nullopt},
        {"arn:aws:lambda:us-east-1:000000000000:layer:l", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TargetKind::of(c.arn), c.kind) << c.arn;
}

TEST(Payloads, InputThenTheEventThenWhatInputPathSelects) {
    const json event = {{"detail", {{"n", 5}, {"list", {1, 2}}}}, {"id", "e"}};
    const auto target = [](std::optional<std::string> input, std::optional<std::string> path) {
        return Target{"t", "arn:aws:sqs:us-east-1:000000000000:q", std::move(input),
                      std::move(path), std::nullopt};
    };
    // Both members are set here and the input wins: `$.detail` would have given the object with n
    // and list, but the result is the parsed input.
    EXPECT_EQ(payload(target(R"( {"fixed": true} )", "$.detail"), event), json({{"fixed", true}}));
    EXPECT_EQ(payload(target(std::nullopt, std::nullopt), event), event);
    EXPECT_EQ(payload(target(std::nullopt, "$.detail.n"), event), json(5));
    EXPECT_EQ(payload(target(std::nullopt, "$.detail.list[1]"), event), json(2));
    const struct {
        std::optional<std::string> input, path;
        std::string message;
    } failures[] = {
        {std::nullopt, "$.detail.missing", "InputPath $.detail.missing matched nothing"},
        {std::nullopt, "$.detail.list[2]", "InputPath $.detail.list[2] matched nothing"},
        {std::nullopt, "$.id.deeper", "InputPath $.id.deeper matched nothing"},
    };
    for (const auto& c : failures) {
        EXPECT_EQ(refusal_of([&] { payload(target(c.input, c.path), event); }),
                  (Refusal{"InternalFailure", c.message, 500}));
    }
    EXPECT_EQ(refusal_of([&] { payload(target("{", std::nullopt), event); }).status, 500);
}

TEST_F(DeliveryQueues, LineageOfSevenIsStoredAsEightAndLoopsAreRefusedAndCounted) {
    auto queue = open();
    const std::vector<std::string> seven{"a", "b", "c", "d", "e", "f", "g"};
    queue->queue(rule_with({"t1"}), event_of("e1"), seven);
    auto stored = seven;
    stored.push_back(rule_arn);
    EXPECT_EQ(queue->item(id_of("e1"))->lineage, stored);

    // The rule's own ARN is added to the lineage it is given, so the first case would grow from
    // eight entries to nine. The second is only two long but already names the rule.
    const struct {
        std::vector<std::string> lineage;
    } loops[] = {{{"a", "b", "c", "d", "e", "f", "g", "h"}}, {{"x", rule_arn}}};
    for (const auto& c : loops) {
        EXPECT_EQ(refusal_of([&] { queue->queue(rule_with({"t1"}), event_of("e2"), c.lineage); }),
                  (Refusal{"AutomationLoop", "Event routing lineage rejected", 400}));
    }
    // A refusal leaves no item, yet it does change the state: each of the two adds one to
    // loopFailures, and that count is stored as well, as the reopened queue shows.
    EXPECT_EQ(queue->item(id_of("e2")), nullptr);
    EXPECT_EQ(queue->status(), json({{"deadLetters", 0}, {"loopFailures", 2}, {"pending", 1}}));
    queue.reset();
    queue = open();
    EXPECT_EQ(queue->status(), json({{"deadLetters", 0}, {"loopFailures", 2}, {"pending", 1}}));
}

TEST_F(DeliveryQueues, OneItemPerTargetOnceAndTheEventSharedByAll) {
    auto queue = open();
    queue->queue(rule_with({"t1", "t2"}), event_of("e1"), {});
    // The same event, rule and targets give the same two work ids, so the repeat adds nothing: two
    // items are pending, not four.
    queue->queue(rule_with({"t1", "t2"}), event_of("e1"), {});
    const auto first = queue->item(id_of("e1", "t1"));
    const auto second = queue->item(id_of("e1", "t2"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->event, second->event);
    EXPECT_EQ(queue->status()["pending"], 2);
}

// An event queued again (an audit record's delivery retried while the first call was still
// committing) is answered only once the record that queued it is durable: its caller records the
// delivery as done.
TEST_F(DeliveryQueues, AnEventQueuedAgainIsAnsweredOnceTheRecordThatQueuedItIsDurable) {
    auto queue = open();
    files->hold();
    auto first = std::async(std::launch::async,
                            [&] { queue->queue(rule_with({"t1"}), event_of("e1"), {}); });
    // Waiting here fixes the order: without it the second call could get in first and be the one
    // that queues the item.
    files->await_held();
    auto again = std::async(std::launch::async,
                            [&] { queue->queue(rule_with({"t1"}), event_of("e1"), {}); });
    // Must be an expectation, not an ASSERT: an early return would destroy the async futures,
    // whose destructors wait for their calls, before release() let those calls finish.
    EXPECT_EQ(again.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    files->release();
    EXPECT_NO_THROW(first.get());
    EXPECT_NO_THROW(again.get());
    EXPECT_EQ(queue->status()["pending"], 1);
}

// Delivered items go 14 days after they were queued, given-up ones 28 days after, whatever
// else happens; a delivered item keeps no event.
TEST_F(DeliveryQueues, PruningAtExactlyFourteenAndTwentyEightDays) {
    auto queue = open();
    const auto rule = rule_with({"t1"});
    queue->queue(rule, event_of("delivered"), {});
    queue->queue(rule, event_of("dead"), {});
    // Finishing as delivered drops the event and counts one attempt; giving up records the age
    // error although no error text is passed in.
    queue->finish(id_of("delivered"), Outcome::delivered);
    queue->finish(id_of("dead"), Outcome::given_up);
    EXPECT_EQ(queue->item(id_of("delivered"))->event, nullptr);
    EXPECT_EQ(queue->item(id_of("delivered"))->attempts, 1u);
    EXPECT_EQ(queue->item(id_of("dead"))->last_error, "DeliveryAgeExceeded");

    // At 14 days less 1 ms the delivered item is still there, and 1 ms later it goes. An event is
    // queued before each look, since the queue call is what prunes here.
    advance(14 * day_ms - 1);
    queue->queue(rule, event_of("n1"), {});
    EXPECT_NE(queue->item(id_of("delivered")), nullptr);
    advance(1);
    queue->queue(rule, event_of("n2"), {});
    EXPECT_EQ(queue->item(id_of("delivered")), nullptr);
    EXPECT_NE(queue->item(id_of("dead")), nullptr);
    advance(14 * day_ms - 1);
    queue->queue(rule, event_of("n3"), {});
    EXPECT_NE(queue->item(id_of("dead")), nullptr);
    advance(1);
    // A rule without targets adds no item, yet the call still prunes. The three left pending are
    // n1, n2 and n3.
    queue->queue(rule_with({}), event_of("n4"), {});
    EXPECT_EQ(queue->item(id_of("dead")), nullptr);
    EXPECT_EQ(queue->status(), json({{"deadLetters", 0}, {"loopFailures", 0}, {"pending", 3}}));
}

TEST_F(DeliveryQueues, OneProducersPendingItemsHoldAtMostHalfTheQueue) {
    // Half of this limit is 50,000 bytes. Each event carries 20,000 bytes of padding, so two of
    // one producer's items fit and a third would pass 60,000. The whole queue still has room for
    // that third, so the refusal comes from the share alone.
    auto queue = open(100'000);
    const auto rule = rule_with({"t1"});
    const std::string narrow = "arn:aws:iam::000000000000:user/narrow";
    // "ok", or the refusal's status, code and message.
    const auto put = [&](const std::string& event, const std::string& producer) {
        try {
            queue->queue(rule, shared_event(event_of(event, 20'000)), {}, producer);
        } catch (const AwsError& error) {
            return std::to_string(error.status) + " " + error.code + ": " + error.message;
        }
        return std::string("ok");
    };
    const std::string share =
        "400 LimitExceededException: The deliveries of this principal hold their share of the "
        "delivery queue";
    EXPECT_EQ(put("a", narrow), "ok");
    EXPECT_EQ(put("b", narrow), "ok");
    EXPECT_EQ(put("c", narrow), share);
    EXPECT_EQ(queue->item(id_of("c")), nullptr);
    // Another principal's events and the service's own still go in.
    EXPECT_EQ(put("d", "arn:aws:iam::000000000000:user/other"), "ok");
    EXPECT_EQ(put("e", ""), "ok");
    // Counted again at a start; a delivered item is hers no longer.
    queue.reset();
    queue = open(100'000);
    EXPECT_EQ(put("c", narrow), share);
    queue->finish(id_of("a"), Outcome::delivered);
    EXPECT_EQ(put("c", narrow), "ok");
}

// The counted bytes are those of the compact document the checkpoint writes.
TEST(WorkStates, CountTheBytesOfTheirCompactDocument) {
    WorkState state;
    EXPECT_EQ(state.bytes(), DeliveryBook::document(state).dump().size());
    DeliveryBook::Change change(state);
    auto item = std::make_shared<Work>();
    item->id = std::string(64, 'a');
    item->rule = rule_arn;
    item->target = rule_with({"t1"}).targets[0];
    // Text whose length differs from its encoded size: the quote in the id is dumped as two bytes
    // and ü takes two in UTF-8, so a count by characters would come out short.
    const json event = {{"id", "e\"1"}, {"detail", {{"ü", 1.5}}}};
    item->event = std::make_shared<const SharedEvent>(SharedEvent{event, event.dump().size()});
    item->lineage = {rule_arn};
    item->last_error = "TargetDeliveryFailed";
    change.put(item);
    auto second = std::make_shared<Work>(*item);
    second->id = std::string(64, 'b');
    second->event.reset();
    second->done = true;
    change.put(second);
    change.set_loop_failures(12345);
    EXPECT_EQ(state.bytes(), DeliveryBook::document(state).dump().size());
    // Replayed from its record, the state counts the same.
    WorkState replayed;
    DeliveryBook::replay(replayed, json::parse(change.record_text()));
    EXPECT_EQ(replayed.bytes(), state.bytes());
    // Undoes both puts and the counter on the state the change was editing; the byte count must go
    // back with them, or the size would drift from the content.
    change.rollback();
    EXPECT_EQ(state.bytes(), DeliveryBook::document(WorkState{}).dump().size());
}

TEST_F(DeliveryQueues, TheByteLimitIsExactlySixtyFourMebibytes) {
    const auto rule = rule_with({"t1"});
    Delivery sizing(nullptr, nullptr, clock, "000000000000/event-deliveries");
    const auto empty = sizing.bytes();
    sizing.queue(rule, event_of("probe"), {});
    const auto probe = sizing.bytes() - empty;
    // In memory: the limit is the queue's, whatever keeps its records.
    Delivery queue(nullptr, nullptr, clock, "000000000000/event-deliveries");
    // An event as long as leaves the document exactly at the limit ("e2" is 3 bytes shorter
    // than "probe").
    const auto pad = byte_limit - empty - probe + 3;
    // One byte too many is tried first, while the queue is empty and has nothing to evict; the
    // refusal must leave bytes and pending as they were. The same item one byte shorter then lands
    // on the limit itself, which is allowed.
    EXPECT_EQ(refusal_of([&] { queue.queue(rule, event_of("e2", pad + 1), {}); }),
              (Refusal{"InternalFailure", "EventBridge delivery byte limit reached", 500}));
    EXPECT_EQ(queue.bytes(), empty);
    EXPECT_EQ(queue.status()["pending"], 0);
    queue.queue(rule, event_of("e2", pad), {});
    EXPECT_EQ(queue.bytes(), byte_limit);
}

// Past the limit, delivered items go oldest first, then given-up ones oldest first; pending
// items are never evicted, and when they alone pass the limit nothing is queued.
TEST_F(DeliveryQueues, EvictionTakesDeliveredThenDeadOldestFirst) {
    const auto rule = rule_with({"t1"});
    // The pad also picks the outcome: 0 marks an item to be delivered, 1000 one to be given up.
    // With a dead item first, the test shows that outcome outranks age: delivered-old is evicted
    // before the older dead-old.
    const std::pair<const char*, std::size_t> kept[] = {
        {"dead-old", 1000}, {"delivered-old", 0}, {"dead-new", 1000}, {"delivered-new", 0}};
    const auto fill = [&](Delivery& queue) {
        for (const auto& [name, pad] : kept) {
            queue.queue(rule, event_of(name, pad), {});
            queue.finish(id_of(name), pad == 0 ? Outcome::delivered : Outcome::given_up);
            advance(1000);
        }
    };
    Delivery sizing(nullptr, nullptr, clock, "000000000000/event-deliveries");
    fill(sizing);
    // Half of this size is all the room left free once the queue is filled, so the first small
    // item already forces an eviction.
    const auto delivered = work_bytes(*sizing.item(id_of("delivered-old")));
    // Each small new item takes the room of about one delivered item.
    const auto limit = sizing.bytes() + delivered / 2;
    auto queue = open(limit);
    fill(*queue);
    const auto present = [&] {
        std::vector<std::string> out;
        for (const auto& [name, pad] : kept) {
            if (queue->item(id_of(name))) out.push_back(name);
        }
        return out;
    };
    const std::vector<std::vector<std::string>> expected{
        {"dead-old", "dead-new", "delivered-new"},
        {"dead-old", "dead-new"},
        {"dead-new"},
    };
    // Round 0 pushes out delivered-old, round 1 delivered-new, and round 2, with no delivered item
    // left, dead-old.
    for (std::size_t round = 0; round < expected.size(); ++round) {
        queue->queue(rule, event_of("p" + std::to_string(round)), {});
        EXPECT_EQ(present(), expected[round]) << round;
    }
    // The padding alone equals the limit, so no eviction could make this event fit. That dead-new
    // survives shows that nothing is dropped for an event that ends up refused.
    EXPECT_EQ(refusal_of([&] { queue->queue(rule, event_of("big", limit), {}); }),
              (Refusal{"InternalFailure", "EventBridge delivery byte limit reached", 500}));
    EXPECT_EQ(present(), expected.back());
    EXPECT_EQ(queue->item(id_of("big")), nullptr);
    EXPECT_EQ(queue->status(), json({{"deadLetters", 1}, {"loopFailures", 0}, {"pending", 3}}));
}

TEST_F(DeliveryQueues, ItemsAndCountsSurviveARestart) {
    auto queue = open();
    queue->queue(rule_with({"t1", "t2"}), event_of("e1"), {"origin"});
    // A failed item stays pending with 1234 as its `next`, while the given-up one becomes a dead
    // letter: hence one of each after the restart.
    queue->finish(id_of("e1", "t1"), Outcome::failed, 1234);
    queue->finish(id_of("e1", "t2"), Outcome::given_up);
    const auto before = work_json(*queue->item(id_of("e1", "t1")));
    queue.reset();
    queue = open();
    EXPECT_EQ(work_json(*queue->item(id_of("e1", "t1"))), before);
    EXPECT_EQ(queue->item(id_of("e1", "t1"))->next, 1234);
    EXPECT_EQ(queue->status(), json({{"deadLetters", 1}, {"loopFailures", 0}, {"pending", 1}}));
}

}  // namespace
}  // namespace quoravin::services::events::delivery
