/*
 * Tests the shard loop in two ways: most tests call step by hand and check Pace, Progress and
 * checkpoint after it, while the last ones let discover start real loop threads and wait for their
 * invocations. The fixture joins a scripted stream, stored objects, a catalog and a conveyor
 * around one test clock and one pace. Unless a batching window delays it, the first step on new
 * records cuts a round and the next one delivers it, which is why many tests step in pairs. The
 * mapping has to be stored before the first step, or the step just ends.
 */
#include "services/lambda/mappings/poller.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "services/background/background.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/mappings/conveyor.hpp"
#include "services/lambda/mappings/failures.hpp"
#include "services/lambda/mappings/loop_threads.hpp"
#include "services/lambda/mappings/roles.hpp"
#include "test_support/mapping_doubles.hpp"
#include "test_support/stream_doubles.hpp"
#include "test_support/turnstile.hpp"

namespace quoravin::services::lambda::mappings::poller {
namespace {

using namespace std::chrono_literals;
using invocation::FunctionError;
using invocation::Returned;
using invocation::ShardPosition;
using models::lambda_mapping::MappingSettings;
using models::lambda_mapping::StartingPosition;
using nlohmann::json;

const std::string arn = "arn:aws:dynamodb:us-east-1:000000000000:table/t/stream/s";

// The members are initialised in the order they are declared, and the conveyor is built from those
// above it, so it has to stay last. The clock, pace, invoker and functions come from the base
// class, which is constructed earlier still.
class Steps : public ::testing::Test, protected test_support::MappingWorld {
  protected:
    std::shared_ptr<test_support::ScriptedStream> stream =
        std::make_shared<test_support::ScriptedStream>(arn);
    std::shared_ptr<test_support::MemoryObjects> objects =
        std::make_shared<test_support::MemoryObjects>();
    std::shared_ptr<catalog::MappingCatalog> catalog = std::make_shared<catalog::MappingCatalog>();
    std::shared_ptr<LoopThreads> loops = std::make_shared<LoopThreads>();
    // The 250 ms is the idle delay that the tests expect back as Pace::wait(250ms). The closing
    // null leaves the roles out, so reads and writes to the destination go unchecked unless a test
    // sets them.
    std::shared_ptr<conveyor::Conveyor> conveyor =
        std::make_shared<conveyor::Conveyor>(conveyor::ConveyorParts{
            std::make_shared<failures::FailureDestination>(
                objects, std::make_shared<ids::SequentialIds>(), clock),
            stream, invoker, clock, pace, std::make_shared<background::RuntimeBackground>(),
            catalog, loops, 250ms, nullptr});

    void SetUp() override {
        stream->add_shard("s");
        objects->create("dlq");
    }
    void TearDown() override {
        // The pace stops first so that a loop waiting in it can return, then the conveyor so that
        // the others see it stopping. Waiting for the threads before that could use up the whole
        // 10 s.
        pace->stop();
        conveyor->stop();
        loops->stop(10s);
    }

    // An enabled mapping on the stream, as stored at generation 0.
    EventSourceMapping mapping(const std::function<void(MappingSettings&)>& set = {},
                               StartingPosition position = StartingPosition::TrimHorizon) {
        EventSourceMapping out;
        out.uuid = "u";
        out.region = "us-east-1";
        out.event_source_arn = arn;
        out.function_arn = "arn:aws:lambda:us-east-1:000000000000:function:f";
        out.starting_position = position;
        out.settings = models::lambda_mapping::stream_defaults();
        out.settings.destination = "arn:aws:s3:::dlq";
        // Runs after the defaults and before the insert, so a test changes single settings and the
        // catalog stores the result.
        if (set) set(out.settings);
        catalog->insert(out);
        return *catalog->settle(out.uuid, 0);
    }
    ShardPoll poll(const std::string& shard = "s") {
        // ShardPoll can be neither copied nor moved. Returning the temporary directly builds it in
        // the caller's variable; going through a named local would not compile.
        return ShardPoll(catalog::ShardTask{"u", shard, 0}, conveyor);
    }
    // Records carry the time of the test clock, so a test makes them old, or puts them in a later
    // part of a window, by advancing that clock.
    std::string append(const std::string& key = "a") { return stream->append("s", key, clock->now()); }
    // The keys of each invocation's records.
    std::vector<std::vector<std::string>> invoked() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& event : invoker->events()) {
            // Added before the records are looked at, so an invocation without records shows up as
            // an empty list instead of vanishing.
            out.emplace_back();
            for (const auto& record : event["Records"]) {
                out.back().push_back(record["dynamodb"]["Keys"]["pk"]["S"]);
            }
        }
        return out;
    }
    std::string note() const { return catalog->get("u").last_processing_result; }
};

TEST_F(Steps, ABatchingWindowWaitsOnceUnlessTheShardHasEnded) {
    mapping([](auto& s) {
        s.batch_size = 100;
        s.maximum_batching_window = 5;
    });
    for (int i = 0; i < 10; ++i) append();
    auto shard = poll();
    auto [progress, pace] = shard.step({});
    // The 5 s are only returned, not slept: run would do the waiting. The next step therefore
    // follows at once, and `waited` lets the 10 records through although the batch size is 100.
    EXPECT_EQ(pace, Pace::wait(5s));
    EXPECT_FALSE(progress.round);
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(pace, Pace::now());
    ASSERT_TRUE(progress.round);
    EXPECT_EQ(progress.round->lanes.at(0).pending.front().size(), 10u);
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(invoked().size(), 1u);
    EXPECT_EQ(note(), "OK");

    // An ended shard does not wait.
    stream->close("s");
    // The delivery above cleared `waited`, so a single record would normally wait again; that the
    // shard has ended is what lets this one through.
    append();
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(pace, Pace::now());
    ASSERT_TRUE(progress.round);
    EXPECT_TRUE(progress.round->ended);
    // The limit is the batch size times the parallelization factor, here 100 × 1.
    EXPECT_EQ(stream->limits().front(), 100u);
}

TEST_F(Steps, ATrimmedPositionReadsFromTheTrimHorizonAgain) {
    mapping();
    // Stores a position by hand, so that the reset to the default checkpoint below is a visible
    // change.
    catalog->save({"u", "s", 0}, {ShardPosition::after(test_support::sequence(7)), false});
    stream->fail_next("s", AwsError("TrimmedDataAccessException",
                                    "The data you are trying to access has been trimmed.", 400));
    auto shard = poll();
    const auto [progress, pace] = shard.step({});
    EXPECT_EQ(pace, Pace::wait(250ms));
    EXPECT_EQ(catalog->checkpoint({"u", "s", 0}), catalog::Checkpoint{});
    EXPECT_EQ(note(), "PROBLEM: The data you are trying to access has been trimmed.");
}

TEST_F(Steps, WindowStateIsThreadedAndTheWindowClosesWithAFinalInvocation) {
    mapping([](auto& s) { s.tumbling_window = 60; });
    // 2023-11-14T22:13:20Z; the window is 22:13:00 to 22:14:00.
    invoker->set([](const json& event) -> invocation::FunctionOutcome {
        // Counts the invocations of the window through its state. The first one finds an empty
        // object and so starts at 0; `value` would throw if the state were null.
        const auto count = event["state"].value("count", 0) + 1;
        return Returned{json{{"state", {{"count", count}}}}};
    });
    auto shard = poll();
    Progress progress;
    Pace pace;
    append("a");
    // One step cuts the round and the other delivers it.
    for (int i = 0; i < 2; ++i) std::tie(progress, pace) = shard.step(std::move(progress));
    clock->advance(10s);
    append("b");
    for (int i = 0; i < 2; ++i) std::tie(progress, pace) = shard.step(std::move(progress));
    ASSERT_EQ(invoker->events().size(), 2u);
    // The second record came in a round of its own, yet it sees the count the first invocation
    // returned: the state outlives the round.
    EXPECT_EQ(invoker->events()[1]["state"], (json{{"count", 1}}));
    EXPECT_EQ(invoker->events()[1]["window"],
              (json{{"start", "2023-11-14T22:13:00Z"}, {"end", "2023-11-14T22:14:00Z"}}));
    // Nothing new before the end: idle.
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(pace, Pace::wait(250ms));
    EXPECT_EQ(invoker->events().size(), 2u);
    // The clock started at 22:13:20 and has moved 10 s, so 30 s more bring it to 22:14:00 exactly.
    // The window closes on reaching its end, not only after passing it.
    clock->advance(30s);
    std::tie(progress, pace) = shard.step(std::move(progress));
    ASSERT_EQ(invoker->events().size(), 3u);
    const auto final = invoker->events()[2];
    EXPECT_EQ(final["Records"], json::array());
    EXPECT_EQ(final["isFinalInvokeForWindow"], true);
    EXPECT_EQ(final["isWindowTerminatedEarly"], false);
    // The closing invocation is given the state left by both deliveries. Its own return value of 3
    // is dropped with the window.
    EXPECT_EQ(final["state"], (json{{"count", 2}}));
    EXPECT_EQ(final["shardId"], "s");
    EXPECT_FALSE(progress.window);
}

TEST_F(Steps, ARecordPastItsAgeGoesToTheDestinationUninvoked) {
    mapping([](auto& s) { s.maximum_record_age = 60; });
    append("old");
    auto shard = poll();
    auto [progress, pace] = shard.step({});
    // The round was cut while the record was fresh. The age is checked again at each attempt, and
    // 61 s is past the limit of 60. "new" arrives after the cut and so is not part of this round.
    clock->advance(61s);
    append("new");
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_TRUE(invoker->events().empty());
    const auto stored = objects->objects("dlq");
    ASSERT_EQ(stored.size(), 1u);
    const auto body = json::parse(stored.begin()->second);
    EXPECT_EQ(body["requestContext"]["condition"], "RecordAgeExceeded");
    // The lane expired before its first attempt, so the count is 0.
    EXPECT_EQ(body["requestContext"]["approximateInvokeCount"], 0);
    // The round is done: the checkpoint is past the old record and the new one is read next.
    EXPECT_FALSE(progress.round);
    for (int i = 0; i < 2; ++i) std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(invoked(), (std::vector<std::vector<std::string>>{{"new"}}));
}

TEST_F(Steps, ExhaustedRetriesAreWrittenOnceAndTheShardMovesOn) {
    mapping([](auto& s) { s.maximum_retry_attempts = 1; });
    invoker->set([](const json&) -> invocation::FunctionOutcome {
        return FunctionError{"Boom", "no"};
    });
    append("a");
    append("b");
    auto shard = poll();
    Progress progress;
    Pace pace;
    std::vector<Pace> paces;
    // The first step cuts the round, the second fails and backs off, the third fails again and
    // gives up. Giving up needs no delay, so the last pace is now.
    for (int i = 0; i < 3; ++i) {
        std::tie(progress, pace) = shard.step(std::move(progress));
        paces.push_back(pace);
    }
    EXPECT_EQ(paces, (std::vector<Pace>{Pace::now(), Pace::wait(250ms), Pace::now()}));
    EXPECT_EQ(invoked().size(), 2u);
    EXPECT_EQ(note(), "PROBLEM: Function call failed");
    const auto stored = objects->objects("dlq");
    ASSERT_EQ(stored.size(), 1u);
    const auto body = json::parse(stored.begin()->second);
    // One retry makes two invocations in all, and both records shared the single lane's batch.
    EXPECT_EQ(body["requestContext"]["approximateInvokeCount"], 2);
    EXPECT_EQ(body["DDBStreamBatchInfo"]["batchSize"], 2);
    EXPECT_EQ(body["responseContext"]["functionError"], "Unhandled");
    // The checkpoint passes both records although neither was processed: writing them to the
    // destination counts as done.
    EXPECT_EQ(catalog->checkpoint({"u", "s", 0}).position,
              ShardPosition::after(test_support::sequence(2)));
}

TEST_F(Steps, ALaneRetriesAloneAndTheCheckpointWaitsForIt) {
    mapping([](auto& s) { s.parallelization_factor = 2; });
    bool failed = false;
    invoker->set([&](const json& event) -> invocation::FunctionOutcome {
        const bool a = event["Records"][0]["dynamodb"]["Keys"]["pk"]["S"] == "a";
        // Only the first invocation with "a" fails. The flag can be captured by reference because
        // step calls the function on the test's own thread.
        if (a && !failed) {
            failed = true;
            return FunctionError{"Boom", "no"};
        }
        return Returned{nullptr};
    });
    // {"S":"b"} goes to lane 0, {"S":"a"} to lane 1.
    append("b");
    append("a");
    auto shard = poll();
    auto [progress, pace] = shard.step({});
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(pace, Pace::wait(250ms));
    // Lane 0 has delivered "b" by now, but the shard has one checkpoint, and moving it would lose
    // "a" if the poll ended here.
    EXPECT_EQ(catalog->checkpoint({"u", "s", 0}), catalog::Checkpoint{});
    // Lane 0 is empty and is skipped, so only "a" is invoked again; with both lanes done the round
    // is dropped and the checkpoint saved.
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(pace, Pace::now());
    EXPECT_EQ(invoked(), (std::vector<std::vector<std::string>>{{"b"}, {"a"}, {"a"}}));
    EXPECT_FALSE(progress.round);
    EXPECT_EQ(catalog->checkpoint({"u", "s", 0}).position,
              ShardPosition::after(test_support::sequence(2)));
}

TEST_F(Steps, AChangeDuringARetryEndsTheStepWithoutInvokingOrSaving) {
    mapping();
    invoker->set([](const json&) -> invocation::FunctionOutcome {
        return FunctionError{"Boom", "no"};
    });
    append();
    auto shard = poll();
    auto [progress, pace] = shard.step({});
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(pace, Pace::wait(250ms));
    // The revision changes no setting. It is enough that generation 0 is no longer the active one:
    // the pending retry is abandoned with its checkpoint unmoved.
    catalog->revise("u", [](const EventSourceMapping& m) { return m; });
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(pace, Pace::ended());
    EXPECT_EQ(invoker->events().size(), 1u);
    EXPECT_EQ(catalog->checkpoint({"u", "s", 0}), catalog::Checkpoint{});
}

// A role that may do anything but write objects.
class NoWrites final : public ExecutionRoles {
  public:
    std::optional<std::string> first_denied(std::string_view,
                                            const std::vector<std::string>& actions,
                                            std::string_view) const override {
        // Looks at the first action asked for and no other; an empty result means that nothing is
        // denied.
        if (actions.front() == "s3:PutObject") return actions.front();
        return std::nullopt;
    }
};

TEST_F(Steps, AGiveUpTheRoleMayNotWriteDisablesTheMappingAndKeepsTheCheckpoint) {
    functions->add("f", 3, "arn:aws:iam::000000000000:role/r");
    auto decisions = std::make_shared<RoleDecisions>(functions, catalog, clock);
    decisions->decide_with(std::make_shared<NoWrites>());
    // A copy, so that the roles are added for this test's conveyor alone while stream, catalog,
    // clock and objects stay shared with the fixture.
    auto parts = conveyor->parts();
    parts.roles = decisions;
    const auto guarded = std::make_shared<conveyor::Conveyor>(parts);
    // With no retries allowed, the first failure already gives up and reaches the check of the
    // role.
    mapping([](auto& s) { s.maximum_retry_attempts = 0; });
    invoker->set([](const json&) -> invocation::FunctionOutcome {
        return FunctionError{"Boom", "no"};
    });
    append("a");
    ShardPoll shard(catalog::ShardTask{"u", "s", 0}, guarded);
    auto [progress, pace] = shard.step({});
    // Sets the time of the disabling apart from that of the insert, which gives the check of
    // last_modified below its meaning.
    clock->advance(1s);
    std::tie(progress, pace) = shard.step(std::move(progress));
    EXPECT_EQ(pace, Pace::ended());
    EXPECT_EQ(invoked().size(), 1u);
    EXPECT_TRUE(objects->objects("dlq").empty());
    EXPECT_EQ(catalog->checkpoint({"u", "s", 0}), catalog::Checkpoint{});
    const auto disabled = catalog->get("u");
    const std::string reason =
        "Lambda function execution role arn:aws:iam::000000000000:role/r does not have "
        "permission to call s3:PutObject on arn:aws:s3:::dlq/*";
    EXPECT_EQ(disabled.state, models::lambda_mapping::MappingState::Disabled);
    EXPECT_FALSE(disabled.enabled);
    EXPECT_EQ(disabled.state_transition_reason, reason);
    EXPECT_EQ(disabled.last_processing_result, "PROBLEM: " + reason);
    EXPECT_EQ(disabled.last_modified, clock->now());
    // The disabled generation's poll ends at once.
    EXPECT_EQ(shard.step(std::move(progress)).second, Pace::ended());
    // TearDown stops only the fixture's own conveyor.
    guarded->stop();
}

// Waits, in real time, until the function has been invoked `count` times.
void await_invocations(const test_support::ScriptedInvoker& invoker, std::size_t count) {
    // Running out of time is not reported here: the function simply returns, and the test's next
    // check of the invocations fails. The limit keeps a loop that never invokes from hanging the
    // run.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (invoker.events().size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
}

TEST_F(Steps, LatestMarksClosedShardsFinishedAndStartsAtTheEnd) {
    stream->add_shard("closed");
    stream->close("closed");
    // This record is never delivered: with a starting position of Latest, a shard that is already
    // closed is marked finished unread.
    stream->append("closed", "x", clock->now());
    const auto last = append("before");
    mapping({}, StartingPosition::Latest);
    conveyor->discover("u", 0);
    EXPECT_TRUE(catalog->checkpoints("u").at("closed").finished);
    // The open shard starts at its end: the discovery stores that, and its poll, which may
    // have begun already on its own thread, resolves it to after the last record.
    const auto start = catalog->checkpoints("u").at("s").position;
    EXPECT_TRUE(start == ShardPosition::latest() || start == ShardPosition::after(last));
    // A finished shard can't be claimed, so no second discovery would start a poll on it.
    EXPECT_FALSE(catalog->claim({"u", "closed", 0}));
    // The open shard's poll reads from its end.
    pace->await_waiting();
    append("after");
    // Lets the idle delay of the waiting poll run out, so that it reads again.
    pace->advance(250ms);
    await_invocations(*invoker, 1);
    EXPECT_EQ(invoked(), (std::vector<std::vector<std::string>>{{"after"}}));
}

TEST_F(Steps, AStreamThatCannotBeListedIsNotedAndStartsNothing) {
    EventSourceMapping gone;
    gone.uuid = "u";
    gone.region = "us-east-1";
    // An ARN the scripted stream does not know, so listing its shards fails.
    gone.event_source_arn = arn + "x";
    catalog->insert(gone);
    catalog->settle("u", 0);
    conveyor->discover("u", 0);
    EXPECT_EQ(note(), "PROBLEM: Requested resource not found: Stream: " + arn + "x not found");
    EXPECT_EQ(loops->live(), 0u);
}

TEST_F(Steps, AChildStartsOnceItsParentIsReadToItsEnd) {
    stream->close("s");
    // The shard is closed but still holds a record, so the parent has to deliver before it can
    // finish.
    append("parent");
    stream->add_shard("child", "s");
    stream->append("child", "child", clock->now());
    mapping();
    auto gate = std::make_shared<test_support::Turnstile>();
    invoker->set([gate](const json&) -> invocation::FunctionOutcome {
        // Holds the parent's invocation open, so the checks below run while it is certainly still
        // delivering. The gate is captured by value because the loop thread uses it.
        gate->pass();
        return Returned{nullptr};
    });
    conveyor->discover("u", 0);
    ASSERT_TRUE(gate->await_entered(1));
    // While the parent delivers, its child is held back: nobody claimed it.
    EXPECT_TRUE(catalog->claim({"u", "child", 0}));
    catalog->release({"u", "child", 0});
    gate->open();
    await_invocations(*invoker, 2);
    EXPECT_EQ(invoked(), (std::vector<std::vector<std::string>>{{"parent"}, {"child"}}));
    // The parent's finished checkpoint is saved before the discovery that starts the child, so it
    // is in place once the child has been invoked.
    EXPECT_TRUE(catalog->checkpoints("u").at("s").finished);
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings::poller
