/*
 * Runs the service against in-memory doubles and follows mappings from request to removal.
 * Background jobs wait until a test calls run_all, which makes the states before and after a
 * transition visible, while the polling loops run on real threads whose waits end when the test
 * advances `pace`. The tests cover the life of a mapping, refused requests and updates, a role
 * that loses its rights while its mapping runs, and paging. Where a loop has to end, the test
 * polls live_loops for a bounded time.
 */
#include "services/lambda/mappings/service.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "services/invocation/stream_source.hpp"
#include "services/lambda/mappings/catalog.hpp"
#include "services/lambda/mappings/roles.hpp"
#include "test_support/manual_background.hpp"
#include "test_support/mapping_doubles.hpp"
#include "test_support/refusal.hpp"
#include "test_support/stream_doubles.hpp"

namespace quoravin::services::lambda::mappings {
namespace {

using namespace std::chrono_literals;
using models::lambda_mapping::MappingFields;
using models::lambda_mapping::MappingState;
using test_support::Refusal;
using test_support::refusal_of;

const std::string stream_arn =
    "arn:aws:dynamodb:us-east-1:000000000000:table/t/stream/2024-01-01T00:00:00.000";

// One stream, `stream_arn`, with one shard.
class OneStream final : public invocation::StreamSource {
  public:
    // An unknown stream throws as a real source would, with ResourceNotFoundException. The service
    // replaces that error, so the refusals below show InvalidParameterValueException instead.
    std::vector<invocation::SourceShard> shards(std::string_view, std::string_view arn) override {
        if (arn != stream_arn) {
            throw AwsError("ResourceNotFoundException",
                           "Requested resource not found: Stream: " + std::string(arn) + " not found",
                           400);
        }
        return {invocation::SourceShard{"shard-1", std::nullopt, false}};
    }
    invocation::SourceBatch read(std::string_view, std::string_view, std::string_view,
                                 const invocation::ShardPosition&, std::size_t) override {
        return {};
    }
};

// Roles named "…/no-sqs" may do nothing, "…/no-s3" everything but writing objects; every
// other role anything.
class NoSqsRole final : public ExecutionRoles {
  public:
    // A denial names the first action of the list it was asked about. That is why refusals mention
    // ReceiveMessage for a queue and GetRecords for a running stream mapping, although the role
    // lacks the others too.
    std::optional<std::string> first_denied(std::string_view role,
                                            const std::vector<std::string>& actions,
                                            std::string_view) const override {
        if (role.ends_with("/no-sqs")) return actions.front();
        if (role.ends_with("/no-s3") && actions.front() == "s3:PutObject") return actions.front();
        return std::nullopt;
    }
};

// The functions, queues, clock, pace and invoker come from MappingWorld, a base class and so built
// first. `background` must stay declared before `service`, whose initialiser copies the pointer.
class Mappings : public ::testing::Test, protected test_support::MappingWorld {
  protected:
    std::shared_ptr<test_support::ManualBackground> background =
        std::make_shared<test_support::ManualBackground>();
    EventSourceMappings service{MappingsParts{
        "000000000000", 250ms, functions, invoker,
        std::make_shared<OneStream>(), std::make_shared<ids::SequentialIds>(), clock, background,
        pace, std::make_shared<test_support::MemoryObjects>()}};
    std::string queue_arn;

    void SetUp() override {
        // The second argument is the function's timeout in seconds. 31 is just above the 30
        // seconds of visibility an SQS queue has by default, so "slow" cannot be mapped to "q".
        functions->add("f", 3);
        functions->add("g", 3);
        functions->add("slow", 31);
        functions->add("locked", 3, "arn:aws:iam::000000000000:role/no-sqs");
        functions->add("no-s3", 3, "arn:aws:iam::000000000000:role/no-s3");
        service.with_sqs(queues).with_roles(std::make_shared<NoSqsRole>());
        queue_arn = queues->create("q").second;
    }
    void TearDown() override {
        // The pace goes first to release loops that are waiting on it; the service then has up to
        // ten seconds to join them.
        pace->stop();
        service.stop(10s);
        // A transition still queued holds the conveyor, which holds the runner that holds it:
        // run it, as the server's runner would (the stopped loops start no loop), so all go.
        background->run_all();
    }

    // Complete as it is for a queue. A stream source also needs a starting position, which the
    // tests set themselves.
    NewMapping request(std::string source, std::string function = "f") {
        NewMapping out;
        out.event_source_arn = std::move(source);
        out.function_name = std::move(function);
        return out;
    }
    EventSourceMapping state(const std::string& uuid) { return service.get("us-east-1", uuid); }
};

TEST_F(Mappings, ALifeFromCreatingToDeletedWithItsLoop) {
    const auto created = service.create("us-east-1", request(queue_arn));
    EXPECT_EQ(created.state, MappingState::Creating);
    EXPECT_EQ(created.uuid, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(created.event_source_mapping_arn,
              "arn:aws:lambda:us-east-1:000000000000:event-source-mapping:" + created.uuid);
    EXPECT_EQ(created.function_arn, "arn:aws:lambda:us-east-1:000000000000:function:f");
    EXPECT_EQ(created.settings.batch_size, 10u);
    EXPECT_EQ(created.last_processing_result, "No records processed");
    EXPECT_EQ(created.state_transition_reason, "User action");

    // Until its transition settles, the mapping is in use.
    MappingChange change;
    change.fields.batch_size = 5;
    EXPECT_EQ(refusal_of([&] { service.update("us-east-1", created.uuid, change); }),
              (Refusal{"ResourceInUseException",
                       "Cannot update the event source mapping because it is in use. Its state "
                       "is Creating.",
                       409}));
    // The refused update changed no field and queued no job: the one pending below is from create.
    EXPECT_EQ(state(created.uuid), created);
    EXPECT_EQ(background->pending(), 1u);
    background->run_all();
    EXPECT_EQ(state(created.uuid).state, MappingState::Enabled);
    EXPECT_EQ(service.live_loops(), 1u);

    // `change` still carries batch_size 5 from the refused attempt, so this update sets the size
    // and disables the mapping at once.
    change.enabled = false;
    clock->advance(2s);
    const auto disabling = service.update("us-east-1", created.uuid, change);
    EXPECT_EQ(disabling.state, MappingState::Disabling);
    EXPECT_EQ(disabling.settings.batch_size, 5u);
    EXPECT_EQ(disabling.last_modified, created.last_modified + 2s);
    background->run_all();
    EXPECT_EQ(state(created.uuid).state, MappingState::Disabled);
    // The old generation's loop ends at its next look.
    for (int step = 0; step < 100 && service.live_loops() > 0; ++step) {
        // Each step ends one 250 ms wait of the loop and then gives its thread 10 ms of real time
        // to notice. The bound of 100 steps, about a second, makes a loop that does not end fail
        // the test instead of hanging it.
        pace->advance(250ms);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(service.live_loops(), 0u);

    const auto deleting = service.delete_mapping("us-east-1", created.uuid);
    EXPECT_EQ(deleting.state, MappingState::Deleting);
    EXPECT_EQ(deleting.last_modified, disabling.last_modified);
    // A mapping in Deleting counts as in use, so a second delete is refused until the first has
    // settled; after that the UUID is unknown.
    EXPECT_EQ(refusal_of([&] { service.delete_mapping("us-east-1", created.uuid); }).message,
              "Cannot update the event source mapping because it is in use. Its state is "
              "Deleting.");
    background->run_all();
    EXPECT_EQ(refusal_of([&] { state(created.uuid); }),
              (Refusal{"ResourceNotFoundException", "The resource you requested does not exist.",
                       404}));
}

TEST_F(Mappings, CreatedDisabledSettlesWithoutALoop) {
    auto disabled = request(queue_arn);
    disabled.enabled = false;
    const auto created = service.create("us-east-1", disabled);
    background->run_all();
    EXPECT_EQ(state(created.uuid).state, MappingState::Disabled);
    EXPECT_EQ(service.live_loops(), 0u);
}

TEST_F(Mappings, RefusedRequestsStoreNothing) {
    // Ten seconds of visibility is below the 31 of "slow", which is refused in the table, and
    // equal to the 10 of "ten", which is accepted at the end.
    const auto [short_url, short_arn] = queues->create("short", {{"VisibilityTimeout", "10"}});
    const auto with = [&](NewMapping r, const std::function<void(NewMapping&)>& set) {
        set(r);
        return r;
    };
    const std::string invalid = "InvalidParameterValueException";
    // Each row breaks at least one rule, and the expected refusal shows which check answers first.
    // Stream rows set a starting position unless its absence is the point, because that check
    // comes before the function, the stream and the role.
    const struct {
        NewMapping request;
        Refusal expected;
    } cases[] = {
        {with(request(queue_arn), [](auto& r) { r.event_source_arn.reset(); }),
         {invalid,
          "EventSourceArn is required: quoravin provides event source mappings for DynamoDB "
          "streams only.",
          400}},
        {with(request(queue_arn), [](auto& r) { r.starting_position = "LATEST"; }),
         {"ValidationException", "SQS mappings do not accept a starting position", 400}},
        {with(request(queue_arn), [](auto& r) { r.starting_position_timestamp = true; }),
         {"ValidationException", "SQS mappings do not accept a starting position", 400}},
        {with(request(queue_arn), [](auto& r) { r.fields.maximum_retry_attempts = 1; }),
         {invalid,
          "Stream retry, parallelization, tumbling windows and destinations do not apply to SQS "
          "mappings",
          400}},
        {request("arn:aws:sqs:us-east-1:000000000000:none"),
         {"QueueDoesNotExist", "The specified queue does not exist", 400}},
        {request(short_arn, "slow"),
         {invalid, "Queue visibility timeout must be at least the function timeout", 400}},
        {request(queue_arn, "missing"),
         {"ResourceNotFoundException",
          "Function not found: arn:aws:lambda:us-east-1:000000000000:function:missing", 404}},
        {request(queue_arn, "a:b:c"),
         {"ValidationException", "a:b:c is not a function name or ARN", 400}},
        {request(queue_arn, "locked"),
         {invalid,
          "The provided execution role does not have permissions to call ReceiveMessage on SQS",
          400}},
        {request(stream_arn),
         {invalid,
          "StartingPosition is required for Kinesis, DynamoDB Streams, MSK and Self Managed "
          "Kafka event sources.",
          400}},
        {with(request(stream_arn + "x"), [](auto& r) { r.starting_position = "LATEST"; }),
         {invalid, "Stream not found: " + stream_arn + "x", 400}},
        // The function is resolved before the stream is listed.
        {with(request(stream_arn + "x", "missing"), [](auto& r) { r.starting_position = "LATEST"; }),
         {"ResourceNotFoundException",
          "Function not found: arn:aws:lambda:us-east-1:000000000000:function:missing", 404}},
        {with(request(stream_arn, "locked"), [](auto& r) { r.starting_position = "TRIM_HORIZON"; }),
         {invalid,
          "Cannot access stream " + stream_arn +
              ". Please ensure the role can perform the GetRecords, GetShardIterator, "
              "DescribeStream, and ListStreams Actions on your stream in IAM.",
          400}},
        {with(request(stream_arn, "no-s3"),
              [](auto& r) {
                  // The stream check passes for this role, and the denial appears only because a
                  // destination is set: without one the right to write objects is not looked at.
                  r.starting_position = "LATEST";
                  r.fields.on_failure = models::lambda_mapping::OnFailure{"arn:aws:s3:::dlq"};
              }),
         {invalid, "The provided execution role does not have permissions to call PutObject on S3",
          400}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal_of([&] { service.create("us-east-1", c.request); }), c.expected);
    }
    // All rows went to one service, so an entry or a job left behind by any of them would show
    // here.
    EXPECT_TRUE(service.catalog()->all().empty());
    EXPECT_EQ(background->pending(), 0u);

    // The duplicate names the first mapping; a queue mapping's visibility equal to the
    // function's timeout passes.
    const auto first = service.create("us-east-1", request(queue_arn));
    // A duplicate is the same source with the same function, and it is refused although the first
    // mapping is still in Creating.
    EXPECT_EQ(refusal_of([&] { service.create("us-east-1", request(queue_arn)); }),
              (Refusal{"ResourceConflictException",
                       "The event source arn (" + queue_arn +
                           ") and function (arn:aws:lambda:us-east-1:000000000000:function:f) "
                           "provided mapping already exists. Please update or delete the "
                           "existing mapping with UUID " +
                           first.uuid,
                       409}));
    functions->add("ten", 10);
    service.create("us-east-1", request(short_arn, "ten"));
    EXPECT_EQ(service.catalog()->all().size(), 2u);
}

TEST_F(Mappings, UpdatesAreCheckedAgainstTheQueueAndTheNewFunction) {
    const auto created = service.create("us-east-1", request(queue_arn));
    background->run_all();
    // Each call starts from an empty change, so the refusals do not build on one another.
    const auto refused = [&](const std::function<void(MappingChange&)>& set) {
        MappingChange change;
        set(change);
        return refusal_of([&] { service.update("us-east-1", created.uuid, change); }).message;
    };
    EXPECT_EQ(refused([](auto& c) { c.fields.batch_size = 11; }),
              "FIFO permits batches up to 10 without a window; standard batches over 10 require "
              "a batching window");
    // The new function is measured against the queue, not the present one: its 31 seconds exceed
    // the visibility of "q", while the 3 of "f" fit.
    EXPECT_EQ(refused([](auto& c) { c.function_name = "slow"; }),
              "Queue visibility timeout must be at least the function timeout");
    EXPECT_EQ(refused([](auto& c) { c.function_name = "locked"; }),
              "The provided execution role does not have permissions to call ReceiveMessage on "
              "SQS");
    EXPECT_EQ(refusal_of([&] { service.update("us-west-2", created.uuid, {}); }).status, 404);
    EXPECT_EQ(state(created.uuid), service.catalog()->all().front());
    // None of the refusals moved the mapping out of Enabled, which the accepted update below
    // depends on.
    EXPECT_EQ(state(created.uuid).state, MappingState::Enabled);

    MappingChange change;
    change.function_name = "g:live";
    const auto moved = service.update("us-east-1", created.uuid, change);
    EXPECT_EQ(moved.state, MappingState::Updating);
    EXPECT_EQ(moved.function_arn, "arn:aws:lambda:us-east-1:000000000000:function:g:live");
}

TEST_F(Mappings, ARunningMappingWhoseRoleLostItsRightsIsDisabledBeforeItsNextPass) {
    const std::string locked = "arn:aws:iam::000000000000:role/no-sqs";
    // The stream case uses "g" because the queue case leaves "f" with the locked role, and
    // creating a mapping for it would then be refused.
    auto stream = request(stream_arn, "g");
    stream.starting_position = "LATEST";
    const struct {
        NewMapping request;
        std::string function;
        std::string refused;  // the action and resource named
    } cases[] = {
        {request(queue_arn), "f", "sqs:ReceiveMessage on " + queue_arn},
        {stream, "g", "dynamodb:GetRecords on " + stream_arn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        const auto created = service.create("us-east-1", c.request);
        background->run_all();
        ASSERT_EQ(state(created.uuid).state, MappingState::Enabled);
        pace->await_waiting();  // its first pass is done
        // Counted while the loop is waiting, so that a later receive shows up as a difference. The
        // stream case reads no queue, and there the count just stays equal.
        const auto receives = queues->calls("ReceiveMessage").size();
        // Adding the name again gives the function the locked role while its mapping runs. The
        // timeout stays 3, so the role is all that differs.
        functions->add(c.function, 3, locked);
        // Two times move here: `clock` is the wall time that last_modified must show at the end,
        // and `pace` ends the loop's wait of one 250 ms interval.
        clock->advance(5s);
        pace->advance(250ms);
        // The mapping is disabled away from the test's thread, so the test waits in real time, for
        // at most 1000 steps of 5 ms.
        for (int step = 0; step < 1000 && service.live_loops() > 0; ++step) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(service.live_loops(), 0u);
        // The role is checked before the queue is read, so the pass that finds the right missing
        // makes no receive.
        EXPECT_EQ(queues->calls("ReceiveMessage").size(), receives);
        const auto disabled = state(created.uuid);
        // Unlike the refusal from create, this text keeps the service prefix of the action, as in
        // "sqs:ReceiveMessage".
        const auto reason = "Lambda function execution role " + locked +
                            " does not have permission to call " + c.refused;
        EXPECT_EQ(disabled.state, MappingState::Disabled);
        EXPECT_FALSE(disabled.enabled);
        EXPECT_EQ(disabled.state_transition_reason, reason);
        EXPECT_EQ(disabled.last_processing_result, "PROBLEM: " + reason);
        EXPECT_EQ(disabled.last_modified, clock->now());
    }
}

TEST_F(Mappings, ListsPageByMarkerWithinTheRegion) {
    std::vector<std::string> uuids;
    for (const auto* name : {"q1", "q2", "q3"}) {
        uuids.push_back(service.create("us-east-1", request(queues->create(name).second)).uuid);
    }
    // The fourth mapping is for a qualified function on another queue. It must be missing from the
    // pages for "f", because function ARNs are compared whole.
    service.create("us-east-1", request(queue_arn, "f:1"));
    MappingQuery query;
    query.function_name = "f";
    // Three mappings match and two fit, so the marker is the UUID of the third, and asking with it
    // returns that mapping first.
    query.max_items = 2;
    auto page = service.list("us-east-1", query);
    ASSERT_EQ(page.mappings.size(), 2u);
    EXPECT_EQ(page.mappings[0].uuid, uuids[0]);
    EXPECT_EQ(page.next_marker, uuids[2]);
    query.marker = page.next_marker;
    page = service.list("us-east-1", query);
    ASSERT_EQ(page.mappings.size(), 1u);
    EXPECT_EQ(page.mappings[0].uuid, uuids[2]);
    EXPECT_FALSE(page.next_marker);

    // A qualified name lists only the mapping made for it; a source ARN narrows as well.
    query = {};
    // The region and account in this ARN differ from the service's and are ignored; only the name
    // "f" and the qualifier "1" count, which picks the fourth mapping.
    query.function_name = "arn:aws:lambda:eu-west-1:999999999999:function:f:1";
    EXPECT_EQ(service.list("us-east-1", query).mappings.size(), 1u);
    query = {};
    query.event_source_arn = queue_arn;
    EXPECT_EQ(service.list("us-east-1", query).mappings.size(), 1u);
    EXPECT_TRUE(service.list("us-west-2", {}).mappings.empty());
    EXPECT_EQ(refusal_of([&] { service.get("us-west-2", uuids[0]); }).status, 404);

    const auto refusal = [&](std::optional<std::int64_t> items, std::optional<std::string> marker) {
        MappingQuery bad;
        bad.max_items = items;
        bad.marker = marker;
        return refusal_of([&] { service.list("us-east-1", bad); });
    };
    // 0 and 10001 are the nearest values outside the accepted range of 1 to 10000.
    EXPECT_EQ(refusal(0, std::nullopt),
              (Refusal{"ValidationException",
                       "1 validation error detected: Value '0' at 'maxItems' failed to satisfy "
                       "constraint: Member must have value greater than or equal to 1",
                       400}));
    EXPECT_EQ(refusal(10001, std::nullopt).message,
              "1 validation error detected: Value '10001' at 'maxItems' failed to satisfy "
              "constraint: Member must have value less than or equal to 10000");
    EXPECT_EQ(refusal(std::nullopt, "gone"),
              (Refusal{"InvalidParameterValueException", "Invalid marker: gone", 400}));
    // 5000 is accepted although a page is cut at 100, and all four mappings of the region fit. The
    // initialiser is positional and relies on max_items being the first field of MappingQuery.
    EXPECT_EQ(service.list("us-east-1", {5000, std::nullopt, std::nullopt, std::nullopt})
                  .mappings.size(),
              4u);
}

}  // namespace
}  // namespace quoravin::services::lambda::mappings
