/*
 * Exercises the service's time-driven work through its ordinary operations, on a clock the tests
 * move by hand. Reading a depth or a task listing is itself a commit that can sweep a queue or
 * step a task, so the order of ticks and reads matters in these tests. Dead letters are made by
 * real redrives in fill_dead_letters, which gives them a source to return to; messages sent
 * straight to a queue have none. The last test runs the background loop on its own thread.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "models/error.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/pace.hpp"
#include "services/sqs/service_fixture_test.hpp"

namespace quoravin::services::sqs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class Housekeeping : public service_test::ServiceTest {
  protected:
    std::string arn(const std::string& name, const std::string& region = "us-east-1") {
        return Sqs::arn("000000000000", region, name);
    }
    // Adds up visible, leased and delayed messages, so one in flight still counts; the service
    // gives the numbers as text. The call sweeps what has expired in the queue before it counts.
    std::size_t depth(const std::string& url) {
        const auto attributes =
            run("GetQueueAttributes", {{"QueueUrl", url}, {"AttributeNames", {"All"}}})
                ["Attributes"];
        return std::stoull(attributes["ApproximateNumberOfMessages"].get<std::string>()) +
               std::stoull(attributes["ApproximateNumberOfMessagesNotVisible"].get<std::string>()) +
               std::stoull(attributes["ApproximateNumberOfMessagesDelayed"].get<std::string>());
    }
    // A source queue "work" redriving after one receive into "dlq" (or the given names), with
    // `count` messages already redriven.
    void fill_dead_letters(std::size_t count, const std::string& work = "work",
                           const std::string& dlq = "dlq") {
        const auto dead = create(dlq);
        const auto source = create(
            work, {{"RedrivePolicy",
                    json{{"deadLetterTargetArn", arn(dlq)}, {"maxReceiveCount", 1}}.dump()},
                   {"VisibilityTimeout", "1"}});
        for (std::size_t i = 0; i < count; ++i) send(source, "m" + std::to_string(i));
        // The clock stands still here, so the one-second leases hold and each message is received
        // exactly once before the queue looks empty.
        while (!receive(source, {{"MaxNumberOfMessages", 10}}).empty()) {
        }
        clock->advance(1s);
        // With the leases over and the one permitted receive spent, the messages go to the
        // dead-letter queue instead of being returned.
        EXPECT_TRUE(receive(source).empty());
        EXPECT_EQ(depth(dead), count);
    }
    // Listings come latest first, so this is the task started last. Asking for it also takes one
    // step of the running tasks.
    json task(const std::string& source) {
        return run("ListMessageMoveTasks", {{"SourceArn", source}})["Results"][0];
    }
};

// Pins both limits to the millisecond: a retention of 60 seconds on a standard queue, and the
// five-minute life of a deduplication record on a FIFO queue.
TEST_F(Housekeeping, RetentionAndRecordsExpireAtTheirInstant) {
    const auto url = create("short", {{"MessageRetentionPeriod", "60"}});
    const auto fifo = create("short.fifo", {{"FifoQueue", "true"}});
    send(url, "visible");
    send(url, "in flight");
    send(fifo, "first", {{"MessageGroupId", "g"}, {"MessageDeduplicationId", "d"}});
    // A lease far longer than the retention does not save a message from the sweep.
    ASSERT_EQ(receive(url, {{"MaxNumberOfMessages", 1}, {"VisibilityTimeout", 600}}).size(), 1u);
    const auto fifo_depth = [&] { return depth(fifo); };
    // The steps add up to 59999, 60000, 299999 and 300000 ms after the sends. The duplicates sent
    // on the way do not renew the record, or the last step would still show one message.
    const struct {
        std::chrono::milliseconds step;
        std::size_t standard;
        std::size_t fifo;  // after sending a duplicate
    } steps[] = {
        {59999ms, 2, 1},
        {1ms, 0, 1},
        {239999ms, 0, 1},  // T + 299,999: the duplicate is still suppressed
        {1ms, 0, 2},       // T + 300,000: the record is gone, the duplicate is a new message
    };
    for (const auto& step : steps) {
        clock->advance(step.step);
        EXPECT_EQ(depth(url), step.standard) << step.step.count();
        send(fifo, "again", {{"MessageGroupId", "g"}, {"MessageDeduplicationId", "d"}});
        EXPECT_EQ(fifo_depth(), step.fifo) << step.step.count();
    }
}

TEST_F(Housekeeping, TheBackgroundTickSweepsAnIdleQueueAndATickWithNothingDueChangesNothing) {
    const auto url = create("idle", {{"MessageRetentionPeriod", "60"}});
    send(url, "old");
    EXPECT_FALSE(service->has_due_work());
    // A generation that stays the same over tick() shows that the tick announced no change to the
    // queue.
    const auto seen = service->notifier().generation("us-east-1:idle");
    service->tick();
    EXPECT_EQ(service->notifier().generation("us-east-1:idle"), seen);
    clock->advance(60s);
    EXPECT_TRUE(service->has_due_work());
    service->tick();
    // Checked before the depth, whose own commit would sweep the queue and hide a tick that did
    // nothing.
    EXPECT_GT(service->notifier().generation("us-east-1:idle"), seen);
    EXPECT_FALSE(service->has_due_work());
    EXPECT_EQ(depth(url), 0u);
}

// At one message a second, 12 messages outlast the ten seconds of the test, so the task is still
// running when it is cancelled.
TEST_F(Housekeeping, AMoveTaskKeepsItsRate) {
    fill_dead_letters(12);
    const auto handle = run("StartMessageMoveTask",
                            {{"SourceArn", arn("dlq")}, {"MaxNumberOfMessagesPerSecond", 1}})
                            ["TaskHandle"];
    EXPECT_TRUE(service->has_running_tasks());
    // The instants fall on both sides of a whole second: 1 * 999 / 1000 rounds down to 0 and 1000
    // ms give 1. At 10000 ms a single step makes up for the nine seconds since the last one.
    const struct {
        std::chrono::milliseconds at;  // since the start
        std::uint64_t moved;
    } steps[] = {{999ms, 0}, {1000ms, 1}, {10000ms, 10}};
    auto elapsed = 0ms;
    for (const auto& step : steps) {
        clock->advance(step.at - elapsed);
        elapsed = step.at;
        service->tick();
        const auto listed = task(arn("dlq"));
        EXPECT_EQ(listed["ApproximateNumberOfMessagesMoved"], step.moved) << step.at.count();
        // The total stays at the count found when the task started.
        EXPECT_EQ(listed["ApproximateNumberOfMessagesToMove"], 12);
        EXPECT_EQ(listed["TaskHandle"], handle);
        EXPECT_EQ(listed["Status"], "RUNNING");
    }
    EXPECT_EQ(depth(create("work")), 10u);
    const auto moved = receive(create("work"), {{"AttributeNames", {"All"}}});
    ASSERT_EQ(moved.size(), 1u);
    // The receives before the move no longer count: this is the first of a new message.
    EXPECT_EQ(moved[0]["Attributes"]["ApproximateReceiveCount"], "1");
    EXPECT_EQ(moved[0]["Body"], "m0");
    EXPECT_FALSE(moved[0]["MessageId"].get<std::string>().empty());
    EXPECT_EQ(run("CancelMessageMoveTask", {{"TaskHandle", handle}}),
              (json{{"ApproximateNumberOfMessagesMoved", 10}}));
    EXPECT_FALSE(service->has_running_tasks());
    EXPECT_EQ(fails("CancelMessageMoveTask", {{"TaskHandle", handle}}),
              "UnsupportedOperation: Only a running move task can be cancelled");
    EXPECT_FALSE(task(arn("dlq")).contains("TaskHandle"));
    EXPECT_EQ(task(arn("dlq"))["Status"], "CANCELLED");
}

TEST_F(Housekeeping, AStepMovesAtMostFiveHundred) {
    fill_dead_letters(2000);
    run("StartMessageMoveTask", {{"SourceArn", arn("dlq")}});
    // Even one message a second would allow 3600 in an hour, more than the 2000 waiting, so only
    // the cap on a step limits each move.
    clock->advance(1h);
    // Every commit takes one step, the listing's own too.
    for (const std::uint64_t moved : {500u, 1000u, 1500u, 2000u}) {
        EXPECT_EQ(task(arn("dlq"))["ApproximateNumberOfMessagesMoved"], moved);
    }
    EXPECT_EQ(task(arn("dlq"))["Status"], "COMPLETED");
    EXPECT_EQ(depth(create("work")), 2000u);
    EXPECT_EQ(depth(create("dlq")), 0u);
}

TEST_F(Housekeeping, AnInFlightHeadBlocksADeletedOneIsSkipped) {
    fill_dead_letters(3);
    const auto dlq = create("dlq");
    // The head goes in flight; the second is deleted.
    const auto taken = receive(dlq, {{"MaxNumberOfMessages", 2}, {"VisibilityTimeout", 30}});
    ASSERT_EQ(taken.size(), 2u);
    run("StartMessageMoveTask", {{"SourceArn", arn("dlq")}});
    // Deleted after the start, so its id is in the task's list and has to be passed over.
    run("DeleteMessage", {{"QueueUrl", dlq}, {"ReceiptHandle", taken[1]["ReceiptHandle"]}});
    clock->advance(10s);
    // The head is leased for another 20 s, and the third message, though visible, waits behind it.
    service->tick();
    EXPECT_EQ(task(arn("dlq"))["ApproximateNumberOfMessagesMoved"], 0);
    EXPECT_EQ(depth(create("work")), 0u);
    // At 30 s the lease ends: the first and third messages move and the second's id is dropped,
    // which leaves a completed task with 2 moved out of a total of 3.
    clock->advance(20s);
    service->tick();
    const auto listed = task(arn("dlq"));
    EXPECT_EQ(listed["ApproximateNumberOfMessagesMoved"], 2);
    EXPECT_EQ(listed["ApproximateNumberOfMessagesToMove"], 3);
    EXPECT_EQ(listed["Status"], "COMPLETED");
    EXPECT_EQ(depth(create("work")), 2u);
}

TEST_F(Housekeeping, FinishedTasksArePrunedToTenPerSource) {
    create("dlq");
    create("work", {{"RedrivePolicy",
                     json{{"deadLetterTargetArn", arn("dlq")}, {"maxReceiveCount", 1}}.dump()}});
    for (int i = 0; i < 12; ++i) {
        run("StartMessageMoveTask", {{"SourceArn", arn("dlq")}});  // empty: completed at once
        // Starts one millisecond apart give the tasks a clear order, from t0 to t0 + 11.
        clock->advance(1ms);
    }
    // Delayed for 900 s, this message keeps the next task running. Sent straight to the queue, it
    // has no source to return to, so that task needs a destination.
    send(create("dlq"), "held", {{"DelaySeconds", 900}});
    run("StartMessageMoveTask", {{"SourceArn", arn("dlq")}, {"DestinationArn", arn("work")}});
    const auto listed =
        run("ListMessageMoveTasks", {{"SourceArn", arn("dlq")}, {"MaxResults", 10}})["Results"];
    // These are the running task from t0 + 12 and the finished ones from t0 + 11 down to t0 + 3.
    // The one from t0 + 2 is kept but falls past the ten listed.
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed[0]["Status"], "RUNNING");
    std::set<std::int64_t> starts;
    for (const auto& entry : listed) starts.insert(entry["StartedTimestamp"].get<std::int64_t>());
    EXPECT_EQ(service->has_running_tasks(), true);
    // The running task and the nine latest finished are listed; the earliest two are gone.
    const auto t0 = std::int64_t{1'700'000'000'000};
    for (int gone : {0, 1}) EXPECT_FALSE(starts.contains(t0 + gone));
}

TEST_F(Housekeeping, MovesIntoAFifoQueueTakeItsSequenceAndANewDeduplicationId) {
    const auto dead = create("dead.fifo", {{"FifoQueue", "true"}});
    const auto other = create("other.fifo", {{"FifoQueue", "true"}});
    create("work.fifo",
           {{"FifoQueue", "true"},
            {"RedrivePolicy",
             json{{"deadLetterTargetArn", arn("dead.fifo")}, {"maxReceiveCount", 1}}.dump()}});
    send(dead, "b",
         {{"MessageGroupId", "g1"}, {"MessageDeduplicationId", "x"}});
    send(other, "before", {{"MessageGroupId", "g0"}, {"MessageDeduplicationId", "y"}});
    // The destination is given here as a URL, which is accepted in place of an ARN.
    run("StartMessageMoveTask", {{"SourceArn", arn("dead.fifo")}, {"DestinationArn", other}});
    clock->advance(1s);
    service->tick();
    const auto got = receive(other, {{"MaxNumberOfMessages", 10},
                                     {"MessageSystemAttributeNames", {"All"}}});
    ASSERT_EQ(got.size(), 2u);
    // The two messages are in different groups, so one receive returns both, the moved one last.
    const auto& moved = got[1];
    EXPECT_EQ(moved["Body"], "b");
    EXPECT_EQ(moved["Attributes"]["MessageGroupId"], "g1");
    EXPECT_EQ(moved["Attributes"]["MessageDeduplicationId"], moved["MessageId"]);
    EXPECT_EQ(moved["Attributes"]["ApproximateReceiveCount"], "1");
    EXPECT_GT(std::stoull(moved["Attributes"]["SequenceNumber"].get<std::string>()),
              std::stoull(got[0]["Attributes"]["SequenceNumber"].get<std::string>()));
}

TEST_F(Housekeeping, BadMoveTaskInputIsRefusedAndStoresNothing) {
    fill_dead_letters(1);
    create("plain");
    create("fifo.fifo", {{"FifoQueue", "true"}});
    create("deadfifo.fifo", {{"FifoQueue", "true"}});
    create("src.fifo",
           {{"FifoQueue", "true"},
            {"RedrivePolicy",
             json{{"deadLetterTargetArn", arn("deadfifo.fifo")}, {"maxReceiveCount", 1}}
                 .dump()}});
    create("orphans");
    create("orphan-source",
           {{"RedrivePolicy",
             json{{"deadLetterTargetArn", arn("orphans")}, {"maxReceiveCount", 1}}.dump()}});
    // Sent directly, this message has no source, so a task without a destination cannot tell where
    // to return it.
    send(create("orphans"), "no source");
    // As a destination, this URL must be recognised as the same queue that the source ARN names.
    const auto dlq_url = create("dlq");
    const struct {
        std::string_view operation;
        json input;
        std::string error;
    } cases[] = {
        {"StartMessageMoveTask", {{"SourceArn", arn("plain")}},
         "InvalidParameterValue: SourceArn must be a configured SQS dead-letter queue"},
        {"StartMessageMoveTask", {{"SourceArn", arn("nothing")}},
         "QueueDoesNotExist: The specified queue does not exist"},
        {"StartMessageMoveTask", json::object(),
         "MissingParameter: The request must contain the parameter SourceArn"},
        {"StartMessageMoveTask",
         {{"SourceArn", arn("deadfifo.fifo")}, {"DestinationArn", arn("plain")}},
         "InvalidParameterValue: Destination must be different and have the same queue type"},
        {"StartMessageMoveTask", {{"SourceArn", arn("dlq")}, {"DestinationArn", dlq_url}},
         "InvalidParameterValue: Destination must be different and have the same queue type"},
        {"StartMessageMoveTask", {{"SourceArn", arn("dlq")}, {"MaxNumberOfMessagesPerSecond", 0}},
         "InvalidParameterValue: Invalid value for parameter MaxNumberOfMessagesPerSecond: "
         "Expected 1..500"},
        {"StartMessageMoveTask",
         {{"SourceArn", arn("dlq")}, {"MaxNumberOfMessagesPerSecond", 501}},
         "InvalidParameterValue: Invalid value for parameter MaxNumberOfMessagesPerSecond: "
         "Expected 1..500"},
        {"StartMessageMoveTask", {{"SourceArn", arn("orphans")}},
         "InvalidParameterValue: Messages without a live original source need an explicit "
         "DestinationArn"},
        {"ListMessageMoveTasks", {{"SourceArn", arn("dlq")}, {"MaxResults", 11}},
         "InvalidParameterValue: Invalid value for parameter MaxResults: Expected 1..10"},
        {"CancelMessageMoveTask", {{"TaskHandle", "unknown"}},
         "ResourceNotFoundException: Move task does not exist"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(fails(test.operation, test.input), test.error) << test.input.dump();
    }
    EXPECT_EQ(run("ListMessageMoveTasks", {{"SourceArn", arn("dlq")}}),
              (json{{"Results", json::array()}}));
    EXPECT_FALSE(service->has_running_tasks());
    // The source queue deleted: without a destination the start is refused, with one it runs.
    create("keeper", {{"RedrivePolicy",
                       json{{"deadLetterTargetArn", arn("dlq")}, {"maxReceiveCount", 5}}.dump()}});
    // With "work" gone, the policy of "keeper" still makes "dlq" a dead-letter queue, so the
    // refusal below comes from the message's lost source and not from the earlier check.
    run("DeleteQueue", {{"QueueUrl", create("work")}});
    EXPECT_EQ(fails("StartMessageMoveTask", {{"SourceArn", arn("dlq")}}),
              "InvalidParameterValue: Messages without a live original source need an explicit "
              "DestinationArn");
    // The URL and the ARN name one task; a task of another region is not found.
    const auto handle = run("StartMessageMoveTask", {{"SourceArn", dlq_url},
                                                     {"DestinationArn", arn("plain")},
                                                     {"MaxNumberOfMessagesPerSecond", 1}})
                            ["TaskHandle"];
    EXPECT_EQ(task(arn("dlq"))["SourceArn"], arn("dlq"));
    EXPECT_EQ(fails("StartMessageMoveTask", {{"SourceArn", arn("dlq")}, {"DestinationArn", arn("plain")}}),
              "UnsupportedOperation: A move task is already running for this source");
    EXPECT_EQ(fails("CancelMessageMoveTask", {{"TaskHandle", handle}}, "eu-west-1"),
              "ResourceNotFoundException: Move task does not exist");
    // The clock has not moved since the start, so the allowance is still 0.
    EXPECT_EQ(run("CancelMessageMoveTask", {{"TaskHandle", handle}}),
              (json{{"ApproximateNumberOfMessagesMoved", 0}}));
}

TEST_F(Housekeeping, TasksFailWhenTheirQueuesGo) {
    fill_dead_letters(2);
    // Keeps "dlq" a dead-letter queue after "work" is deleted, which the second start below needs.
    create("keeper", {{"RedrivePolicy",
                       json{{"deadLetterTargetArn", arn("dlq")}, {"maxReceiveCount", 5}}.dump()}});
    run("StartMessageMoveTask", {{"SourceArn", arn("dlq")}});
    // Deleted after the start, which still saw a live source for both messages, so it is the step
    // that fails.
    run("DeleteQueue", {{"QueueUrl", create("work")}});
    clock->advance(1s);
    service->tick();
    EXPECT_EQ(task(arn("dlq"))["FailureReason"], "Destination queue was deleted");
    EXPECT_EQ(task(arn("dlq"))["Status"], "FAILED");
    EXPECT_EQ(depth(create("dlq")), 2u);
    create("elsewhere");
    const auto handle = run("StartMessageMoveTask", {{"SourceArn", arn("dlq")},
                                                     {"DestinationArn", arn("elsewhere")},
                                                     {"MaxNumberOfMessagesPerSecond", 1}})
                            ["TaskHandle"];
    run("DeleteQueue", {{"QueueUrl", create("dlq")}});
    clock->advance(1s);
    service->tick();
    EXPECT_FALSE(service->has_running_tasks());
    // SQS holds back the name of a deleted queue for 60 s.
    clock->advance(60s);
    const auto listed = task(create("dlq"));  // the name again: its ARN finds the old tasks
    EXPECT_EQ(listed["Status"], "FAILED");
    EXPECT_EQ(listed["FailureReason"], "Source queue was deleted");
    EXPECT_EQ(listed["DestinationArn"], arn("elsewhere"));
    EXPECT_EQ(fails("CancelMessageMoveTask", {{"TaskHandle", handle}}),
              "UnsupportedOperation: Only a running move task can be cancelled");
}

TEST_F(Housekeeping, TheLoopTicksEveryHundredMillisecondsAndEndsOnceTheServiceIsReleased) {
    auto pace = std::make_shared<loops::ManualPace>(clock);
    fill_dead_letters(3);
    // At 10 a second, each round of 100 ms allows one more message, so three rounds move all
    // three.
    run("StartMessageMoveTask", {{"SourceArn", arn("dlq")}, {"MaxNumberOfMessagesPerSecond", 10}});
    // The loop gets a weak reference so that it does not keep the service alive.
    std::weak_ptr<Sqs> weak = service;
    std::thread loop([pace, weak] {
        loops::DelayLoop<Sqs>(pace, Sqs::background_period, weak, [](Sqs& alive) {
            alive.background_round();
        }).run();
    });
    for (int i = 0; i < 3; ++i) {
        // Waits until the loop is back at its pause before time moves on, so that the previous
        // round is over and the loop is there to be woken.
        pace->await_waiting();
        pace->advance(100ms);
    }
    pace->await_waiting();
    EXPECT_EQ(task(arn("dlq"))["ApproximateNumberOfMessagesMoved"], 3);
    EXPECT_EQ(task(arn("dlq"))["Status"], "COMPLETED");
    // The loop is pausing and holds only its weak reference, so dropping the fixture's pointer
    // ends the service at once.
    service.reset();
    EXPECT_TRUE(weak.expired());
    // One more wake-up lets the loop find the service gone; without it join() would keep waiting.
    pace->advance(100ms);
    loop.join();  // ended at the wake-up that found the service gone
}

}  // namespace
}  // namespace quoravin::services::sqs
