/*
 * Exercises captures from opening to journal record: tests open them through audit_capture, play
 * the gateway's part by calling the Capture methods, and check the records read back from the
 * journal. Most use a fixture with an in-memory journal, a clock that moves on request and
 * sequential ids, so times and outcomes are exact. Two tests build their own hub on a journal with
 * little room, to see changes refused before they run. The resource events that accompany changes
 * are tested directly on the hub as well.
 */
#include "services/observability/capture.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <mutex>
#include <set>
#include <thread>

#include "routes/gateway/call_facts.hpp"
#include "services/context/context.hpp"
#include "services/observability/observability.hpp"
#include "services/observability/registry/registry.hpp"
#include "test_support/service_request.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::observability {
namespace {

using models::observability::to_json_value;
using nlohmann::json;
using routes::gateway::audit_capture;

// The read-only management call of these tests; create_function below supplies the mutating one.
constexpr const char* lookup_target =
    "com.amazonaws.cloudtrail.v20131101.CloudTrail_20131101.LookupEvents";

// One hub with its own journal and clock. The two are initialised before the constructor body
// runs, which hands them to the hub, so a test can move the time and read the records behind the
// hub's back.
struct Fixture {
    // The limit is far above what the tests on this fixture write, so none of them meets a refusal
    // for lack of room.
    std::shared_ptr<journal::Journal> journal =
        journal::Journal::memory("123456789012", 10'000'000);
    // 1,800,000,000 seconds after the epoch is 2027-01-15T08:00:00Z, the time that the finish test
    // expects, plus its 42 ms.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'800'000'000)));
    std::shared_ptr<const Observability> hub;

    explicit Fixture(ObservabilityConfig config = {}) {
        // Set for every test, over whatever the given configuration holds. It differs from
        // us-east-1, the region the requests are signed for, so the filed region and the signing
        // region can be told apart.
        config.history_region = "us-west-2";
        hub = Observability::create(std::move(config), "123456789012",
                                    RegionCatalog({Region("us-east-1"), Region("us-west-2")}),
                                    clock, std::make_shared<ids::SequentialIds>(), journal);
    }

    std::vector<journal::RecordPtr> records() const { return journal->reads().records(); }
    // Copies the payloads of one kind in the order the journal returns them; tests rely on that
    // order when they index the result.
    std::vector<json> kind(const std::string& wanted) const {
        std::vector<json> out;
        for (const auto& record : records()) {
            if (record->kind == wanted) out.push_back(record->payload);
        }
        return out;
    }
};

AwsRequest request(std::string service, std::string method = "POST", std::string path = "/") {
    auto out =
        test_support::service_request(std::move(service), std::move(method), std::move(path));
    // A fixed id, which the announced resource event must repeat in its detail.
    out.request_id = "req-1";
    return out;
}

AwsRequest lookup() {
    auto out = request("cloudtrail");
    // This header names the operation. The body must still be readable JSON, or the call counts as
    // a local failure without a name.
    out.headers["x-amz-target"] = lookup_target;
    out.headers["content-type"] = "application/x-amz-json-1.1";
    out.body = "{}";
    return out;
}

// A mutating JSON call the registry names from the path.
AwsRequest create_function() {
    auto out = request("lambda", "POST", "/2015-03-31/functions");
    out.headers["content-type"] = "application/json";
    // The function name is the resource of the call, so the announcement of its success lists
    // "f1".
    out.body = R"({"FunctionName":"f1"})";
    return out;
}

TEST(Capture, BeginSkipsWhatIsNotAudited) {
    ObservabilityConfig only_lambda;
    only_lambda.services = {"lambda"};
    ObservabilityConfig no_data;
    no_data.data_events = false;
    ObservabilityConfig prefixed;
    prefixed.resource_prefixes = {"keep-"};
    ObservabilityConfig off;
    off.enabled = false;

    // Two data events that differ only in the function's name, so the prefix "keep-" alone decides
    // between them.
    auto invoke = request("lambda", "POST", "/2015-03-31/functions/drop-me/invocations");
    auto kept = request("lambda", "POST", "/2015-03-31/functions/keep-me/invocations");
    struct Case {
        const char* name;
        ObservabilityConfig config;
        AwsRequest request;
        bool captured;
    };
    // Each case changes one filter or one request. The management lookup appears beside the data
    // events to show which filters leave it alone: it passes with data events off and with
    // prefixes that nothing in it matches.
    const Case cases[] = {
        {"alb", {}, request("alb"), false},
        {"execute-api", {}, request("execute-api"), false},
        {"disabled", off, lookup(), false},
        {"other service", only_lambda, lookup(), false},
        {"data event without data events", no_data, invoke, false},
        {"management event without data events", no_data, lookup(), true},
        {"data event outside the prefixes", prefixed, invoke, false},
        {"data event inside the prefixes", prefixed, kept, true},
        {"management event ignores the prefixes", prefixed, lookup(), true},
    };
    for (const auto& [name, config, input, captured] : cases) {
        SCOPED_TRACE(name);
        Fixture fixture(config);
        // The capture is a temporary dropped at the end of this statement, which writes its event
        // to the journal; a new fixture per case keeps those records apart.
        EXPECT_EQ(audit_capture(fixture.hub, input, std::nullopt).has_value(), captured);
    }
}

TEST(Capture, UnreadableJsonIsALocalFailureWhateverTheFilters) {
    ObservabilityConfig config;
    // With both switches off any call with a known operation would be skipped, so a capture here
    // shows that the filters do not apply to a call that could not be read.
    config.management_events = false;
    config.data_events = false;
    Fixture fixture(config);
    auto broken = lookup();
    broken.body = "{not json";
    auto capture = audit_capture(fixture.hub, broken, "10.0.0.1");
    ASSERT_TRUE(capture);
    capture->finish(AwsResponse(400, "application/x-amz-json-1.1", "{}"));
    auto events = fixture.kind("audit");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["eventType"], "LocalRequestFailure");
    // Without an operation there is no name to record, and the parameters and the management flag
    // keep their defaults.
    EXPECT_FALSE(events[0].contains("eventName"));
    EXPECT_EQ(events[0]["requestParameters"], json::object());
    EXPECT_EQ(events[0]["managementEvent"], false);
    EXPECT_EQ(events[0]["sourceIPAddress"], "10.0.0.1");

    // Only JSON-protocol bodies are judged: an S3 upload of a JSON-typed file is not.
    Fixture plain;
    // Two JSON values on two lines are not one JSON document, so a check that went by the content
    // type alone would take this upload for a broken call.
    auto upload = request("s3", "PUT", "/bucket/data.ndjson");
    upload.headers["content-type"] = "application/json";
    upload.body = "{\"a\":1}\n{\"a\":2}\n";
    auto stored = audit_capture(plain.hub, upload, std::nullopt);
    ASSERT_TRUE(stored);
    // The capture is still open: an event reads "unknown" until finish gives it an outcome.
    EXPECT_EQ(to_json_value(stored->event()->extension)["outcome"], "unknown");
}

TEST(Capture, RegionsUserAgentAndCaller) {
    Fixture fixture;
    auto iam = request("iam");
    iam.headers["content-type"] = "application/x-www-form-urlencoded";
    iam.body = "Action=ListUsers";
    // 44 characters over the 256 that are kept.
    iam.headers["user-agent"] = std::string(300, 'u');
    auto capture = audit_capture(fixture.hub, iam, std::nullopt);
    ASSERT_TRUE(capture);
    // A reference into the open capture: finishing or withdrawing it would leave this dangling.
    const auto& event = *capture->event();
    EXPECT_EQ(event.aws_region, "us-west-2");  // IAM is filed under the history region
    EXPECT_EQ(to_json_value(event.extension)["signingRegion"], "us-east-1");
    EXPECT_EQ(to_json_value(event.extension)["userAgent"], std::string(256, 'u'));
    // Nothing has been verified yet, and fields without a value are left out of the JSON, so the
    // type stands alone.
    EXPECT_EQ(to_json_value(event.user_identity), (json{{"type", "Unverified"}}));

    auto unknown = lookup();
    // A region outside the fixture's catalog. The event falls back to the history region, and the
    // signing region stays empty instead of repeating a name that does not resolve.
    unknown.region = Region("mars-north-1");
    unknown.anonymous = true;
    auto elsewhere = audit_capture(fixture.hub, unknown, std::nullopt);
    EXPECT_EQ(elsewhere->event()->aws_region, "us-west-2");
    EXPECT_EQ(to_json_value(elsewhere->event()->extension)["signingRegion"], nullptr);
    EXPECT_EQ(to_json_value(elsewhere->event()->user_identity), (json{{"type", "Anonymous"}}));

    struct Case {
        models::caller_authority::VerifiedIdentity identity;
        const char* type;
    };
    // The root and the assumed role both come without a user name, so the ARN alone separates
    // them. The user has a name and an ARN without a role.
    const Case callers[] = {
        {{"", "arn:aws:iam::123456789012:root", "AKIAROOT"}, "Root"},
        {{"alice", "arn:aws:iam::123456789012:user/alice", "AKIAUSER"}, "IAMUser"},
        {{"", "arn:aws:sts::123456789012:assumed-role/r/s", "ASIA1"}, "AssumedRole"},
    };
    for (const auto& [identity, type] : callers) {
        auto call = audit_capture(fixture.hub, lookup(), std::nullopt);
        call->verified(identity);
        // The comparison covers the whole object, so it also shows that no session entry appears
        // when no attributes were given.
        EXPECT_EQ(to_json_value(call->event()->user_identity),
                  (json{{"type", type},
                        {"arn", identity.arn},
                        {"accountId", "123456789012"},
                        {"accessKeyId", identity.access_key_id},
                        {"userName", identity.user_name}}));
    }
}

TEST(Capture, ErrorCodes) {
    struct Case {
        AwsResponse response;
        std::string code;
    };
    auto json_reply = [](std::string body) {
        return AwsResponse(400, "application/x-amz-json-1.1", std::move(body));
    };
    // The first case holds a header whose colon makes the code unfit: the body is not consulted
    // instead, and the result is "RequestFailed". A numeric "__type" gives way to "code", an empty
    // Code element counts as none, and 65 letters are one more than the limit allows.
    const Case cases[] = {
        {AwsResponse(400, "application/json", "{}").with_header("X-Amzn-ErrorType", "Throttled:x"),
         "RequestFailed"},
        {AwsResponse(400, "application/json", "{}").with_header("x-amzn-errortype", "Busy"),
         "Busy"},
        {json_reply(R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException"})"),
         "ResourceNotFoundException"},
        {json_reply(R"({"code":"NoSuchThing"})"), "NoSuchThing"},
        {json_reply(R"({"__type":5,"code":"Fallback"})"), "Fallback"},
        {AwsResponse(404, "application/xml",
                     "<ErrorResponse><Error><Type>Sender</Type><Code>NoSuchEntity</Code></Error>"
                     "</ErrorResponse>"),
         "NoSuchEntity"},
        {AwsResponse(400, "application/xml", "<Error><Code></Code></Error>"), "RequestFailed"},
        {json_reply(R"({"__type":")" + std::string(65, 'A') + R"("})"), "RequestFailed"},
        {AwsResponse(500, "text/plain", "boom"), "RequestFailed"},
    };
    for (const auto& [response, code] : cases) {
        SCOPED_TRACE(response.body.str());
        EXPECT_EQ(error_code(response), code);
    }

    // Built by hand, since the judgement needs no more than the source and the name of the call.
    models::observability::AuditEvent copy;
    copy.event_source = "s3.amazonaws.com";
    copy.event_name = "CopyObject";
    // Status 200 with an Error document: the status alone would call this a success.
    const AwsResponse error_doc(200, "application/xml",
                                "<Error><Code>NoSuchKey</Code><Message>m</Message></Error>");
    EXPECT_TRUE(failed(copy, error_doc));
    EXPECT_EQ(error_code(error_doc), "NoSuchKey");
    // The same reply under an operation that the registry does not list is a success, which shows
    // that the list and not the body alone decides.
    copy.event_name = "PutObject";
    EXPECT_FALSE(failed(copy, error_doc));
}

TEST(Capture, ReadsReplyBodiesOnlyWithinTheBound) {
    // Trailing blanks keep each document well-formed: only the bound stops the reading.
    const std::string past(registry::response_parse_limit, ' ');
    // One body that serves two readers: the error code comes from "__type" and the batch summary
    // from the failed count.
    const std::string summary = R"({"__type":"Busy","FailedEntryCount":1,"Entries":[{}]})";
    const std::string error_doc = "<Error><Code>NoSuchKey</Code></Error>";
    models::observability::AuditEvent copy;
    copy.event_source = "s3.amazonaws.com";
    copy.event_name = "CopyObject";

    // The first three checks show that these documents are understood when short, so the failures
    // further down can come from nothing but the length.
    const AwsResponse within(400, "application/json", summary);
    EXPECT_EQ(error_code(within), "Busy");
    EXPECT_EQ(registry::batch_outcomes(within)["failedEntries"], 1);
    EXPECT_TRUE(failed(copy, AwsResponse(200, "application/xml", error_doc)));

    // The blanks alone fill the whole bound, so the document in front of them takes the body past
    // it.
    const AwsResponse beyond(400, "application/json", summary + past);
    EXPECT_EQ(error_code(beyond), "RequestFailed");
    EXPECT_TRUE(registry::batch_outcomes(beyond).is_null());
    EXPECT_EQ(error_code(AwsResponse(400, "application/xml", error_doc + past)), "RequestFailed");
    // With the body past the bound a listed operation is judged by its status alone, and 200 is a
    // success.
    EXPECT_FALSE(failed(copy, AwsResponse(200, "application/xml", error_doc + past)));
    // A header still names the code of a long reply.
    EXPECT_EQ(error_code(AwsResponse(beyond).with_header("x-amzn-errortype", "Busy")), "Busy");

    // A reply that names no count is no batch summary, whatever else it holds.
    EXPECT_TRUE(registry::batch_outcomes(
                    AwsResponse(200, "application/json", R"({"Entries":[{"ErrorCode":"x"}]})"))
                    .is_null());
}

TEST(Capture, FinishRecordsOutcomeAndAnnouncesMutations) {
    Fixture fixture;
    {
        // The lineage is read from the thread's context when the capture opens, so the scope has
        // to be in place before that.
        ContextScope scope(RequestContext{"req-1", {"rule-a"}, "us-east-1"});
        auto capture = audit_capture(fixture.hub, create_function(), std::nullopt);
        ASSERT_TRUE(capture);
        // Moves the wall and the monotonic reading together: the same 42 ms show up in the event's
        // time and in its duration.
        fixture.clock->advance(std::chrono::milliseconds(42));
        capture->finish(AwsResponse(201, "application/json", "{}"));
    }
    auto audits = fixture.kind("audit");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["eventName"], "CreateFunction");
    EXPECT_EQ(audits[0]["eventTime"], "2027-01-15T08:00:00.042+00:00");
    EXPECT_EQ(audits[0]["quoravin"]["httpStatus"], 201);
    EXPECT_EQ(audits[0]["quoravin"]["durationMs"], 42);
    EXPECT_EQ(audits[0]["quoravin"]["outcome"], "success");
    EXPECT_EQ(audits[0]["quoravin"]["lineage"], json::array({"rule-a"}));
    EXPECT_FALSE(audits[0].contains("errorCode"));
    auto resources = fixture.kind("resource");
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0]["source"], "quoravin.lambda");
    EXPECT_EQ(resources[0]["detail-type"], "API Mutation Completed");
    EXPECT_EQ(resources[0]["resources"], json::array({"f1"}));
    // The reply "{}" names no failed count, so there is no batch summary and the entry is null,
    // though still present.
    EXPECT_EQ(resources[0]["detail"], (json{{"operation", "CreateFunction"},
                                            {"requestId", "req-1"},
                                            {"batchOutcomes", nullptr}}));

    // Read-only calls, failures and calls whose services report for themselves announce nothing.
    Fixture quiet;
    // Each of the three calls is silent for a reason of its own: the lookup is read-only, the
    // second creation fails with 409, and Invoke is among the calls whose services report for
    // themselves.
    audit_capture(quiet.hub, lookup(), std::nullopt)->finish(AwsResponse(200, "", "{}"));
    audit_capture(quiet.hub, create_function(), std::nullopt)
        ->finish(AwsResponse(409, "application/json", R"({"__type":"ResourceConflictException"})"));
    audit_capture(quiet.hub, request("lambda", "POST", "/2015-03-31/functions/f/invocations"),
                  std::nullopt)
        ->finish(AwsResponse(200, "application/json", "{}"));
    EXPECT_TRUE(quiet.kind("resource").empty());
    auto failures = quiet.kind("audit");
    // Silence concerns the announcement alone: all three calls are still audited, and index 1 is
    // the refused creation.
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[1]["errorCode"], "ResourceConflictException");
    EXPECT_EQ(failures[1]["quoravin"]["outcome"], "failure");
}

TEST(Capture, AuthorizationAndDelegatedDecisions) {
    using models::authorization::AuthorizationOutcome;
    using models::authorization::TargetDecision;
    using models::authorization::Verdict;
    Fixture fixture;
    auto capture = audit_capture(fixture.hub, lookup(), std::nullopt);
    // Decisions that arrive before any outcome have nothing to join and are dropped; the
    // comparison further down would show this one if it had been kept.
    capture->delegated({TargetDecision{"sts:AssumeRole", "arn:r", Verdict::Allowed}});
    EXPECT_FALSE(capture->event()->extension.authorization);  // no outcome yet

    // An empty outcome given as not enforced, the one case in which delegated decisions turn the
    // flag on.
    capture->authorization(AuthorizationOutcome{}, false);
    capture->delegated({TargetDecision{"kms:Decrypt", "arn:k", Verdict::Allowed}});
    const auto recorded = *capture->event()->extension.authorization;
    AuthorizationOutcome expected;
    expected.targets = {TargetDecision{"kms:Decrypt", "arn:k", Verdict::Allowed}};
    // Enforced is expected to be true although the outcome above was given with false, because the
    // delegated decision is all it holds.
    EXPECT_EQ(recorded, expected.record(true));

    // Replaces the recorded entry as a whole: neither the targets nor the earlier decision remain
    // in it.
    capture->unevaluated("InvalidClientTokenId", true);
    EXPECT_EQ(to_json_value(capture->event()->extension)["authorization"],
              (json{{"decision", "Unevaluated"},
                    {"enforced", true},
                    {"errorCode", "InvalidClientTokenId"}}));
}

TEST(Capture, RequireIntentWritesMutationsOnceAndADropKeepsTheEvent) {
    ObservabilityConfig config;
    config.sink_failure_policy = config::SinkFailurePolicy::RequireIntent;
    Fixture fixture(config);
    {
        auto read = audit_capture(fixture.hub, lookup(), std::nullopt);
        // A read-only call writes no intent even under this policy, so the journal is still empty
        // inside the block.
        read->require_intent();
        EXPECT_TRUE(fixture.records().empty());
    }  // dropped: written as unknown
    // The one record comes from the destructor at the end of the block above.
    ASSERT_EQ(fixture.records().size(), 1u);
    EXPECT_EQ(fixture.records()[0]->payload["quoravin"]["outcome"], "unknown");

    {
        auto write = audit_capture(fixture.hub, create_function(), std::nullopt);
        write->require_intent();
        // Counted while the capture is still open, so the second record can only be the intent.
        ASSERT_EQ(fixture.records().size(), 2u);
        EXPECT_TRUE(fixture.records()[1]->intent);
        // An intent owes no delivery to a sink, so it carries no receipts.
        EXPECT_TRUE(fixture.records()[1]->receipts.empty());
    }  // dropped after its intent: nothing more
    // The destructor saw that the intent was written and added nothing.
    EXPECT_EQ(fixture.records().size(), 2u);
}

// A mutation whose record the journal could not keep is refused before it runs, whether or not
// its intent is written first; a read goes on (its record may be dropped).
TEST(Capture, ARefusedIntentIsTheCallersError) {
    // The two policies refuse at different steps, one when it appends the intent and the other
    // when it reserves room, but the caller must see the same error.
    for (auto policy :
         {config::SinkFailurePolicy::RequireIntent, config::SinkFailurePolicy::BestEffort}) {
        SCOPED_TRACE(policy == config::SinkFailurePolicy::BestEffort ? "best-effort"
                                                                     : "require-intent");
        ObservabilityConfig config;
        config.sink_failure_policy = policy;
        // A limit of 64 is too small for a single audit record, so the first mutation is already
        // refused. The fixture's journal is too large for this, hence a hub of its own.
        auto full = journal::Journal::memory("123456789012", 64);
        auto hub = Observability::create(
            config, "123456789012", RegionCatalog({Region("us-east-1")}),
            std::make_shared<clock::ManualClock>(), std::make_shared<ids::SequentialIds>(), full);
        auto read = audit_capture(hub, lookup(), std::nullopt);
        // A read asks for no room, so the full journal does not stop it.
        EXPECT_NO_THROW(read->require_intent());
        auto write = audit_capture(hub, create_function(), std::nullopt);
        try {
            write->require_intent();
            // Reached only when require_intent let the change through, which must count as a
            // failure.
            ADD_FAILURE() << "admitted";
        } catch (const AwsError& error) {
            EXPECT_EQ(error.code, "AuditCapacityExceeded");
            EXPECT_EQ(error.status, 503);
        }
        // Both captures are still open here, so this shows that the refused call itself left
        // nothing behind.
        EXPECT_TRUE(full->reads().records().empty());
    }
}

TEST(ResourceEvents, RecordDeferAndCommitted) {
    Fixture fixture;
    fixture.hub->resource(Region("us-east-1"), "quoravin.ec2", "Network Configuration Changed",
                          {"arn:aws:ec2:us-east-1:123456789012:vpc/vpc-1"}, nullptr);
    auto events = fixture.kind("resource");
    ASSERT_EQ(events.size(), 1u);
    // A null detail stays null because there is no request to name; inside a context an object
    // detail gains the request's id, as the later checks show.
    EXPECT_EQ(events[0]["detail"], nullptr);  // outside a request: no requestId
    EXPECT_EQ(events[0]["quoravin"], (json{{"lineage", json::array()}}));
    EXPECT_EQ(events[0]["region"], "us-east-1");
    EXPECT_EQ(events[0]["account"], "123456789012");
    EXPECT_EQ(events[0]["version"], "0");
    EXPECT_EQ(fixture.records()[0]->id, events[0]["id"]);

    // committed reaches the hub only through the thread's observer.
    committed(Region("us-east-1"), "dynamodb", {"arn:t"}, json::object());
    // The count is still one: without an observer on this thread the call had no hub to go to.
    EXPECT_EQ(fixture.kind("resource").size(), 1u);
    {
        // Both scopes last only to the end of the block, so the delivery further down runs outside
        // the context in which the events were queued.
        ObserverScope observer(fixture.hub);
        ContextScope context(RequestContext{"req-9", {}, "us-east-1"});
        committed(Region("us-east-1"), "dynamodb", {"arn:t"}, json::object());
        // One more than the queue takes: 128 wait and the last is rejected and counted.
        for (int i = 0; i < 129; ++i) {
            fixture.hub->defer_resource(Region("us-east-1"), "quoravin.sqs",
                                        "Catalog Configuration Changed", {}, json::object());
        }
    }
    // Two records and not more: the committed event was written at once, while the deferred ones
    // are still waiting.
    events = fixture.kind("resource");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["source"], "quoravin.dynamodb");
    EXPECT_EQ(events[1]["detail-type"], "Resource Change");
    EXPECT_EQ(events[1]["detail"], (json{{"requestId", "req-9"}}));
    EXPECT_EQ(fixture.hub->pending_notifications(), 128u);
    EXPECT_EQ(fixture.hub->rejected_notifications(), 1u);
    // The next delivery pass records them inside the context that queued them.
    fixture.hub->deliver_due();
    EXPECT_EQ(fixture.hub->pending_notifications(), 0u);
    events = fixture.kind("resource");
    // The 2 records from before and the 128 delivered ones; the rejected one does not come back.
    ASSERT_EQ(events.size(), 130u);
    EXPECT_EQ(events[2]["source"], "quoravin.sqs");
    // The id comes from the context that was saved with the event, since no request is active on
    // this thread by now.
    EXPECT_EQ(events[2]["detail"], (json{{"requestId", "req-9"}}));
    EXPECT_EQ(fixture.hub->status()["rejectedCommitNotifications"], 1);

    ObservabilityConfig silent;
    // With lifecycle events off, neither the direct nor the deferred way leaves a trace, not even
    // in the queue.
    silent.lifecycle_events = false;
    Fixture quiet(silent);
    quiet.hub->resource(Region("us-east-1"), "s", "d", {}, nullptr);
    quiet.hub->defer_resource(Region("us-east-1"), "s", "d", {}, nullptr);
    EXPECT_TRUE(quiet.records().empty());
    EXPECT_EQ(quiet.hub->pending_notifications(), 0u);
}

// Many changes at once meet a journal with room for only some of their records (the rest of it
// held by changes still owed to a sink, and nothing compacts here): each change that the
// admission let run has its record kept, and each one refused was refused before it ran. All
// of them are admitted before any of them finishes, so a look at the room that reserves
// nothing lets every one run.
TEST(Capture, ConcurrentChangesRunOnlyWithTheirRecordsRoomReserved) {
    constexpr std::uint64_t limit = 1 << 20;
    test_support::TempDirectory dir;
    auto journal = journal::Journal::open(dir.path(), "123456789012", limit);
    // A record with over 1 KiB of padding that marks a change and still owes a delivery, so the
    // journal has to keep it and cannot make room by dropping it.
    const auto owed_change = [](int n) {
        journal::Record r;
        r.id = "owed-" + std::to_string(n);
        r.created_ms = 1000;
        r.kind = "audit";
        r.payload = {{"eventID", r.id}, {"padding", std::string(1024, 'x')}};
        r.changed_state = true;
        journal::DeliveryReceipt owed;
        owed.destination = "cloudwatch";
        r.receipts = {owed};
        return r;
    };
    // The loop below has no other end than the refusal, so the number of records needed to fill
    // the journal need not be known.
    int filled = 0;
    try {
        while (true) journal->append(owed_change(filled++));
    } catch (const AwsError& error) {
        ASSERT_EQ(error.code, "AuditCapacityExceeded");
    }
    // The first of them are delivered: their room is what the changes below may take.
    std::vector<std::pair<std::string, journal::DeliveryReceipt>> delivered;
    // Delivering 40 of these records frees a little over 40 KiB, meant to be enough for some of
    // the 64 callers and too little for all.
    for (int n = 0; n < 40; ++n) {
        journal::DeliveryReceipt done;
        done.destination = "cloudwatch";
        done.delivered = true;
        delivered.emplace_back("owed-" + std::to_string(n), done);
    }
    // Each receipt reports its own error; one that failed would leave less room than the test
    // counts on.
    for (const auto& error : journal->receipts(std::move(delivered))) ASSERT_FALSE(error);

    auto clock =
        std::make_shared<clock::ManualClock>(clock::WallTime(std::chrono::seconds(1'800'000'000)));
    ObservabilityConfig config;
    config.history_region = "us-west-2";
    auto hub = Observability::create(config, "123456789012",
                                     RegionCatalog({Region("us-east-1"), Region("us-west-2")}),
                                     clock, std::make_shared<ids::SequentialIds>(), journal);
    constexpr int callers = 64;
    // Every thread arrives here once, refused or not. A thread that left earlier would keep the
    // others waiting forever, so a refusal is caught and noted, not allowed to end the thread.
    std::barrier admitted(callers);
    std::mutex mutex;
    std::set<std::string> ran;
    int refused = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&] {
            auto capture = audit_capture(hub, create_function(), std::nullopt);
            // Copied before finish, which empties the event.
            const auto id = capture->event()->event_id;
            bool runs = true;
            try {
                capture->require_intent();
            } catch (const AwsError& error) {
                EXPECT_EQ(error.code, "AuditCapacityExceeded");
                runs = false;
            }
            admitted.arrive_and_wait();
            {
                // The set and the counter are shared by all the threads; the lock is released
                // before finish runs, so that the appends can overlap.
                std::lock_guard lock(mutex);
                if (runs) {
                    ran.insert(id);
                } else {
                    ++refused;
                }
            }
            // Those admitted finish as successful changes and must be kept. The refused ones
            // finish with 503, which is recorded as a failure, and their records may be lost
            // without harm to the claim tested here.
            if (runs)
                capture->finish(AwsResponse(201, "application/json", "{}"));
            else
                capture->finish(
                    AwsResponse(503, "application/json", R"({"__type":"AuditCapacityExceeded"})"));
        });
    }
    // After the joins no other thread touches the set and the counter, so they are read without
    // the lock.
    for (auto& thread : threads) thread.join();
    // Both groups must have members: with nobody admitted the last check would hold trivially, and
    // with nobody refused the room was never short.
    EXPECT_GT(ran.size(), 0u);
    EXPECT_GT(refused, 0);  // the room was for some of them only
    // Striking out every id that has a record leaves the changes that ran without one, which must
    // be none.
    for (const auto& record : journal->reads().records()) {
        if (record->kind == "audit") ran.erase(record->id);
    }
    EXPECT_TRUE(ran.empty()) << ran.size() << " changes ran unaudited, " << refused << " refused";
}

}  // namespace
}  // namespace quoravin::services::observability
