/*
 * Checks how SNS messages travel from Publish to a receiver and what is recorded about each
 * attempt. The first tests call plain functions and the State index directly; those on the
 * Delivering fixture run a whole service over a manual clock, local queues and fake HTTP and
 * function clients. Subscribe and Publish only put entries in the outbox; deliver_pending then
 * takes those that are due, sends them, and turns each answer into a history row, a later due time
 * or a dead-letter send. Its return value counts sends that succeeded, dead-letter sends included,
 * so a test reads it together with pending_deliveries and the history.
 */
#include "services/sns/delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "clients/catalog/change_log.hpp"
#include "clients/client_error.hpp"
#include "clients/http/http_client.hpp"
#include "models/error.hpp"
#include "routes/sqs/local_queues.hpp"
#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/function_invocation.hpp"
#include "services/invocation/local_names.hpp"
#include "services/sns/change.hpp"
#include "services/sns/decoded_test.hpp"
#include "services/sns/endpoints.hpp"
#include "services/sns/sns.hpp"
#include "services/sqs/sqs.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"
#include "test_support/thread_background.hpp"

namespace quoravin::services::sns {
namespace {

using decoded_test::execute;
using nlohmann::json;

const std::string east = "us-east-1";
// Must equal the ARN the service builds for the fixture's topic (region east, account
// 000000000000, name orders), because subscribe and publish send this text and never read
// CreateTopic's answer.
const std::string hub_topic = "arn:aws:sns:us-east-1:000000000000:orders";
// The name at the end has to match the queue a test creates with queue("dead"); the tests of judge
// use it only as text and need no such queue.
const std::string dead_queue = "arn:aws:sqs:us-east-1:000000000000:dead";

// Answers each POST with the next scripted status (the last one repeats); a status of 0 is a
// transport failure. Records every request.
class ScriptedHttp final : public clients::http::HttpClient {
  public:
    // Holds copies, since the body arrives as a view that need not outlive the call.
    struct Request {
        std::string url;
        clients::http::Headers headers;
        std::string body;
        std::vector<std::string> addresses;
    };

    // Needs at least one status: post clamps its index to the last element.
    explicit ScriptedHttp(std::vector<unsigned> statuses) : statuses_(std::move(statuses)) {}

    unsigned post(const std::string& url, const clients::http::Headers& headers,
                  std::string_view body, const std::vector<std::string>& addresses) const override {
        // Copied under the lock and run after it is released. The action may block for a long time
        // or call back into the service, and other workers must still be able to record their
        // requests meanwhile.
        std::function<void()> during;
        unsigned status = 0;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({url, headers, std::string(body), addresses});
            // The request has just been added, so size() - 1 is its index. With {200, 500, 500,
            // 200, 404} the fifth request gets 404, and so would a sixth.
            status = statuses_[std::min(requests_.size() - 1, statuses_.size() - 1)];
            during = during_;
        }
        if (during) during();
        // Thrown after the request was recorded, so a transport failure still counts as a request.
        // The service reports it as "InternalFailure: HTTP delivery failed".
        if (status == 0) throw clients::ClientError("HTTP request failed: timed out");
        return status;
    }

    // Returns a copy, so a test can look at the requests while workers are still posting.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Runs while the next requests are in flight.
    void during(std::function<void()> action) {
        // A request that has already copied the former action goes on with that one; later
        // requests see the new one.
        std::lock_guard lock(mutex_);
        during_ = std::move(action);
    }

  private:
    std::vector<unsigned> statuses_;
    mutable std::mutex mutex_;
    mutable std::vector<Request> requests_;
    std::function<void()> during_;
};

// Lets every POST to a URL that starts with the silent prefix time out; answers the others 200.
// Records each URL.
class SilentReceivers final : public clients::http::HttpClient {
  public:
    explicit SilentReceivers(std::string silent) : silent_(std::move(silent)) {}

    unsigned post(const std::string& url, const clients::http::Headers&, std::string_view,
                  const std::vector<std::string>&) const override {
        std::lock_guard lock(mutex_);
        // Recorded before the timeout is thrown, so posts_to counts attempts, not answers.
        urls_.push_back(url);
        // Every string starts with the empty prefix. Without the empty check, silence("") would
        // make all receivers time out instead of none.
        if (!silent_.empty() && url.starts_with(silent_)) {
            // The timeout type, where ScriptedHttp throws a plain ClientError: the back-off test
            // is about receivers that do not answer in time.
            throw clients::http::HttpTimeout("HTTP request failed: Operation timed out");
        }
        return 200;
    }
    void silence(std::string prefix) {
        std::lock_guard lock(mutex_);
        silent_ = std::move(prefix);
    }
    std::size_t posts_to(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(urls_.begin(), urls_.end(),
                          [&](const std::string& url) { return url.starts_with(prefix); }));
    }

  private:
    mutable std::mutex mutex_;
    std::string silent_;
    mutable std::vector<std::string> urls_;
};

// Accepts every event (or refuses with `refusal`) and keeps them.
class FakeFunctions final : public invocation::FunctionInvocation {
  public:
    // Answers with an empty object and records nothing; the Lambda test finds its deliveries in
    // invoke_async.
    invocation::FunctionOutcome invoke(std::string_view, std::string_view,
                                       const json&) const override {
        return invocation::Returned{json::object()};
    }
    void invoke_async(std::string_view region, std::string_view function,
                      const json& event) const override {
        std::lock_guard lock(mutex_);
        // Kept before the refusal is thrown, so refused events appear in calls as well.
        calls.push_back({std::string(region), std::string(function), event});
        if (refusal) throw *refusal;
    }

    struct Call {
        std::string region;
        std::string function;
        json event;
    };
    mutable std::mutex mutex_;
    // The Lambda test reads this without the lock. That works because it sets no runner and looks
    // only after deliver_pending has returned.
    mutable std::vector<Call> calls;
    // Once set, it refuses each further event until it is cleared; what is thrown is a copy.
    std::optional<AwsError> refusal;
};

// Gives "code: message (status)" for an AwsError and "" when the action succeeds, so an empty
// expected text in a table of rows means success. Other exception types pass through and fail the
// test.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const AwsError& error) {
        return error.code + ": " + error.message + " (" + std::to_string(error.status) + ")";
    }
    return "";
}

// No runner is set here, so deliver_pending has done its sends by the time it returns and tests
// can check results right after it. A test that wants worker threads calls with_runner itself.
class Delivering : public ::testing::Test {
  protected:
    Delivering() {
        service->with_sqs(sqs).with_functions(functions).with_http(http);
        // The topic has to exist before subscribe or publish is used, as both name it by ARN.
        run("CreateTopic", {{"Name", "orders"}});
    }
    // Workers hold the service: they end before it goes, so that none drops it last.
    ~Delivering() override { runner->join_all(); }

    json run(std::string_view operation, json input) {
        return execute(*service, east, operation, std::move(input));
    }
    // Returns the subscription's ARN even for a protocol that still awaits confirmation, which is
    // what ReturnSubscriptionArn asks for.
    std::string subscribe(const std::string& protocol, const std::string& endpoint,
                          json attributes = json::object()) {
        // Local HTTP deliveries carry no signature, and the subscription accepts that through this
        // attribute. It is added here so that each HTTP test need not repeat it.
        if (protocol == "http") attributes["LocalUnsignedDelivery"] = "true";
        json input{{"TopicArn", hub_topic},
                   {"Protocol", protocol},
                   {"Endpoint", endpoint},
                   {"ReturnSubscriptionArn", "true"}};
        if (!attributes.empty()) input["Attributes"] = attributes;
        return run("Subscribe", input)["SubscriptionArn"];
    }
    // Returns the queue's URL, which receive takes; subscriptions name the same queue by its ARN
    // instead.
    std::string queue(const std::string& name, json attributes = json::object()) {
        json input{{"QueueName", name}};
        if (!attributes.empty()) input["Attributes"] = attributes;
        return sqs->execute(east, "CreateQueue", input)["QueueUrl"];
    }
    // Takes at most ten messages. An answer without "Messages" becomes an empty array, so callers
    // can test size() or empty() directly.
    json receive(const std::string& url) {
        return sqs
            ->execute(east, "ReceiveMessage",
                      {{"QueueUrl", url},
                       {"MaxNumberOfMessages", 10},
                       {"MessageAttributeNames", {"All"}},
                       {"MessageSystemAttributeNames", {"All"}}})
            .value("Messages", json::array());
    }
    json publish(json input) {
        input["TopicArn"] = hub_topic;
        return run("Publish", input);
    }
    json history() { return to_json(service->state().history()); }
    // Copies the entries out, with the state held in a local for the whole loop, so the result
    // stays valid when a later pass changes the outbox.
    std::vector<Delivery> outbox() {
        std::vector<Delivery> out;
        const auto state = service->state();
        for (const auto& [position, delivery] : state.outbox()) out.push_back(*delivery);
        return out;
    }
    // Time moves only through this call: due times, retry delays and back-off stand still between
    // two calls, however long a test runs.
    void advance(std::int64_t ms) { clock->advance(std::chrono::milliseconds(ms)); }

    // The order of these members matters: clock and ids are initialised before sqs and service,
    // whose initialisers take them. Queues and service share one clock, so advance moves both.
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::shared_ptr<ids::SequentialIds> ids = std::make_shared<ids::SequentialIds>();
    std::shared_ptr<routes::sqs::LocalQueues> sqs = std::make_shared<routes::sqs::LocalQueues>(
        std::make_shared<sqs::Sqs>("000000000000", clock, ids, "http://localhost:4566"));
    std::shared_ptr<FakeFunctions> functions = std::make_shared<FakeFunctions>();
    // One scripted 200 that repeats, so each POST succeeds unless a test installs another client.
    std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>(std::vector<unsigned>{200});
    // Given to the service only by the test that needs worker threads; joining it is harmless in
    // the others.
    std::shared_ptr<test_support::ThreadBackground> runner =
        std::make_shared<test_support::ThreadBackground>();
    std::shared_ptr<Sns> service = std::make_shared<Sns>("000000000000", clock, ids);
};

// Fills in just what the index looks at: subscription, group and due time.
Delivery queued_entry(const std::string& subscription, std::optional<std::string> group,
                      std::int64_t due) {
    Delivery delivery;
    // Must come before group is moved from below. Subscription A with group g due at 100 gives
    // "A/g/100"; without a group and due at 50 it gives "A/-/50".
    delivery.id = subscription + "/" + group.value_or("-") + "/" + std::to_string(due);
    delivery.subscription.arn = subscription;
    delivery.group = std::move(group);
    delivery.due = due;
    return delivery;
}

// Two rules work together: within one group of one subscription only the entry at the lowest
// position is ready, and among ready entries the earliest due time wins.
TEST(OutboxIndex, SelectionTakesReadyEntriesByDueTimeAndKeepsGroupsInOrder) {
    State state;
    const auto put = [&](std::uint64_t position, const Delivery& delivery) {
        state.set_delivery(position, std::make_shared<Delivery>(delivery));
    };
    put(1, queued_entry("A", "g", 100));
    put(2, queued_entry("A", "g", 0));  // waits behind 1, however due
    put(3, queued_entry("A", std::nullopt, 50));
    put(4, queued_entry("B", "g", 0));  // another subscription's group of the same name
    put(5, queued_entry("C", std::nullopt, 500));
    const std::int64_t now = 200;
    const struct {
        // Subscriptions to pass over, as if a send to them were under way.
        std::set<std::string> busy;
        std::optional<std::uint64_t> expected;
    } rows[] = {
        {{}, 4}, {{"B"}, 3}, {{"A"}, 4}, {{"A", "B"}, std::nullopt},  // C is not due yet
    };
    // At 200 the ready entries are 1 (due 100), 3 (due 50) and 4 (due 0), so 4 is chosen. With B
    // busy, 3 comes before 1; with A busy, 4 is left; with both busy nothing is left.
    for (const auto& row : rows) {
        EXPECT_EQ(state.next_due(now, row.busy), row.expected) << row.busy.size();
    }
    // Counts subscriptions, not entries: A has two ready ones but counts once, which with B makes
    // 2. The third argument caps the count, hence 1 in the next check. At 600 C is due too, so B
    // and C remain when A is busy.
    EXPECT_EQ(state.due_subscriptions(now, {}, 16, Lane::direct), 2u);
    EXPECT_EQ(state.due_subscriptions(now, {}, 1, Lane::direct), 1u);
    EXPECT_EQ(state.due_subscriptions(600, {"A"}, 16, Lane::direct), 2u);

    // The first of the group leaves: the second is ready and due first.
    auto first = state.outbox().at(1);
    // A null pointer removes the entry; first still owns it, so it can be put back below. Entry 2,
    // due at 0, is now the head of its group and beats entry 3, due at 50.
    state.set_delivery(1, nullptr);
    EXPECT_EQ(state.next_due(now, {"B"}), 2u);
    // Taken back (a change undone): the second waits again.
    state.set_delivery(1, first);
    EXPECT_EQ(state.next_due(now, {"B"}), 3u);
    // Rescheduling keeps an entry's place in its group.
    auto later = std::make_shared<Delivery>(*first);
    // A changed copy replaces the stored entry, which itself is left as it was.
    later->due = 1000;
    state.set_delivery(1, later);
    // Entry 1 is now due at 1000 but still heads its group, so entry 2 stays blocked although it
    // has been due since 0. Letting it pass would break the order within the group.
    EXPECT_EQ(state.next_due(now, {"B"}), 3u);
    state.set_delivery(3, nullptr);
    // With entry 3 gone too, this proves that entry 2 is held back by entry 1 and was not merely
    // beaten by an earlier due time.
    EXPECT_EQ(state.next_due(now, {"B"}), std::nullopt);
    // Lists what the subscription has in the outbox whether ready or not.
    EXPECT_EQ(state.deliveries_of("A"), (std::set<std::uint64_t>{1, 2}));
}

// judge works on values alone, the entry, the failure and the time, so policy limits that would
// take days are checked here without a service or a clock.
TEST(DeliveryOutcome, FailuresAreJudgedByClassPolicyAndAge) {
    // Builds an entry as it stands while a send is under way: attempts already includes that send.
    const auto taken = [](const std::string& protocol, std::uint64_t attempts, bool dead,
                          bool redrive) {
        Delivery delivery;
        delivery.id = "d";
        delivery.subscription.arn = hub_topic + ":s";
        delivery.subscription.topic = hub_topic;
        delivery.subscription.protocol = protocol;
        if (redrive) {
            // Subscription attributes are text, so the policy is stored as a JSON string and not
            // as an object.
            delivery.subscription.attrs["RedrivePolicy"] =
                json{{"deadLetterTargetArn", dead_queue}}.dump();
        }
        delivery.envelope = {{"Type", "Notification"}, {"MessageId", "m"}};
        delivery.attempts = attempts;
        delivery.dead_letter = dead;
        // Created at 0, so a row's now is at the same time the age of its entry.
        delivery.created = 0;
        return delivery;
    };
    // The receiver's status travels as the error's status, and the outcome depends on it: 500 and
    // 429 are tried again, 404 and 301 are not.
    const auto http_status = [](std::uint16_t status) {
        return AwsError("DeliveryFailure", "HTTP receiver returned " + std::to_string(status),
                        status);
    };
    const AwsError transport("InternalFailure", "HTTP delivery failed", 500);
    const AwsError missing("QueueDoesNotExist", "The specified queue does not exist", 400);
    const std::int64_t now = 1000;
    // 23 days in milliseconds: 23 * 86,400,000 = 1,987,200,000. An entry of exactly this age is
    // still retried; one millisecond more ends it.
    const std::int64_t lifetime = 1'987'200'000;
    using Kind = Outcome::Kind;
    // The retry delay follows the protocol and the attempt: HTTP goes again at once after attempt
    // 1 and after 1 s following attempt 4, and attempt 51 is its last. SQS waits 20 s at attempt
    // 60. A missing queue ends an ordinary send at once, yet a dead-letter send that meets the
    // same error is retried after 60 s, so the dead-letter queue may still be created.
    const struct {
        std::string name;
        Delivery in_flight;
        AwsError failure;
        std::int64_t now;
        Kind kind;
        std::int64_t due;  // of the entry that stays
    } rows[] = {
        {"500 retried at once", taken("http", 1, false, false), http_status(500), now, Kind::retry,
         now},
        {"429 retried", taken("http", 1, false, false), http_status(429), now, Kind::retry, now},
        {"transport failure retried after 1 s", taken("https", 4, false, false), transport, now,
         Kind::retry, now + 1000},
        {"404 given up", taken("http", 1, false, false), http_status(404), now, Kind::failed, 0},
        {"301 given up", taken("http", 1, false, false), http_status(301), now, Kind::failed, 0},
        {"404 dead-lettered", taken("http", 1, false, true), http_status(404), now,
         Kind::dead_letter, now},
        {"51st HTTP attempt is the last", taken("http", 51, false, false), http_status(500), now,
         Kind::failed, 0},
        {"SQS retried after 20 s", taken("sqs", 60, false, false), transport, now, Kind::retry,
         now + 20000},
        {"missing queue is permanent", taken("sqs", 1, false, false), missing, now, Kind::failed,
         0},
        {"dead-letter send retried after 60 s", taken("sqs", 1, true, true), missing, now,
         Kind::retry, now + 60000},
        {"23 days exactly still retried", taken("sqs", 1, false, false), transport, lifetime,
         Kind::retry, lifetime + 20000},
        {"23 days and 1 ms given up", taken("sqs", 1, false, true), transport, lifetime + 1,
         Kind::dead_letter, lifetime + 1},
        {"dead-lettered entry given up after 23 days", taken("sqs", 1, true, true), transport,
         lifetime + 1, Kind::failed, 0},
    };
    for (const auto& row : rows) {
        const auto outcome = judge(row.in_flight, row.in_flight, row.failure, row.now);
        EXPECT_EQ(outcome.kind, row.kind) << row.name;
        // The error as kept in the entry and in the history: code and message without the status
        // number.
        const auto text = row.failure.code + ": " + row.failure.message;
        // An entry comes back for a retry or a dead-letter send, and none once the delivery is
        // given up.
        if (outcome.entry) {
            EXPECT_EQ(outcome.entry->due, row.due) << row.name;
            EXPECT_EQ(outcome.entry->last_error, text) << row.name;
        }
        switch (row.kind) {
            case Kind::retry:
                // Compared as a whole, so an added or missing key fails the test. NextAttempt is
                // the same time as the entry's new due time.
                EXPECT_EQ(outcome.history, (json{{"Attempts", row.in_flight.attempts},
                                                 {"Error", text},
                                                 {"MessageId", "m"},
                                                 {"NextAttempt", row.due},
                                                 {"Status", "Retrying"},
                                                 {"SubscriptionArn", hub_topic + ":s"}}))
                    << row.name;
                break;
            case Kind::dead_letter:
                // The same entry goes on as a dead-letter send with its attempts counted from 0
                // again. The history stays null because the row is written only when that send has
                // ended.
                EXPECT_TRUE(outcome.entry->dead_letter) << row.name;
                EXPECT_EQ(outcome.entry->attempts, 0u) << row.name;
                EXPECT_TRUE(outcome.history.is_null()) << row.name;
                break;
            case Kind::failed:
                EXPECT_FALSE(outcome.entry) << row.name;
                EXPECT_EQ(outcome.history["Status"], "Failed") << row.name;
                EXPECT_EQ(outcome.history["Error"], text) << row.name;
                break;
            // No row expects this kind; success is checked after the loop.
            case Kind::delivered:
                break;
        }
    }
    // A dead-letter send that succeeds on its third attempt: the kind is delivered, but the
    // recorded status is DeadLettered, and LastError keeps the failure that came before the
    // success.
    auto retried = taken("http", 3, true, true);
    retried.last_error = "InternalFailure: HTTP delivery failed";
    const auto delivered = judge(retried, retried, std::nullopt, now);
    EXPECT_EQ(delivered.kind, Kind::delivered);
    EXPECT_EQ(delivered.history, (json{{"Attempts", 3},
                                       {"LastError", "InternalFailure: HTTP delivery failed"},
                                       {"MessageId", "m"},
                                       {"Status", "DeadLettered"},
                                       {"SubscriptionArn", hub_topic + ":s"}}));
}

TEST(DeliveryForms, LambdaAttributesAndEvent) {
    const json attrs{
        {"n", {{"DataType", "Number"}, {"StringValue", "1.5"}}},
        {"f", {{"DataType", "Number.float"}, {"StringValue", "2"}}},
        {"a", {{"DataType", "String.Array"}, {"StringValue", "[1]"}}},
        {"s", {{"DataType", "String.custom"}, {"StringValue", "x"}}},
        {"b", {{"DataType", "Binary"}, {"BinaryValue", "AAE="}}},
    };
    // Only Binary and custom String types keep their type name. Number, Number.float and
    // String.Array all become "String", with the text of the value unchanged: "1.5" stays a string
    // and "[1]" is not parsed.
    EXPECT_EQ(lambda_attrs(attrs), (json{{"a", {{"Type", "String"}, {"Value", "[1]"}}},
                                         {"b", {{"Type", "Binary"}, {"Value", "AAE="}}},
                                         {"f", {{"Type", "String"}, {"Value", "2"}}},
                                         {"n", {{"Type", "String"}, {"Value", "1.5"}}},
                                         {"s", {{"Type", "String.custom"}, {"Value", "x"}}}}));
    // No attributes give an empty object, not null.
    EXPECT_EQ(lambda_attrs(json::object()), json::object());

    Delivery delivery;
    delivery.subscription.arn = hub_topic + ":s";
    delivery.subscription.topic = hub_topic;
    delivery.envelope = {{"Type", "Notification"}, {"MessageId", "m"}, {"Message", "hi"}};
    delivery.sqs_attrs = json::object();
    // MessageAttributes is present as an empty object although the envelope has no such key, so a
    // function can read it without checking.
    EXPECT_EQ(lambda_event(delivery), (json{{"Records",
                                             {{{"EventSource", "aws:sns"},
                                               {"EventSubscriptionArn", hub_topic + ":s"},
                                               {"EventVersion", "1.0"},
                                               {"Sns",
                                                {{"Message", "hi"},
                                                 {"MessageAttributes", json::object()},
                                                 {"MessageId", "m"},
                                                 {"Type", "Notification"}}}}}}}));
    // No region is passed in: it is worked out from the entry, whose ARNs name us-east-1.
    EXPECT_EQ(delivery_region(delivery), "us-east-1");
    delivery.subscription.attrs["RedrivePolicy"] = "not json";
    // A policy that is not JSON, or whose target is not a string as in the next case, counts as
    // having no dead-letter queue. It does not throw, so such an entry can still be judged.
    EXPECT_EQ(dlq(delivery), std::nullopt);
    delivery.subscription.attrs["RedrivePolicy"] = R"({"deadLetterTargetArn":7})";
    EXPECT_EQ(dlq(delivery), std::nullopt);
}

// Calls deliver directly, so neither Subscribe's check nor the outbox comes into play and deliver
// has to refuse by itself.
TEST_F(Delivering, HttpAttemptsReachOnlyThisHost) {
    // Subscriptions stored before the rule, or names whose records changed since Subscribe, are
    // checked again at every attempt: none of them is posted to.
    service->with_names(
        std::make_shared<invocation::FixedNames>(std::map<std::string, std::vector<std::string>>{
            {"receiver.example.test", {"127.0.0.5", "::1"}},
            {"moved.example.test", {"192.0.2.10"}}}));
    // The whole text failure_of returns for an endpoint that leads off this host.
    const std::string refused = "InvalidParameter: " + std::string(off_host_endpoint) + " (400)";
    const struct {
        std::string endpoint;
        std::string expected;
        std::vector<std::string> pinned;  // empty: no POST at all
    } rows[] = {
        {"http://127.0.0.1/hook", "", {"127.0.0.1"}},
        {"http://[::1]:8080/hook", "", {"::1"}},
        {"https://receiver.example.test/hook", "", {"127.0.0.5", "::1"}},
        {"http://192.0.2.10/", refused, {}},
        {"http://moved.example.test/hook", refused, {}},
        // Not (yet) among the system's names: failed, tried again by the delivery policy.
        {"http://example.invalid/", "InternalFailure: HTTP delivery failed (500)", {}},
    };
    Delivery delivery;
    delivery.id = "d";
    delivery.subscription.arn = hub_topic + ":s";
    delivery.subscription.topic = hub_topic;
    delivery.subscription.protocol = "http";
    delivery.envelope = {{"Type", "Notification"}, {"MessageId", "m"}, {"Message", "hi"}};
    delivery.sqs_attrs = json::object();
    for (const auto& row : rows) {
        // A new client for each row, so the request count below belongs to that row alone.
        const auto scripted = std::make_shared<ScriptedHttp>(std::vector<unsigned>{200});
        service->with_http(scripted);
        delivery.subscription.endpoint = row.endpoint;
        EXPECT_EQ(failure_of([&] { service->deliver(east, delivery); }), row.expected)
            << row.endpoint;
        const auto requests = scripted->requests();
        // ASSERT, because the next check reads requests[0].
        ASSERT_EQ(requests.size(), row.pinned.empty() ? 0u : 1u) << row.endpoint;
        if (!requests.empty()) {
            // The POST is handed the very addresses the name resolved to: both of them for
            // receiver.example.test, and the literal one where the URL holds an address.
            EXPECT_EQ(requests[0].addresses, row.pinned) << row.endpoint;
        }
    }
}

TEST_F(Delivering, HttpAnswersBecomeOutcomesByStatus) {
    Delivery delivery;
    delivery.id = "d";
    delivery.subscription.arn = hub_topic + ":s";
    delivery.subscription.topic = hub_topic;
    delivery.subscription.protocol = "http";
    delivery.subscription.endpoint = "http://127.0.0.1/hook";
    delivery.envelope = {{"Type", "Notification"}, {"MessageId", "m"}, {"Message", "hi"}};
    delivery.sqs_attrs = json::object();
    // 200 and 299 pass. The other statuses, 100 and 301 among them, become an error whose message
    // has the number and its usual phrase; 599 has no such phrase, so the number stands alone. 0
    // is ScriptedHttp's transport failure.
    const struct {
        unsigned status;
        std::string expected;
    } rows[] = {
        {200, ""},
        {299, ""},
        {500, "DeliveryFailure: HTTP receiver returned 500 Internal Server Error (500)"},
        {503, "DeliveryFailure: HTTP receiver returned 503 Service Unavailable (503)"},
        {429, "DeliveryFailure: HTTP receiver returned 429 Too Many Requests (429)"},
        {404, "DeliveryFailure: HTTP receiver returned 404 Not Found (404)"},
        {301, "DeliveryFailure: HTTP receiver returned 301 Moved Permanently (301)"},
        {100, "DeliveryFailure: HTTP receiver returned 100 Continue (100)"},
        {599, "DeliveryFailure: HTTP receiver returned 599 (599)"},
        {0, "InternalFailure: HTTP delivery failed (500)"},
    };
    for (const auto& row : rows) {
        service->with_http(std::make_shared<ScriptedHttp>(std::vector<unsigned>{row.status}));
        EXPECT_EQ(failure_of([&] { service->deliver(east, delivery); }), row.expected)
            << row.status;
    }

    // The headers in their order; a raw delivery says so and carries the bare message.
    service->with_http(http);
    delivery.subscription.attrs["RawMessageDelivery"] = "true";
    service->deliver(east, delivery);
    // An unknown protocol is refused before any request is made, which is why exactly one request,
    // the raw one, is expected below.
    delivery.subscription.protocol = "ftp";
    EXPECT_EQ(failure_of([&] { service->deliver(east, delivery); }),
              "InvalidParameter: Unsupported delivery protocol (400)");
    const auto requests = http->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "http://127.0.0.1/hook");
    EXPECT_EQ(requests[0].body, "hi");
    // Headers form a sequence of pairs, so this comparison fixes their order as well. The
    // confirmation test relies on that when it reads the message type as headers[1].
    EXPECT_EQ(requests[0].headers,
              (clients::http::Headers{{"content-type", "text/plain; charset=UTF-8"},
                                      {"x-amz-sns-message-type", "Notification"},
                                      {"x-amz-sns-message-id", "m"},
                                      {"x-amz-sns-topic-arn", hub_topic},
                                      {"x-amz-sns-subscription-arn", hub_topic + ":s"},
                                      {"x-quoravin-unsigned-sns", "true"},
                                      {"x-amz-sns-rawdelivery", "true"}}));
}

TEST_F(Delivering, SqsGetsTheRawMessageOrTheEnvelopeAsFiltered) {
    const auto raw_url = queue("raw");
    const auto whole_url = queue("whole");
    // The policy lets through only messages whose color attribute is red; the other subscription
    // has no policy and gets both messages.
    const auto raw =
        subscribe("sqs", "arn:aws:sqs:us-east-1:000000000000:raw",
                  {{"RawMessageDelivery", "true"}, {"FilterPolicy", R"({"color":["red"]})"}});
    subscribe("sqs", "arn:aws:sqs:us-east-1:000000000000:whole");
    const auto red = publish(
        {{"Message", "hi"},
         {"Subject", "s"},
         {"MessageAttributes", {{"color", {{"DataType", "String"}, {"StringValue", "red"}}}}}});
    publish(
        {{"Message", "blue"},
         {"MessageAttributes", {{"color", {{"DataType", "String"}, {"StringValue", "blue"}}}}}});
    EXPECT_EQ(receive(raw_url).size(), 0u);  // nothing is sent while publishing
    // Red goes to both queues and blue only to the unfiltered one: 2 + 1 = 3 sends.
    EXPECT_EQ(service->deliver_pending(), 3u);
    EXPECT_EQ(service->pending_deliveries(), 0u);

    const auto raws = receive(raw_url);
    ASSERT_EQ(raws.size(), 1u);
    EXPECT_EQ(raws[0]["Body"], "hi");
    // In a raw delivery the message attributes become attributes of the SQS message, in the
    // publisher's own form.
    EXPECT_EQ(raws[0]["MessageAttributes"]["color"]["StringValue"], "red");
    const auto wholes = receive(whole_url);
    ASSERT_EQ(wholes.size(), 2u);
    auto envelope = json::parse(wholes[0]["Body"].get<std::string>());
    EXPECT_EQ(envelope["MessageId"], red["MessageId"]);
    // The time and the id are taken out so that the rest can be compared exactly; the id has just
    // been checked against Publish's answer.
    envelope.erase("Timestamp");
    envelope.erase("MessageId");
    // Inside the envelope an attribute has the keys Type and Value, not the DataType and
    // StringValue it was published with.
    EXPECT_EQ(envelope,
              (json{{"Message", "hi"},
                    {"MessageAttributes", {{"color", {{"Type", "String"}, {"Value", "red"}}}}},
                    {"Subject", "s"},
                    {"TopicArn", hub_topic},
                    {"Type", "Notification"}}));
    const auto recorded = history();
    ASSERT_EQ(recorded.size(), 3u);
    // The first row belongs to the raw subscription, which was made first, for the message
    // published first. LastError is present as null when no attempt failed.
    EXPECT_EQ(recorded[0], (json{{"Attempts", 1},
                                 {"LastError", nullptr},
                                 {"MessageId", red["MessageId"]},
                                 {"Status", "Delivered"},
                                 {"SubscriptionArn", raw}}));
}

TEST_F(Delivering, RefusedSqsDeliveriesAreDeadLetteredOrFailedAtOnce) {
    const auto dead_url = queue("dead");
    queue("eleven");
    const auto redrive = json{{"deadLetterTargetArn", dead_queue}}.dump();
    subscribe("sqs", "arn:aws:sqs:us-east-1:000000000000:eleven",
              {{"RawMessageDelivery", "true"}, {"RedrivePolicy", redrive}});
    // This queue is never created and the subscription has no redrive policy, so its delivery can
    // only fail.
    const auto gone = subscribe("sqs", "arn:aws:sqs:us-east-1:000000000000:gone");
    json attributes = json::object();
    // Eleven attributes are one more than a raw SQS delivery may carry, so that send is refused
    // before it reaches the queue.
    for (int i = 0; i < 11; ++i) {
        attributes["a" + std::to_string(i)] = {{"DataType", "String"}, {"StringValue", "v"}};
    }
    // One pass is enough for both steps: the refused entry comes back as a dead-letter send due at
    // once, and the same deliver_pending sends it.
    const auto published = publish({{"Message", "m"}, {"MessageAttributes", attributes}});
    EXPECT_EQ(service->deliver_pending(), 1u);  // the dead-letter send; the missing queue fails
    EXPECT_EQ(service->pending_deliveries(), 0u);

    const auto dead = receive(dead_url);
    ASSERT_EQ(dead.size(), 1u);
    // The dead letter is the full envelope although the subscription is raw. It has no SQS
    // attributes of its own, so the limit of ten does not stop it a second time.
    const auto envelope = json::parse(dead[0]["Body"].get<std::string>());
    EXPECT_EQ(envelope["MessageId"], published["MessageId"]);
    EXPECT_EQ(envelope["Message"], "m");
    EXPECT_FALSE(dead[0].contains("MessageAttributes"));

    // Keyed by status, so the test does not depend on which of the two subscriptions ends first.
    std::map<std::string, json> by_status;
    for (const auto& item : history()) by_status[item["Status"]] = item;
    ASSERT_EQ(by_status.size(), 2u);
    // This is the dead-letter send itself; the refused raw attempt before it is not included, as
    // the count restarted at 0.
    EXPECT_EQ(by_status["DeadLettered"]["Attempts"], 1);
    EXPECT_EQ(by_status["DeadLettered"]["LastError"],
              "InvalidParameter: Raw SQS delivery supports at most ten message attributes");
    EXPECT_EQ(by_status["Failed"]["SubscriptionArn"], gone);
    EXPECT_EQ(by_status["Failed"]["Attempts"], 1);
    // The first 18 characters are the code and its colon; the wording after them comes from the
    // queue service and is left open.
    EXPECT_EQ(by_status["Failed"]["Error"].get<std::string>().substr(0, 18), "QueueDoesNotExist:");
}

TEST_F(Delivering, FifoDeadLetterQueueGetsTheGroupOrItsOwn) {
    // With content-based deduplication off, a FIFO queue refuses a message that brings no
    // deduplication id, so the dead-letter send has to supply both the group and the id.
    const auto dead_url =
        queue("dead.fifo", {{"FifoQueue", "true"}, {"ContentBasedDeduplication", "false"}});
    const auto redrive =
        json{{"deadLetterTargetArn", "arn:aws:sqs:us-east-1:000000000000:dead.fifo"}}.dump();
    // The target queue does not exist, so both messages take the way to the dead-letter queue.
    subscribe("sqs", "arn:aws:sqs:us-east-1:000000000000:gone", {{"RedrivePolicy", redrive}});
    const auto first = publish({{"Message", "one"}});
    const auto second = publish({{"Message", "two"}, {"MessageGroupId", "g"}});
    service->deliver_pending();
    const auto dead = receive(dead_url);
    ASSERT_EQ(dead.size(), 2u);
    // Keyed by message id, because the two messages are in different groups and their order is not
    // part of the check.
    std::map<std::string, std::pair<json, json>> groups;
    for (const auto& message : dead) {
        const auto envelope = json::parse(message["Body"].get<std::string>());
        groups[envelope["MessageId"]] = {message["Attributes"]["MessageGroupId"],
                                         message["Attributes"]["MessageDeduplicationId"]};
    }
    // A message published without a group goes under "sns-dlq"; one with a group keeps it. Either
    // way its own message id serves as the deduplication id.
    EXPECT_EQ(groups[first["MessageId"]], std::pair(json("sns-dlq"), first["MessageId"]));
    EXPECT_EQ(groups[second["MessageId"]], std::pair(json("g"), second["MessageId"]));
}

TEST_F(Delivering, HttpReceiverConfirmsThenGetsRetriedNotifications) {
    // In order: 200 for the confirmation, then 500, 500 and 200 for the first message, then 404
    // for the second.
    http = std::make_shared<ScriptedHttp>(std::vector<unsigned>{200, 500, 500, 200, 404});
    service->with_http(http);
    EXPECT_EQ(subscribe("http", "http://127.0.0.1:8080/sns").substr(0, hub_topic.size()),
              hub_topic);
    EXPECT_EQ(service->deliver_pending(), 1u);
    auto requests = http->requests();
    ASSERT_EQ(requests.size(), 1u);
    auto confirmation = json::parse(requests[0].body);
    // Read before it is erased: it is needed for the expected SubscribeURL and to confirm the
    // subscription.
    const auto token = confirmation["Token"].get<std::string>();
    confirmation.erase("Timestamp");
    confirmation.erase("MessageId");
    confirmation.erase("Token");
    EXPECT_EQ(
        confirmation,
        (json{{"LocalUnsignedDelivery", true},
              {"Message",
               "Confirm this local unsigned subscription using ConfirmSubscription with "
               "TopicArn and Token."},
              {"SubscribeURL", "/?Action=ConfirmSubscription&Token=" + token +
                                   "&TopicArn=arn%3Aaws%3Asns%3Aus-east-1%3A000000000000%3Aorders"},
              {"TopicArn", hub_topic},
              {"Type", "SubscriptionConfirmation"}}));
    EXPECT_EQ(requests[0].headers[1].second, "SubscriptionConfirmation");
    // Until this call the subscription is pending and published messages do not go to it.
    run("ConfirmSubscription", {{"TopicArn", hub_topic}, {"Token", token}});

    // 500, 500, then 200: the first retries are due at once.
    publish({{"Message", "m"}});
    // Three POSTs but a result of 1: failed attempts are not counted, and both retries happen
    // within the same pass because they are due at once.
    EXPECT_EQ(service->deliver_pending(), 1u);
    requests = http->requests();
    // One confirmation and three attempts; requests[3] is the attempt that succeeded.
    ASSERT_EQ(requests.size(), 4u);
    const auto body = json::parse(requests[3].body);
    EXPECT_EQ(body["Message"], "m");
    EXPECT_EQ(body["LocalUnsignedDelivery"], true);
    auto recorded = history();
    // One row for the confirmation, two for the retries and one for the success. The last keeps
    // the error of the attempt before it.
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[1]["Status"], "Retrying");
    EXPECT_EQ(recorded[3]["Status"], "Delivered");
    EXPECT_EQ(recorded[3]["Attempts"], 3);
    EXPECT_EQ(recorded[3]["LastError"],
              "DeliveryFailure: HTTP receiver returned 500 Internal Server Error");

    // 404: one attempt, then given up.
    publish({{"Message", "n"}});
    EXPECT_EQ(service->deliver_pending(), 0u);
    EXPECT_EQ(http->requests().size(), 5u);
    EXPECT_EQ(service->pending_deliveries(), 0u);
    EXPECT_EQ(history().back()["Status"], "Failed");
}

TEST_F(Delivering, LambdaGetsOneRecordAndItsRefusalIsAnOutcome) {
    const auto function = "arn:aws:lambda:us-east-1:000000000000:function:f";
    const auto arn = subscribe("lambda", function);
    publish({{"Message", "m"},
             {"MessageAttributes", {{"n", {{"DataType", "Number"}, {"StringValue", "5"}}}}}});
    EXPECT_EQ(service->deliver_pending(), 1u);
    ASSERT_EQ(functions->calls.size(), 1u);
    // call and record refer into functions->calls, which grows with the second message below, so
    // they must not be used after that.
    const auto& call = functions->calls[0];
    EXPECT_EQ(call.region, east);
    EXPECT_EQ(call.function, function);
    ASSERT_EQ(call.event["Records"].size(), 1u);
    const auto& record = call.event["Records"][0];
    EXPECT_EQ(record["EventSource"], "aws:sns");
    EXPECT_EQ(record["EventSubscriptionArn"], arn);
    EXPECT_EQ(record["Sns"]["MessageAttributes"]["n"], (json{{"Type", "String"}, {"Value", "5"}}));

    // A 404 from the function service is permanent like one from an HTTP receiver: the entry fails
    // on its first attempt and is not kept.
    functions->refusal = AwsError("ResourceNotFoundException", "Function not found", 404);
    publish({{"Message", "m"}});
    EXPECT_EQ(service->deliver_pending(), 0u);
    EXPECT_EQ(history().back()["Status"], "Failed");
    EXPECT_EQ(history().back()["Error"], "ResourceNotFoundException: Function not found");
}

TEST_F(Delivering, AnOutcomeForAnEntryRemovedInFlightIsDropped) {
    http = std::make_shared<ScriptedHttp>(std::vector<unsigned>{200});
    service->with_http(http);
    const auto arn = subscribe("http", "http://127.0.0.1:8080/sns");
    // Runs inside the POST, when the entry has been taken but has no outcome yet. Unsubscribe
    // changes the service from within the send, on the same thread, so the service must hold no
    // lock across a POST.
    http->during([&] { run("Unsubscribe", {{"SubscriptionArn", arn}}); });
    // The receiver answered 200, but the entry is gone from the outbox, so nothing is counted and
    // no history row is written.
    EXPECT_EQ(service->deliver_pending(), 0u);
    EXPECT_EQ(http->requests().size(), 1u);
    EXPECT_EQ(service->pending_deliveries(), 0u);
    EXPECT_EQ(history(), json::array());
}

// A taking lost to a failed flush leaves its subscription free: the next pass delivers the
// entry, once.
TEST_F(Delivering, ATakingLostToAFailedFlushLeavesItsSubscriptionFree) {
    // Declared first so that it is destroyed last, after the service that writes its log there.
    test_support::TempDirectory directory;
    const auto files = std::make_shared<test_support::FailingLogFiles>();
    // A second service on the fixture's clock and queues, as the fixture's own has no store and so
    // no flush that could fail.
    auto logged = std::make_shared<Sns>("000000000000", clock, ids);
    logged->with_sqs(sqs).with_store(std::make_shared<clients::catalog::MemorySnapshotStore>(),
                                     std::make_shared<clients::catalog::ChangeLog>(
                                         directory.path(), "sns", "000000000000/sns", nullptr,
                                         clients::catalog::ChangeLog::Options{}, files));
    const auto url = queue("jobs");
    execute(*logged, east, "CreateTopic", {{"Name", "orders"}});
    execute(*logged, east, "Subscribe",
            {{"TopicArn", hub_topic},
             {"Protocol", "sqs"},
             {"Endpoint", "arn:aws:sqs:us-east-1:000000000000:jobs"}});
    execute(*logged, east, "Publish", {{"TopicArn", hub_topic}, {"Message", "m"}});
    // Set only after Publish, so that the sync that fails is the one recording the taking and not
    // the one that stored the message.
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    EXPECT_EQ(failure_of([&] { logged->deliver_pending(); }),
              "InternalFailure: Cannot sync catalog transaction (500)");
    // Nothing was sent: the entry is still there, and the next pass sends it without any wait.
    EXPECT_EQ(logged->pending_deliveries(), 1u);
    EXPECT_EQ(logged->deliver_pending(), 1u);
    EXPECT_EQ(logged->pending_deliveries(), 0u);
    EXPECT_EQ(receive(url).size(), 1u);
}

TEST_F(Delivering, SlowReceiversHoldUpNoOtherSubscription) {
    // From here on deliver_pending hands sends to worker threads and can return before they end,
    // so results are polled for.
    service->with_runner(runner, nullptr);
    const auto url = queue("fast");
    subscribe("sqs", "arn:aws:sqs:us-east-1:000000000000:fast");
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // Holds each POST until released is set. The lambda refers to locals of this test, so the
    // sends have to end before the test does.
    http->during([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
    });
    // More receivers holding their confirmation than a lane has workers; every worker of the
    // lane is held before the message is published. The queue is served meanwhile.
    for (std::size_t i = 0; i < delivery_workers + 4; ++i) {
        subscribe("http", "http://127.0.0.1:" + std::to_string(8000 + i) + "/hook");
    }
    // At most 500 rounds of 10 ms each, so a fault ends in a failed check and not in an endless
    // wait.
    for (int i = 0; i < 500 && http->requests().size() < delivery_workers; ++i) {
        service->deliver_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // EXPECT and not ASSERT: returning early here would leave the workers waiting for released,
    // and join_all in the fixture's destructor would never return.
    EXPECT_EQ(http->requests().size(), delivery_workers);
    // Only the queue gets this message, since the HTTP subscriptions are not confirmed yet.
    publish({{"Message", "m"}});
    json received = json::array();
    for (int i = 0; i < 500 && received.empty(); ++i) {
        service->deliver_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        received = receive(url);
    }
    EXPECT_EQ(received.size(), 1u);
    // Still the same number of POSTs, so the queue was served while the HTTP lane was full and
    // four confirmations had not started.
    EXPECT_EQ(http->requests().size(), delivery_workers);
    {
        std::lock_guard lock(mutex);
        // Set under the mutex, so no worker can miss it between testing the flag and starting to
        // wait. Later POSTs find it true and pass straight through.
        released = true;
    }
    changed.notify_all();
    for (int i = 0; i < 500 && service->pending_deliveries() != 0; ++i) {
        service->deliver_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(service->pending_deliveries(), 0u);
}

TEST_F(Delivering, AReceiverThatTimesOutIsBackedOffOneAttemptAtATime) {
    const std::string silent = "http://127.0.0.1:8080/";
    auto receivers = std::make_shared<SilentReceivers>(silent);
    service->with_http(receivers);
    // Three subscriptions on one host and port, which is the unit that is backed off; the fourth
    // has another port and must not be affected.
    for (const auto* path : {"a", "b", "c"}) subscribe("http", silent + path);
    subscribe("http", "http://127.0.0.1:9090/d");
    // True when nothing in the outbox is due before the given time. An empty outbox passes too, so
    // the number of pending entries is checked beside it.
    const auto due_later = [&](std::int64_t until) {
        for (const auto& entry : outbox()) {
            if (entry.due < until) return false;
        }
        return true;
    };
    // The first timeout lets one retry go at once; when that times out too, the listener is left
    // alone for a second and the confirmations still due wait in the outbox, attempts unspent.
    // The other listener is served meanwhile.
    EXPECT_EQ(service->deliver_pending(), 1u);
    EXPECT_EQ(receivers->posts_to(silent), 2u);
    EXPECT_EQ(service->pending_deliveries(), 3u);
    EXPECT_TRUE(due_later(service->context().now() + receiver_backoff_first));
    // Two attempts in all for three entries, matching the two POSTs: waiting behind a silent
    // listener costs an entry nothing from its retry limit.
    std::uint64_t attempts = 0;
    for (const auto& entry : outbox()) attempts += entry.attempts;
    EXPECT_EQ(attempts, 2u);

    // One millisecond short of the end of the wait, so no POST may go out.
    advance(receiver_backoff_first - 1);
    EXPECT_EQ(service->deliver_pending(), 0u);
    EXPECT_EQ(receivers->posts_to(silent), 2u);
    // Then one probe, which times out: twice as long now.
    advance(1);
    EXPECT_EQ(service->deliver_pending(), 0u);
    EXPECT_EQ(receivers->posts_to(silent), 3u);
    // The wait holds for all three entries, not just for the one that was used as the probe.
    EXPECT_TRUE(due_later(service->context().now() + 2 * receiver_backoff_first));

    // The listener answers the next probe; everything waiting goes then, nothing lost.
    receivers->silence("");
    advance(2 * receiver_backoff_first);
    EXPECT_EQ(service->deliver_pending(), 3u);
    EXPECT_EQ(service->pending_deliveries(), 0u);
    // Three that timed out and three that were answered.
    EXPECT_EQ(receivers->posts_to(silent), 6u);
    // Every attempt counted is a POST made: six to the silent listener, one to the other.
    std::uint64_t delivered_attempts = 0;
    // Only Delivered rows are added up. Their Attempts already includes the failed tries, so
    // counting the Retrying rows as well would count those twice.
    for (const auto& entry : history()) {
        if (entry["Status"] == "Delivered")
            delivered_attempts += entry["Attempts"].get<std::uint64_t>();
    }
    EXPECT_EQ(delivered_attempts, 6u + 1u);
}

// The argument is the number of timeouts in a row. One gives no wait, and from two on the wait is
// the first one times 2^(n - 2): n = 6 gives 16 times. From 7 on the limit holds, and 1000 checks
// that the doubling does not overflow.
TEST(DeliveryOutcome, ReceiverBackoffDoublesUpToItsLongest) {
    EXPECT_EQ(receiver_backoff(1), 0);
    EXPECT_EQ(receiver_backoff(2), receiver_backoff_first);
    EXPECT_EQ(receiver_backoff(3), 2 * receiver_backoff_first);
    EXPECT_EQ(receiver_backoff(6), 16 * receiver_backoff_first);
    EXPECT_EQ(receiver_backoff(7), receiver_backoff_longest);
    EXPECT_EQ(receiver_backoff(1000), receiver_backoff_longest);
}

TEST(SnsRecords, HistoryAppendsReplayOnce) {
    State state;
    Change change(state);
    change.append_history(json{{"n", 1}});
    // Read before take, which closes the change so far; the next record then holds only what was
    // appended afterwards.
    const auto first = change.record();
    change.take();
    change.append_history(json{{"n", 2}});
    const auto second = change.record();
    // The record names the entry its additions follow, here n = 1, besides the additions
    // themselves.
    EXPECT_EQ(second, (json{{"history_add", {{"after", {{"n", 1}}}, {"entries", {{{"n", 2}}}}}}}));

    State replayed;
    // Records are applied again both directly and after later ones, and the result must still hold
    // each entry once and in order.
    for (const auto& record : {first, first, second, first, second}) {
        apply_record(replayed, record);
    }
    EXPECT_EQ(to_json(replayed.history()), (json{{{"n", 1}}, {{"n", 2}}}));

    // The limit holds for appends.
    State full;
    Change filling(full);
    // Appends 0 to history_limit + 4, five too many, so the entries 0 to 4 are dropped and 5 is at
    // the front.
    for (std::size_t i = 0; i < history_limit + 5; ++i) filling.append_history(json{{"n", i}});
    EXPECT_EQ(full.history().size(), history_limit);
    EXPECT_EQ(*full.history().front(), (json{{"n", 5}}));
    // Undoes the whole open change, the dropped entries included: the history was empty when it
    // began.
    filling.rollback();
    EXPECT_TRUE(full.history().empty());
}
}  // namespace
}  // namespace quoravin::services::sns
