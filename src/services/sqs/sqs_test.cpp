/*
 * Runs the SQS service end to end by sending JSON requests to its operations and comparing the
 * reply, or the one-line refusal, with an exact expected value, so both wording and order of
 * checks are pinned. The first group works on a service held by the fixture, moving its clock by
 * hand where time matters, and one table calls the attribute validator directly with an empty
 * state. The second group opens the service itself over a change log, lets it go and opens it
 * again to see what was kept. The last tests replace the log's file layer so that a flush fails or
 * is held back, which shows which changes are taken back and which calls wait. There the service
 * must be opened before the log is used, because opening is what sets it.
 */
#include "services/sqs/sqs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/log_files.hpp"
#include "test_support/refusal.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/attributes.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/service_fixture_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::sqs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string region = "us-east-1";
const std::string base = "http://127.0.0.1:4566";
// A queue URL is the endpoint, region, account and name joined by slashes. The part between
// endpoint and name is 24 characters: 10 for /us-east-1, 13 for /000000000000 and 1 for the last
// slash. Tests also append a suffix to this URL to name a queue that does not exist.
const std::string orders_url = base + "/us-east-1/000000000000/orders";

// Gives the outcome as one line, "Code: message" for a refusal and an empty string when the action
// succeeds. Tables can therefore list accepted and refused input side by side, with "" as the
// expected value of an accepted case.
std::string failure(const std::function<void()>& action) {
    return test_support::outcome_line(action);
}

class Queues : public service_test::ServiceTest {
  protected:
    // The endpoint is given with surplus slashes on purpose. The URLs expected below have exactly
    // one slash after the host, so these tests also hold the service to trimming the end of its
    // configured endpoint.
    Queues() : ServiceTest(base + "///") {}
};

TEST_F(Queues, CreateIsIdempotentUntilAttributesDiffer) {
    // The stored value is 45. Repeating it returns the same URL, and naming no attributes at all
    // also matches, because attributes the caller leaves out are not compared. Asking for 46 is a
    // conflict, even though 46 is a valid timeout by itself.
    EXPECT_EQ(create("orders", {{"VisibilityTimeout", "45"}}), orders_url);
    EXPECT_EQ(create("orders", {{"VisibilityTimeout", "45"}}), orders_url);
    EXPECT_EQ(create("orders"), orders_url);
    EXPECT_EQ(fails("CreateQueue",
                    {{"QueueName", "orders"}, {"Attributes", {{"VisibilityTimeout", "46"}}}}),
              "QueueNameExists: A queue with different attributes already exists");
    // A default named explicitly matches what is stored.
    EXPECT_EQ(create("orders", {{"DelaySeconds", "0"}}), orders_url);
}

// Each refusal is compared as a whole string, so changing a message in the service means changing
// it here too. The checks after the table then show that the refused calls left nothing behind and
// that the values just inside the limits are accepted.
TEST_F(Queues, BadCreateInputIsRefusedExactly) {
    const std::string naming =
        "InvalidParameterValue: QueueName must contain 1..80 alphanumeric, hyphen or underscore "
        "characters with optional .fifo";
    const std::string fifo_naming =
        "InvalidParameterValue: FIFO names must end in .fifo and specify FifoQueue=true";
    // The cases sit just past a limit where there is one: 81 characters against a maximum of 80,
    // and 43201 seconds against 43200. The FIFO cases cover both directions of the rule, a .fifo
    // name without the attribute and the attribute without a .fifo name, and show that "True" does
    // not count as "true".
    const struct {
        json input;
        std::string expected;
    } cases[] = {
        {json::object(), "MissingParameter: The request must contain the parameter QueueName"},
        {{{"QueueName", 7}},
         "InvalidParameterValue: Invalid value for parameter QueueName: Expected string"},
        {{{"QueueName", std::string(81, 'a')}}, naming},
        {{{"QueueName", "a.b"}}, naming},
        {{{"QueueName", ".fifo"}}, naming},
        {{{"QueueName", ""}}, naming},
        {{{"QueueName", "jobs.fifo"}}, fifo_naming},
        {{{"QueueName", "jobs"}, {"Attributes", {{"FifoQueue", "true"}}}}, fifo_naming},
        {{{"QueueName", "jobs.fifo"}, {"Attributes", {{"FifoQueue", "True"}}}}, fifo_naming},
        {{{"QueueName", "jobs"}, {"Attributes", {{"Policy", "{}"}}}},
         "UnsupportedOperation: Queue policies and KMS encryption are not enforced and cannot be "
         "configured"},
        {{{"QueueName", "jobs"}, {"Attributes", {{"VisibilityTimeout", "43201"}}}},
         "InvalidParameterValue: Attribute outside allowed range"},
        {{{"QueueName", "jobs"}, {"Attributes", {{"VisibilityTimeout", "30s"}}}},
         "InvalidParameterValue: Attribute must be an integer"},
        {{{"QueueName", "jobs"}, {"Attributes", "x"}},
         "InvalidParameterValue: Expected string map"},
        {{{"QueueName", "jobs"}, {"Attributes", {{"DelaySeconds", 1}}}},
         "InvalidParameterValue: Map values must be strings"},
        {{{"QueueName", "jobs"}, {"tags", {{"aws:x", "1"}}}},
         "InvalidParameterValue: Invalid tags or more than 50 tags"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fails("CreateQueue", c.input), c.expected) << c.input.dump();
    }
    // A refused create must not leave a queue, not even one whose name was valid and whose
    // attributes or tags were refused. This has to run before the two creates below, which add
    // queues of their own.
    EXPECT_EQ(run("ListQueues", json::object())["QueueUrls"], json::array());
    // The longest permitted name, 80 characters, is accepted whole: the URL is as long as the
    // endpoint plus 24 for the region and account part plus 80. A service that cut the name short
    // would fail on the length.
    EXPECT_EQ(create(std::string(80, 'a')).size(), base.size() + 24 + 80);
    // FifoQueue may be given as "false" for a name without the suffix. The name jobs is still free
    // at this point because the table's attempts to create it were all refused.
    EXPECT_NE(create("jobs", {{"FifoQueue", "false"}}), "");
}

// Attributes are checked in the order of their names, not in the order they are written, and the
// first failure is the one reported. In the second case DelaySeconds 901 is reported as out of
// range although VisibilityTimeout, written before it, is not even a number, since D sorts before
// V.
TEST(ValidateAttrs, FirstFailureInNameOrder) {
    // The state holds no queues, so a redrive policy that is well formed in every other way still
    // ends in QueueDoesNotExist. Getting that answer shows that the JSON, the target and the count
    // have all been passed by then.
    State state;
    // Several cases mark where a rule stops. An empty RedrivePolicy is accepted while an empty
    // RedriveAllowPolicy is refused as invalid JSON. The 200 nested brackets are balanced and
    // valid JSON, so their refusal shows a limit on depth. A count of -1 is answered as if no
    // count were given, whereas "1001" is read as a number and refused by range. With allowAll the
    // sourceQueueArns member is not looked at, so the number 7 passes.
    const struct {
        std::string name;
        Texts attrs;
        std::string expected;
    } cases[] = {
        {"q", {{"VisibilityTimeout", "43200"}, {"DelaySeconds", "+0"}}, ""},
        {"q",
         {{"VisibilityTimeout", "x"}, {"DelaySeconds", "901"}},
         "InvalidParameterValue: Attribute outside allowed range"},
        {"q", {{"VisibilityTimeout", ""}}, "InvalidParameterValue: Attribute must be an integer"},
        {"q",
         {{"MessageRetentionPeriod", "59"}},
         "InvalidParameterValue: Attribute outside allowed range"},
        {"q", {{"MessageRetentionPeriod", "60"}, {"MaximumMessageSize", "1024"}}, ""},
        {"q",
         {{"MaximumMessageSize", "1023"}},
         "InvalidParameterValue: Attribute outside allowed range"},
        {"q", {{"visibilityTimeout", "30"}}, "InvalidAttributeName: visibilityTimeout"},
        {"q", {{"QueueArn", "x"}}, "InvalidAttributeName: QueueArn"},
        {"q",
         {{"SqsManagedSseEnabled", "true"}},
         "UnsupportedOperation: Queue encryption is not implemented"},
        {"q",
         {{"KmsMasterKeyId", ""}},
         "UnsupportedOperation: Queue policies and KMS encryption are not enforced and cannot be "
         "configured"},
        {"q",
         {{"ContentBasedDeduplication", "false"}},
         "InvalidParameterValue: FIFO attributes require a FIFO queue"},
        {"q.fifo",
         {{"ContentBasedDeduplication", "yes"}},
         "InvalidParameterValue: Boolean attributes must be true or false"},
        {"q.fifo",
         {{"DeduplicationScope", "group"}},
         "InvalidParameterValue: Invalid DeduplicationScope"},
        {"q.fifo",
         {{"FifoThroughputLimit", "x"}},
         "InvalidParameterValue: Invalid FifoThroughputLimit"},
        {"q.fifo",
         {{"FifoThroughputLimit", "perMessageGroupId"}, {"DeduplicationScope", "queue"}},
         "InvalidParameterValue: perMessageGroupId requires messageGroup deduplication"},
        {"q.fifo",
         {{"FifoThroughputLimit", "perMessageGroupId"}, {"DeduplicationScope", "messageGroup"}},
         ""},
        {"q", {{"RedrivePolicy", ""}}, ""},
        {"q", {{"RedrivePolicy", "{"}}, "InvalidParameterValue: Invalid RedrivePolicy JSON"},
        {"q",
         {{"RedrivePolicy", std::string(200, '[') + std::string(200, ']')}},
         "InvalidParameterValue: Invalid RedrivePolicy JSON"},
        {"q",
         {{"RedrivePolicy", "[]"}},
         "MissingParameter: The request must contain the parameter deadLetterTargetArn"},
        {"q",
         {{"RedrivePolicy", R"({"deadLetterTargetArn":1})"}},
         "InvalidParameterValue: Invalid value for parameter deadLetterTargetArn: Expected string"},
        {"q",
         {{"RedrivePolicy", R"({"deadLetterTargetArn":"a","maxReceiveCount":-1})"}},
         "InvalidParameterValue: maxReceiveCount is required"},
        {"q",
         {{"RedrivePolicy", R"({"deadLetterTargetArn":"a","maxReceiveCount":"1001"})"}},
         "InvalidParameterValue: maxReceiveCount must be 1..1000"},
        {"q",
         {{"RedrivePolicy", R"({"deadLetterTargetArn":"a","maxReceiveCount":5})"}},
         "QueueDoesNotExist: The specified queue does not exist"},
        {"q",
         {{"RedriveAllowPolicy", ""}},
         "InvalidParameterValue: Invalid RedriveAllowPolicy JSON"},
        {"q",
         {{"RedriveAllowPolicy", R"({"redrivePermission":"some"})"}},
         "InvalidParameterValue: Invalid redrivePermission"},
        {"q",
         {{"RedriveAllowPolicy", R"({"redrivePermission":"byQueue"})"}},
         "InvalidParameterValue: sourceQueueArns must have 1..10 ARNs"},
        {"q",
         {{"RedriveAllowPolicy", R"({"redrivePermission":"byQueue","sourceQueueArns":"a"})"}},
         "InvalidParameterValue: Expected array of strings"},
        {"q",
         {{"RedriveAllowPolicy", R"({"redrivePermission":"allowAll","sourceQueueArns":7})"}},
         ""},
    };
    // The queue name matters as much as the attributes: q.fifo gets past the check that refuses
    // FIFO attributes on q, which is how the cases reach the checks of their values.
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { validate_attrs(state, "000000000000", region, c.name, c.attrs); }),
                  c.expected)
            << c.name << " " << json(c.attrs).dump();
    }
}

// Covers who may be a dead-letter queue for whom, and needs the targets created first because a
// policy is checked against the queues that exist at the time of the call.
TEST_F(Queues, RedrivePolicyRules) {
    const auto dlq = create("dlq");
    create("dlq.fifo", {{"FifoQueue", "true"}});
    create("closed", {{"RedriveAllowPolicy", R"({"redrivePermission":"denyAll"})"}});
    const auto arn = Sqs::arn("000000000000", region, "only");
    // This target admits one source, the queue named a, and that queue does not exist yet. The
    // list is matched by ARN at the time a source is created, so b is refused below and a is
    // accepted.
    create("only",
           {{"RedriveAllowPolicy", R"({"redrivePermission":"byQueue","sourceQueueArns":[")" +
                                       Sqs::arn("000000000000", region, "a") + R"("]})"}});
    // The receive count is passed as a string here, while the validator table passes a number;
    // both forms are accepted.
    const auto policy = [](const std::string& target) {
        return json{{"RedrivePolicy",
                     R"({"deadLetterTargetArn":")" + target + R"(","maxReceiveCount":"5"})"}};
    };
    const auto arn_of = [](const std::string& name) {
        return Sqs::arn("000000000000", region, name);
    };
    // The queue dlq already exists, yet the answer is about the policy and not QueueNameExists, so
    // the attributes are validated before they are compared with the stored ones.
    EXPECT_EQ(fails("CreateQueue", {{"QueueName", "dlq"}, {"Attributes", policy(arn_of("dlq"))}}),
              "InvalidParameterValue: DLQ must be different and have the same queue type");
    // A new queue that names itself as target gets a different answer from the existing one above.
    // The target is looked up first, and x does not exist while it is being created, so the rule
    // that the two must differ is never reached.
    EXPECT_EQ(fails("CreateQueue", {{"QueueName", "x"}, {"Attributes", policy(arn_of("x"))}}),
              "QueueDoesNotExist: The specified queue does not exist");
    EXPECT_EQ(
        fails("CreateQueue", {{"QueueName", "x"}, {"Attributes", policy(arn_of("dlq.fifo"))}}),
        "InvalidParameterValue: DLQ must be different and have the same queue type");
    EXPECT_EQ(fails("CreateQueue", {{"QueueName", "x"}, {"Attributes", policy(arn_of("closed"))}}),
              "InvalidParameterValue: The DLQ does not allow this source queue");
    EXPECT_EQ(fails("CreateQueue", {{"QueueName", "b"}, {"Attributes", policy(arn)}}),
              "InvalidParameterValue: The DLQ does not allow this source queue");
    create("a", policy(arn));
    // By ARN and by URL, both sources list.
    const auto by_arn = create("s1", policy(arn_of("dlq")));
    const auto by_url = create("s2", policy(dlq));
    // The order of the reply is part of the comparison, s1 before s2. In the expected value the
    // inner braces make a JSON array because they hold plain strings; nlohmann::json makes an
    // object of a braced list only when each element is itself a pair that starts with a string.
    EXPECT_EQ(run("ListDeadLetterSourceQueues", {{"QueueUrl", dlq}}),
              (json{{"queueUrls", {by_arn, by_url}}}));
    // Removing the dead-letter queue makes every later change of a source re-validate it.
    run("DeleteQueue", {{"QueueUrl", dlq}});
    // DelaySeconds 1 is valid and has nothing to do with redrive, but the stored policy is checked
    // again together with the change, and its target is gone.
    EXPECT_EQ(fails("SetQueueAttributes",
                    {{"QueueUrl", by_arn}, {"Attributes", {{"DelaySeconds", "1"}}}}),
              "QueueDoesNotExist: The specified queue does not exist");
    // Setting the policy to an empty string must still work after the target is deleted, since
    // otherwise the source could not be changed again without recreating its dead-letter queue.
    run("SetQueueAttributes", {{"QueueUrl", by_arn}, {"Attributes", {{"RedrivePolicy", ""}}}});
}

// Both waits end at exactly 60 seconds: the call is refused at 59999 ms and accepted 1 ms later.
// The refused calls do not start the wait again, or the second advance would not be enough.
TEST_F(Queues, DeletedNamesAndPurgesWaitSixtySeconds) {
    create("orders");
    run("PurgeQueue", {{"QueueUrl", orders_url}});
    clock->advance(59999ms);
    EXPECT_EQ(fails("PurgeQueue", {{"QueueUrl", orders_url}}),
              "PurgeQueueInProgress: Wait 60 seconds between purge operations");
    clock->advance(1ms);
    run("PurgeQueue", {{"QueueUrl", orders_url}});
    run("DeleteQueue", {{"QueueUrl", orders_url}});
    // A deleted queue is gone at once for lookups, although its name stays reserved. The same name
    // therefore gives two different refusals depending on the operation, QueueDoesNotExist here
    // and QueueDeletedRecently on create.
    EXPECT_EQ(fails("GetQueueUrl", {{"QueueName", "orders"}}),
              "QueueDoesNotExist: The specified queue does not exist");
    clock->advance(59999ms);
    EXPECT_EQ(fails("CreateQueue", {{"QueueName", "orders"}}),
              "QueueDeletedRecently: Wait 60 seconds after deleting a queue");
    clock->advance(1ms);
    EXPECT_EQ(create("orders"), orders_url);
}

TEST_F(Queues, AttributesTagsAndDispatch) {
    // The value is kept as the caller wrote it. The plus sign is accepted as part of an integer
    // and comes back as "+45" below, so a reader of stored attributes has to parse them and cannot
    // expect a canonical form.
    create("orders", {{"VisibilityTimeout", "+45"}});
    const auto arn = Sqs::arn("000000000000", region, "orders");
    // The QueueUrl member also takes an ARN. The size check further down counts all twelve
    // attributes returned for All, so an attribute added to the service's defaults or computed
    // values changes that number.
    const auto all = run("GetQueueAttributes", {{"QueueUrl", arn}, {"AttributeNames", {"All"}}});
    EXPECT_EQ(all["Attributes"]["VisibilityTimeout"], "+45");
    EXPECT_EQ(all["Attributes"]["QueueArn"], arn);
    EXPECT_EQ(all["Attributes"]["CreatedTimestamp"], "1700000000");
    EXPECT_EQ(all["Attributes"].size(), 12u);
    // Naming no attributes returns none, not all of them. The expected value is wrapped in
    // parentheses because the preprocessor does not treat braces as grouping and would split the
    // macro's arguments at commas inside them.
    EXPECT_EQ(run("GetQueueAttributes", {{"QueueUrl", orders_url}}),
              (json{{"Attributes", json::object()}}));
    // RedrivePolicy is a known attribute, but it is refused by name when the queue has none set.
    // With All it is simply absent from the reply.
    EXPECT_EQ(fails("GetQueueAttributes",
                    {{"QueueUrl", orders_url}, {"AttributeNames", {"RedrivePolicy"}}}),
              "InvalidAttributeName: RedrivePolicy");
    EXPECT_EQ(fails("SetQueueAttributes",
                    {{"QueueUrl", orders_url}, {"Attributes", {{"FifoQueue", "false"}}}}),
              "InvalidParameterValue: FifoQueue is immutable");
    EXPECT_EQ(fails("SetQueueAttributes", {{"QueueUrl", orders_url}}),
              "InvalidParameterValue: Attributes is required");

    // Fills the queue to both limits at once, 50 tags with values of 256 characters. The next two
    // calls then each break one limit: one-more would be the 51st tag, while k0 replaces an
    // existing tag and so leaves the count at 50, which means that only its 257 characters can be
    // the reason.
    json tags = json::object();
    for (int i = 0; i < 50; ++i) tags["k" + std::to_string(i)] = std::string(256, 'v');
    run("TagQueue", {{"QueueUrl", orders_url}, {"Tags", tags}});
    EXPECT_EQ(fails("TagQueue", {{"QueueUrl", orders_url}, {"Tags", {{"one-more", ""}}}}),
              "InvalidParameterValue: Invalid tags or more than 50 tags");
    EXPECT_EQ(
        fails("TagQueue", {{"QueueUrl", orders_url}, {"Tags", {{"k0", std::string(257, 'v')}}}}),
        "InvalidParameterValue: Invalid tags or more than 50 tags");
    EXPECT_EQ(fails("UntagQueue", {{"QueueUrl", orders_url}, {"TagKeys", json::array()}}),
              "InvalidParameterValue: TagKeys is required");
    // Removing a key the queue does not have is not an error, and the keys that exist are still
    // removed: 50 tags less k0 leaves 49.
    run("UntagQueue", {{"QueueUrl", orders_url}, {"TagKeys", {"k0", "absent"}}});
    EXPECT_EQ(run("ListQueueTags", {{"QueueUrl", orders_url}})["Tags"].size(), 49u);

    // An action SQS does not know is refused as such, whatever queue it names or lacks.
    for (const auto& input : {json::object(), json{{"QueueUrl", orders_url}},
                              json{{"QueueUrl", orders_url + "-gone"}}}) {
        EXPECT_EQ(fails("Frobnicate", input),
                  "InvalidAction: The action Frobnicate is not supported by sqs")
            << input;
    }
    EXPECT_EQ(fails("AddPermission", {{"QueueUrl", orders_url}}),
              "UnsupportedOperation: Queue policy enforcement is not implemented");
    EXPECT_EQ(
        fails("GetQueueUrl", {{"QueueName", "orders"}, {"QueueOwnerAWSAccountId", "111111111111"}}),
        "QueueDoesNotExist: The specified queue does not exist");
    // A URL of another region's queue.
    EXPECT_EQ(failure([&] {
                  service_test::execute(*service, "us-west-2", "GetQueueAttributes",
                                        {{"QueueUrl", orders_url}});
              }),
              "QueueDoesNotExist: The specified queue does not exist");
}

// The members are decoded before the service runs, each keeping its refusal: a call with more than
// one fault is refused for the one the service meets first, the queue's existence and the
// queue's own limits included.
TEST_F(Queues, ACallWithSeveralFaultsIsRefusedForTheFirstTheServiceMeets) {
    // The low limit of 1024 lets a body of 2000 characters break a rule that belongs to this
    // queue, so the table can show where the queue's own limits come in the order.
    create("orders", {{"MaximumMessageSize", "1024"}});
    const std::string missing = "QueueDoesNotExist: The specified queue does not exist";
    // The expected text names the check that wins. The 2000-character body is refused before the
    // delay "soon" is found not to be a number. In the batch, the malformed Id "a b" is reported
    // before the repeated a. The two Nope cases fix the start of the order: the request must be an
    // object, then the action must be known, and only after that is the type of QueueUrl
    // considered.
    const struct {
        std::string operation;
        json input;
        std::string expected;
    } cases[] = {
        {"ReceiveMessage", {{"QueueUrl", orders_url + "2"}, {"MaxNumberOfMessages", 99}}, missing},
        {"SendMessage",
         {{"QueueUrl", orders_url},
          {"MessageBody", std::string(2000, 'x')},
          {"DelaySeconds", "soon"}},
         "InvalidParameterValue: Message exceeds MaximumMessageSize"},
        {"SendMessage",
         {{"QueueUrl", orders_url}, {"MessageBody", ""}, {"DelaySeconds", 1000}},
         "InvalidMessageContents: Message contains invalid characters or is empty"},
        {"SendMessage",
         {{"QueueUrl", orders_url},
          {"MessageBody", "x"},
          {"MessageAttributes", "list"},
          {"DelaySeconds", 1000}},
         "InvalidParameterValue: MessageAttributes must be a map"},
        {"SendMessage",
         {{"QueueUrl", orders_url},
          {"MessageBody", "x"},
          {"DelaySeconds", 1000},
          {"MessageGroupId", ""}},
         "InvalidParameterValue: Invalid value for parameter DelaySeconds: Expected 0..900"},
        {"GetQueueUrl", {{"QueueOwnerAWSAccountId", "111111111111"}}, missing},
        {"SendMessageBatch", {{"QueueUrl", orders_url + "2"}, {"Entries", json::array()}}, missing},
        {"SendMessageBatch",
         {{"QueueUrl", orders_url}, {"Entries", {{{"Id", "a b"}}, {{"Id", "a"}}, {{"Id", "a"}}}}},
         "InvalidBatchEntryId: Invalid batch entry Id"},
        {"ChangeMessageVisibility",
         {{"QueueUrl", orders_url}},
         "MissingParameter: The request must contain the parameter ReceiptHandle"},
        {"ReceiveMessage",
         {{"QueueUrl", orders_url}, {"WaitTimeSeconds", 99}, {"ReceiveRequestAttemptId", ""}},
         "InvalidParameterValue: Invalid value for parameter WaitTimeSeconds: Expected 0..20"},
        {"ReceiveMessage",
         {{"QueueUrl", orders_url}, {"ReceiveRequestAttemptId", ""}},
         "InvalidParameterValue: Invalid value for parameter ReceiveRequestAttemptId: Expected "
         "1..128 printable ASCII characters"},
        {"ReceiveMessage",
         {{"QueueUrl", orders_url}, {"ReceiveRequestAttemptId", "a"}},
         "InvalidParameterValue: ReceiveRequestAttemptId requires FIFO"},
        {"StartMessageMoveTask",
         {{"SourceArn", "arn:aws:sqs:us-east-1:000000000000:gone"},
          {"MaxNumberOfMessagesPerSecond", 0}},
         missing},
        {"TagQueue", {{"QueueUrl", orders_url + "2"}, {"Tags", "x"}}, missing},
        {"CreateQueue",
         {{"QueueName", "jobs"}, {"Attributes", {{"VisibilityTimeout", "43201"}}}, {"tags", "x"}},
         "InvalidParameterValue: Attribute outside allowed range"},
        {"Nope", json::array(), "InvalidParameterValue: Request must be an object"},
        {"Nope", {{"QueueUrl", 7}}, "InvalidAction: The action Nope is not supported by sqs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fails(c.operation, c.input), c.expected) << c.operation << " " << c.input;
    }
}

TEST_F(Queues, LongPollWaitComesFromTheRequestOrTheQueue) {
    // The queue's 7 seconds apply when the request gives no wait. An explicit 0 is a value of its
    // own and overrides them, so the code must tell an absent member from a zero.
    create("orders", {{"ReceiveMessageWaitTimeSeconds", "7"}});
    EXPECT_EQ(service_test::wait_seconds(*service, region, {{"QueueUrl", orders_url}}).seconds, 7);
    EXPECT_EQ(service_test::wait_seconds(*service, region,
                                         {{"QueueUrl", orders_url}, {"WaitTimeSeconds", 0}})
                  .seconds,
              0);
    // The wait is worked out before any message is received, so it has to make the same refusals
    // as the receive itself: the queue must be named and must exist, and a wait of 21 is just past
    // the limit of 20.
    const struct {
        json input;
        std::string expected;
    } cases[] = {
        {json::object(), "MissingParameter: The request must contain the parameter QueueUrl"},
        {{{"QueueUrl", orders_url + "2"}}, "QueueDoesNotExist: The specified queue does not exist"},
        {{{"QueueUrl", orders_url}, {"WaitTimeSeconds", 21}},
         "InvalidParameterValue: Invalid value for parameter WaitTimeSeconds: Expected 0..20"},
        {{{"QueueUrl", orders_url}, {"WaitTimeSeconds", "abc"}},
         "InvalidParameterValue: Invalid value for parameter WaitTimeSeconds: Expected integer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { service_test::wait_seconds(*service, region, c.input); }),
                  c.expected)
            << c.input.dump();
    }
}

TEST_F(Queues, PagingTokensAreBoundToTheirListing) {
    // Three names match the prefix a, so with pages of two the first page carries a token and the
    // second holds one URL and no token. The fourth queue, b1, makes the unfiltered listing longer
    // than the filtered one.
    for (const auto* name : {"a1", "a2", "a3", "b1"}) create(name);
    const auto page = run("ListQueues", {{"QueueNamePrefix", "a"}, {"MaxResults", 2}});
    ASSERT_EQ(page["QueueUrls"].size(), 2u);
    const auto token = page["NextToken"].get<std::string>();
    // The token is built from the region, operation and prefix together with the offset of the
    // next entry, here 2. Since the prefix is part of it, the same token is refused when sent
    // without that prefix.
    EXPECT_EQ(token, page_token("us-east-1:ListQueues:a", 2));
    const auto rest =
        run("ListQueues", {{"QueueNamePrefix", "a"}, {"MaxResults", 2}, {"NextToken", token}});
    EXPECT_EQ(rest["QueueUrls"].size(), 1u);
    EXPECT_FALSE(rest.contains("NextToken"));
    // The scope ends in a colon because the prefix is empty, which matches the calls in the table
    // that name no prefix. Offsets are tested against the four queues that exist: 5 is refused,
    // while 4, exactly at the end, gives an empty page.
    const auto token_of = [](std::size_t offset) {
        return page_token("us-east-1:ListQueues:", offset);
    };
    // Tokens of the earlier format: the standard base64 of "<scope>:<offset>".
    const auto earlier = [](const std::string& text) { return models::base64::encode(text); };
    // All the tokens of the earlier format are refused alike, including the one whose offset of 2
    // would be in range, so no reading of that format remains. The long run of nines would not fit
    // in 64 bits and must end in the same refusal, not in an overflow or a different error.
    const struct {
        json input;
        std::string expected;
    } cases[] = {
        {{{"MaxResults", 0}},
         "InvalidParameterValue: Invalid value for parameter MaxResults: Expected 1..1000"},
        {{{"MaxResults", "2"}},
         "InvalidParameterValue: Invalid value for parameter MaxResults: Expected integer"},
        {{{"NextToken", token}}, "InvalidParameterValue: NextToken belongs to a different query"},
        {{{"NextToken", "%%"}}, "InvalidParameterValue: Invalid NextToken"},
        {{{"NextToken", token_of(5)}}, "InvalidParameterValue: Invalid NextToken"},
        {{{"NextToken", earlier("us-east-1:ListQueues::2")}},
         "InvalidParameterValue: Invalid NextToken"},
        {{{"NextToken", earlier("us-east-1:ListQueues::x")}},
         "InvalidParameterValue: Invalid NextToken"},
        {{{"NextToken", earlier("us-east-1:ListQueues::99999999999999999999")}},
         "InvalidParameterValue: Invalid NextToken"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fails("ListQueues", c.input), c.expected) << c.input.dump();
    EXPECT_EQ(run("ListQueues", {{"NextToken", token_of(4)}}),
              (json{{"QueueUrls", json::array()}}));
}

// A service whose changes are logged, reopened over the same files.
class Logged : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    // Set by each open, so it refers to the log of the service opened last and is null before the
    // first open. Tests read the number of the last staged record from it.
    std::shared_ptr<clients::catalog::ChangeLog> log;
    std::shared_ptr<Sqs> open(
        std::shared_ptr<clients::catalog::LogFiles> files = clients::catalog::LogFiles::system()) {
        return open_at(base, std::move(files));
    }
    // Builds a new service over the fixture's store and a log made from the given files. Only the
    // store and the log carry anything over from an earlier service, so whatever is found after a
    // reopen came from them. The store is attached before the service is handed out, so a test
    // never sees it without its earlier state.
    std::shared_ptr<Sqs> open_at(
        const std::string& endpoint,
        std::shared_ptr<clients::catalog::LogFiles> files = clients::catalog::LogFiles::system()) {
        log = change_log("sqs", "000000000000/sqs", {}, std::move(files));
        auto service = std::make_shared<Sqs>("000000000000", clock,
                                             std::make_shared<ids::SequentialIds>(), endpoint);
        service->with_store(store, log);
        return service;
    }
};

// Queues stored under one endpoint are found, after a restart under another, by the URLs of
// either endpoint and of any other host; replies carry the caller's base, stored records the
// configured one.
TEST_F(Logged, QueuesAreFoundThroughAnyEndpoint) {
    const std::string moved = "http://localhost:5000";
    {
        auto service = open();
        service_test::execute(*service, region, "CreateQueue", {{"QueueName", "dead"}});
        // The dead-letter target named by the URL of the first endpoint.
        service_test::execute(*service, region, "CreateQueue",
                              {{"QueueName", "orders"},
                               {"Attributes",
                                {{"RedrivePolicy", json{{"deadLetterTargetArn",
                                                         base + "/us-east-1/000000000000/dead"},
                                                        {"maxReceiveCount", 1}}
                                                       .dump()}}}});
        service_test::execute(*service, region, "SendMessage",
                              {{"QueueUrl", orders_url}, {"MessageBody", "a"}});
    }
    // The earlier service went out of scope with the block above, after storing two queues and one
    // message under the first endpoint. The trailing slash is trimmed here as well, as the URLs
    // expected below show.
    auto service = open_at(moved + "/");
    const auto url_at = [](const std::string& at, const std::string& name) {
        return at + "/us-east-1/000000000000/" + name;
    };
    // No service was ever configured with this host. Its URLs still work because a queue is found
    // by the path, that is by region, account and name.
    const std::string elsewhere = "http://sqs.example:1";
    // Each pass changes the host in the request, the caller's base, or both, and repeats the same
    // lookups. The calls must leave the queues as they were for the next pass, which holds for the
    // create too: orders exists already, so it just returns the URL.
    for (const auto& at : {base, moved, elsewhere}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(service_test::execute(*service, region, "GetQueueAttributes",
                                        {{"QueueUrl", url_at(at, "orders")},
                                         {"AttributeNames", {"ApproximateNumberOfMessages"}}}),
                  (json{{"Attributes", {{"ApproximateNumberOfMessages", "1"}}}}));
        EXPECT_EQ(service_test::execute(*service, region, "ListQueues", json::object(), at),
                  (json{{"QueueUrls", {url_at(at, "dead"), url_at(at, "orders")}}}));
        // The queue is always named through the third host while the reply follows the caller's
        // base, which keeps apart the two things that may differ within one call.
        EXPECT_EQ(service_test::execute(*service, region, "ListDeadLetterSourceQueues",
                                        {{"QueueUrl", url_at(elsewhere, "dead")}}, at),
                  (json{{"queueUrls", {url_at(at, "orders")}}}));
        EXPECT_EQ(
            service_test::execute(*service, region, "GetQueueUrl", {{"QueueName", "orders"}}, at),
            (json{{"QueueUrl", url_at(at, "orders")}}));
        EXPECT_EQ(
            service_test::execute(*service, region, "CreateQueue", {{"QueueName", "orders"}}, at),
            (json{{"QueueUrl", url_at(at, "orders")}}));
    }
    // Without a base of the call's own, the configured one.
    EXPECT_EQ(service_test::execute(*service, region, "GetQueueUrl", {{"QueueName", "orders"}}),
              (json{{"QueueUrl", url_at(moved, "orders")}}));
    EXPECT_EQ(service->resolve_url_for_path(region, "/us-east-1/000000000000/orders"),
              url_at(moved, "orders"));
    EXPECT_EQ(service->resolve_url_for_arn(region, Sqs::arn("000000000000", region, "dead")),
              url_at(moved, "dead"));
    // Another account or region, or a name the path does not end with, names nothing.
    for (const auto& url : {std::string("http://localhost:5000/us-east-1/111111111111/orders"),
                            std::string("http://localhost:5000/us-west-2/000000000000/orders"),
                            std::string("http://localhost:5000/us-east-1/000000000000/orders/x"),
                            Sqs::arn("111111111111", region, "orders")}) {
        EXPECT_EQ(
            failure([&] {
                service_test::execute(*service, region, "GetQueueAttributes", {{"QueueUrl", url}});
            }),
            "QueueDoesNotExist: The specified queue does not exist")
            << url;
    }
    for (const auto* path : {"/us-west-2/000000000000/orders", "/111111111111/orders", "/none"}) {
        EXPECT_EQ(service->resolve_url_for_path(region, path), std::nullopt) << path;
    }
    // The redrive reaches the dead-letter queue named by the first endpoint's URL.
    const json receive{{"QueueUrl", url_at(moved, "orders")}, {"VisibilityTimeout", 0}};
    EXPECT_EQ(service_test::execute(*service, region, "ReceiveMessage", receive)["Messages"].size(),
              1u);
    EXPECT_EQ(service_test::execute(*service, region, "ReceiveMessage", receive), json::object());
    EXPECT_EQ(
        service_test::execute(*service, region, "ReceiveMessage",
                              {{"QueueUrl", url_at(elsewhere, "dead")}})["Messages"][0]["Body"],
        "a");
    // A new queue's record keeps the configured endpoint, as records always have.
    service_test::execute(*service, region, "CreateQueue", {{"QueueName", "jobs"}}, elsewhere);
    service.reset();
    // Parsing and dumping again gives compact JSON without spaces, so the exact text searched for
    // does not depend on how the store laid it out. The orders record still has the first
    // endpoint's URL, which shows that reopening under another endpoint does not rewrite old
    // records.
    const auto document = json::parse(*store->document());
    EXPECT_NE(document.dump().find("\"url\":\"" + url_at(moved, "jobs") + "\""), std::string::npos);
    EXPECT_NE(document.dump().find("\"url\":\"" + orders_url + "\""), std::string::npos);
}

TEST_F(Logged, AFailingOperationLeavesStateAndLogUntouchedAndWakesNobody) {
    auto service = open();
    service_test::execute(*service, region, "CreateQueue", {{"QueueName", "orders"}});
    const auto key = Sqs::key(region, "orders");
    // The three values taken here are compared again after the refused calls: the log's last
    // staged record, the queue's wake-up generation and the full attributes. Together they cover
    // storage, waiters and state.
    const auto staged = log->last_staged();
    const auto generation = service->notifier().generation(key);
    const auto before =
        service_test::execute(*service, region, "GetQueueAttributes",
                              {{"QueueUrl", orders_url}, {"AttributeNames", {"All"}}});
    // The first case pairs a valid DelaySeconds with an invalid VisibilityTimeout. If attributes
    // were applied one by one as they were checked, the delay would already be 1 when the call
    // failed, and the comparison with the earlier attributes would show it.
    for (const auto& [operation, input] : std::vector<std::pair<std::string, json>>{
             {"SetQueueAttributes",
              {{"QueueUrl", orders_url},
               {"Attributes", {{"DelaySeconds", "1"}, {"VisibilityTimeout", "x"}}}}},
             {"TagQueue", {{"QueueUrl", orders_url}, {"Tags", {{"aws:k", "v"}}}}},
             {"CreateQueue", {{"QueueName", "orders"}, {"Attributes", {{"DelaySeconds", "3"}}}}},
             {"DeleteQueue", {{"QueueUrl", orders_url + "x"}}}}) {
        EXPECT_NE(failure([&] { service_test::execute(*service, region, operation, input); }), "")
            << operation;
    }
    EXPECT_EQ(log->last_staged(), staged);
    EXPECT_EQ(service->notifier().generation(key), generation);
    EXPECT_EQ(service_test::execute(*service, region, "GetQueueAttributes",
                                    {{"QueueUrl", orders_url}, {"AttributeNames", {"All"}}}),
              before);
    // Reads stage nothing; a change stages one record and wakes the queue's waiters.
    service_test::execute(*service, region, "ListQueues", json::object());
    EXPECT_EQ(log->last_staged(), staged);
    service_test::execute(*service, region, "TagQueue",
                          {{"QueueUrl", orders_url}, {"Tags", {{"k", "v"}}}});
    EXPECT_EQ(log->last_staged(), staged + 1);
    EXPECT_EQ(service->notifier().generation(key), generation + 1);
}

// The system's file layer, whose next flush fails when asked.
class FailingSync final : public clients::catalog::LogFiles {
  public:
    // Atomic because the test's thread sets it while the flush may run on another thread.
    std::atomic<bool> fail_next{false};
    int create(const std::filesystem::path& path) override { return system_->create(path); }
    int open_for_sync(const std::filesystem::path& path) override {
        return system_->open_for_sync(path);
    }
    bool write(int fd, std::string_view bytes) override { return system_->write(fd, bytes); }
    // The exchange reads the flag and clears it in one step, so one request makes one flush fail.
    // When the flag was set, the system's flush is skipped altogether; the next call finds it
    // false and goes through. Testing the flag before the real flush matters, as the bytes would
    // otherwise reach the disk and the failure would be in name only.
    bool sync(int fd) override { return !fail_next.exchange(false) && system_->sync(fd); }
    bool truncate(int fd, std::uint64_t length) override { return system_->truncate(fd, length); }
    void close(int fd) override { system_->close(fd); }
    bool remove(const std::filesystem::path& path) override { return system_->remove(path); }
    bool sync_directory(const std::filesystem::path& path) override {
        return system_->sync_directory(path);
    }

  private:
    std::shared_ptr<LogFiles> system_ = LogFiles::system();
};

TEST_F(Logged, AChangeThatCannotBeMadeDurableIsTakenBack) {
    const auto files = std::make_shared<FailingSync>();
    {
        auto service = open(files);
        service_test::execute(*service, region, "CreateQueue", {{"QueueName", "orders"}});
        // Set after the create has returned, so that the flush it breaks is the one for the tag
        // change. Setting it earlier would fail the create and leave no queue to tag.
        files->fail_next = true;
        EXPECT_EQ(failure([&] {
                      service_test::execute(*service, region, "TagQueue",
                                            {{"QueueUrl", orders_url}, {"Tags", {{"k", "v"}}}});
                  }),
                  "InternalFailure: Cannot sync catalog transaction");
        // The caller was told of the failure, so the tag must not be visible in memory either. The
        // create that follows shows that the log still takes changes after a failed flush.
        EXPECT_EQ(
            service_test::execute(*service, region, "ListQueueTags", {{"QueueUrl", orders_url}}),
            (json{{"Tags", json::object()}}));
        service_test::execute(*service, region, "CreateQueue", {{"QueueName", "jobs"}});
    }
    // Reopened with the system's own file layer. Both queues are read back, including the one
    // created after the failure, and the tag does not reappear, so the record that failed is not
    // replayed.
    auto service = open();
    EXPECT_EQ(
        service_test::execute(*service, region, "ListQueues", json::object())["QueueUrls"].size(),
        2u);
    EXPECT_EQ(service_test::execute(*service, region, "ListQueueTags", {{"QueueUrl", orders_url}}),
              (json{{"Tags", json::object()}}));
}

TEST_F(Logged, MessageChangesThatCannotBeMadeDurableAreTakenBack) {
    const auto files = std::make_shared<FailingSync>();
    auto service = open(files);
    service_test::execute(*service, region, "CreateQueue", {{"QueueName", "orders"}});
    service_test::execute(*service, region, "SendMessage",
                          {{"QueueUrl", orders_url}, {"MessageBody", "kept"}});
    files->fail_next = true;
    EXPECT_EQ(failure([&] {
                  service_test::execute(*service, region, "SendMessage",
                                        {{"QueueUrl", orders_url}, {"MessageBody", "lost"}});
              }),
              "InternalFailure: Cannot sync catalog transaction");
    // Asks for up to ten messages, so the one that was taken back would show up here beside the
    // kept one if it were still in the queue.
    const json receive{{"QueueUrl", orders_url}, {"MaxNumberOfMessages", 10}};
    auto got = service_test::execute(*service, region, "ReceiveMessage", receive)["Messages"];
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["Body"], "kept");
    // A receive replies before its own record is flushed; when that flush fails (here with the
    // delete that follows), the receive is taken back: the message is visible again, its count
    // as before, and the handle it gave is stale.
    service_test::execute(*service, region, "ChangeMessageVisibility",
                          {{"QueueUrl", orders_url},
                           {"ReceiptHandle", got[0]["ReceiptHandle"]},
                           {"VisibilityTimeout", 0}});
    files->fail_next = true;
    const auto lost =
        service_test::execute(*service, region, "ReceiveMessage", receive)["Messages"];
    ASSERT_EQ(lost.size(), 1u);
    const json delete_lost{{"QueueUrl", orders_url}, {"ReceiptHandle", lost[0]["ReceiptHandle"]}};
    EXPECT_EQ(
        failure([&] { service_test::execute(*service, region, "DeleteMessage", delete_lost); }),
        "InternalFailure: Cannot sync catalog transaction");
    // The receive count shows that the lost receive was undone. It was 1 after the first receive,
    // rose to 2 with the lost one, went back to 1, and this receive makes it 2; without the undo
    // it would read 3. The message is also returned without any move of the clock, which could not
    // happen if it were still hidden by the lost receive.
    got =
        service_test::execute(*service, region, "ReceiveMessage",
                              {{"QueueUrl", orders_url}, {"AttributeNames", {"All"}}})["Messages"];
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["Attributes"]["ApproximateReceiveCount"], "2");
    EXPECT_EQ(
        failure([&] { service_test::execute(*service, region, "DeleteMessage", delete_lost); }),
        "ReceiptHandleIsInvalid: Receipt handle is invalid or stale");
}

TEST_F(Logged, AReceiveWaitsForTheMessagesItShowsButNotForItself) {
    const auto files = std::make_shared<test_support::FailingLogFiles>();
    auto service = open(files);
    service_test::execute(*service, region, "CreateQueue", {{"QueueName", "orders"}});
    service_test::execute(*service, region, "SendMessage",
                          {{"QueueUrl", orders_url}, {"MessageBody", "old"}});
    const json receive{{"QueueUrl", orders_url}, {"MaxNumberOfMessages", 10}};

    // The sent message is durable: the receive replies while no flush can finish.
    files->hold();
    // Runs on its own thread so that a receive that does block can be noticed by the timed wait
    // instead of stopping the test.
    auto first = std::async(std::launch::async, [&] {
        return service_test::execute(*service, region, "ReceiveMessage", receive);
    });
    if (first.wait_for(5s) != std::future_status::ready) {
        // The gate must be opened before leaving. The future of std::async blocks in its
        // destructor until the task ends, so returning with flushes still held would hang the test
        // instead of failing it.
        files->release();
        FAIL() << "the receive waited for its own record";
    }
    const auto got = first.get()["Messages"];
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["Body"], "old");

    // A delete waits for its own record, which is flushed behind the gate.
    auto deleted = std::async(std::launch::async, [&] {
        return service_test::execute(
            *service, region, "DeleteMessage",
            {{"QueueUrl", orders_url}, {"ReceiptHandle", got[0]["ReceiptHandle"]}});
    });
    // Waits until the delete's flush stands at the gate. The staged number read next then already
    // includes the delete, and a further rise can be put down to the send alone.
    files->await_held();
    // A message whose send is not durable yet is shown only once it is.
    const auto staged = log->last_staged();
    auto sent = std::async(std::launch::async, [&] {
        return service_test::execute(*service, region, "SendMessage",
                                     {{"QueueUrl", orders_url}, {"MessageBody", "new"}});
    });
    while (log->last_staged() == staged) std::this_thread::yield();
    // Started only after the loop above has seen the send staged, so this receive meets a message
    // that is in the queue but not yet durable. Without that wait it could run first, find nothing
    // and prove nothing.
    auto received = std::async(std::launch::async, [&] {
        return service_test::execute(*service, region, "ReceiveMessage", receive);
    });
    // These three checks use EXPECT and not ASSERT because the gate is still closed. An early
    // return here would leave the futures waiting in their destructors for flushes that cannot
    // finish.
    EXPECT_EQ(received.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(deleted.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(sent.wait_for(0s), std::future_status::timeout);
    files->release();
    EXPECT_EQ(deleted.get(), json::object());
    EXPECT_TRUE(sent.get().contains("MessageId"));
    // One message is expected, and it is the new one: the old one was handed out by the first
    // receive and its delete has gone through.
    const auto fresh = received.get();
    ASSERT_EQ(fresh["Messages"].size(), 1u);
    EXPECT_EQ(fresh["Messages"][0]["Body"], "new");
}

}  // namespace
}  // namespace quoravin::services::sqs
