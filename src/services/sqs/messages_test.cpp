/*
 * Exercises the message side of the SQS service: attribute and text validation through direct
 * calls, and queue behaviour through named actions sent to a service built by the test fixture.
 * Time comes from a clock the tests advance by hand, so delays and visibility deadlines are
 * checked to the millisecond without sleeping. A typical case creates a queue, sends, receives,
 * and passes the receipt handle on to a delete or visibility call. Refusals are compared as whole
 * "Code: message" lines, with an empty line meaning success. The later cases reopen the service
 * over the same store and log directory, and fill a queue up to its limits.
 */
#include "services/sqs/messages.hpp"

#include <gtest/gtest.h>

#include "clients/catalog/change_log.hpp"
#include "models/error.hpp"
#include "routes/sqs/message_attributes.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/service_fixture_test.hpp"
#include "services/sqs/sqs.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::sqs {
namespace {

using nlohmann::json;

// Queues made through the fixture are looked up again with Sqs::arn and Sqs::key under this
// region, so it has to be the region the fixture itself works in.
const std::string home = "us-east-1";
const std::string endpoint_base = "http://127.0.0.1:4566";

// Gives "Code: message" when the action is refused and an empty string when it returns normally,
// so one comparison covers both outcomes.
std::string error_of(const std::function<void()>& action) {
    return test_support::outcome_line(action);
}

// Adds two shorthands to the fixture, whose create, send, receive, run and fails carry the
// requests. Where run is used the call is expected to succeed; fails hands back the refusal line,
// or an empty string on success.
class Messages : public service_test::ServiceTest {
  protected:
    Messages() : ServiceTest(endpoint_base) {}

    // Asks for one attribute by name and returns its value as text, because SQS reports counts as
    // strings. Compare it with "1", not 1.
    std::string count(const std::string& url, const std::string& name) {
        return run("GetQueueAttributes", {{"QueueUrl", url}, {"AttributeNames", {name}}})
            ["Attributes"][name];
    }
    // The service moves on only as far as the test says: a message hidden for 2 seconds stays
    // hidden until the steps add up to 2000 ms.
    void advance(std::chrono::milliseconds step) { clock->advance(step); }
};

// The size of an attribute is its name, its data type and its value in bytes: "k" + "String" + "v"
// is 1 + 6 + 1 = 8. A binary value counts decoded, so "AAH+" adds 3 bytes, not 4, and "blob" comes
// to 4 + 6 + 3 = 13. The last case holds all three attributes, and its size is the sum 20 + 8 + 13
// = 41.
TEST(MessageAttributes, DigestsMatchWhatClientsCompute) {
    const struct {
        json attributes;
        std::string digest;
        std::size_t size;
    } cases[] = {
        {{{"k", {{"DataType", "String"}, {"StringValue", "v"}}}},
         "0a77b0642718c3d9dd47090567d11e0d", 8},
        {{{"price", {{"DataType", "Number.float"}, {"StringValue", "1e5"}}}},
         "0645688a9c591c7e69486e07a0ab86ab", 20},
        {{{"blob", {{"DataType", "Binary"}, {"BinaryValue", "AAH+"}}}},
         "c32f3aaa8af4a0be3ce3afc9fe8db6c5", 13},
        {{{"price", {{"DataType", "Number.float"}, {"StringValue", "1e5"}}},
          {"k", {{"DataType", "String"}, {"StringValue", "v"}}},
          {"blob", {{"DataType", "Binary"}, {"BinaryValue", "AAH+"}}}},
         "c88e1bddfc5f4b61620d6586e5393e2d", 41},
    };
    // The validator and the separate attributes_digest must agree, since clients compare the
    // digest in a response with their own. value_or turns a missing digest into a plain mismatch
    // instead of a throw.
    for (const auto& item : cases) {
        const auto check = routes::sqs::validate_message_attrs(item.attributes, false);
        EXPECT_EQ(check.digest.value_or(""), item.digest) << item.attributes;
        EXPECT_EQ(check.size, item.size) << item.attributes;
        EXPECT_EQ(attributes_digest(item.attributes).value_or(""), item.digest);
    }
    // An empty map is valid but yields no digest at all, which is different from the digest of
    // empty input.
    EXPECT_FALSE(routes::sqs::validate_message_attrs(json::object(), false).digest);
}

// Text must be non-empty, well-formed UTF-8. Tab, line feed and carriage return are the control
// characters below 0x20 accepted here, and 0x7f passes as well.
TEST(MessageAttributes, MessageTextAllowsTheCharactersSqsAllows) {
    // The case with an embedded NUL gives its length of 3 explicitly; built from the bare literal,
    // the string would end after "a" and be valid text.
    const std::vector<std::pair<std::string, bool>> cases{
        {"plain text", true},
        {"\t\n\r", true},
        {"\x7f ~", true},
        {"caf\xc3\xa9", true},
        {"\xf0\x9f\x98\x80", true},  // U+1F600
        {"", false},
        {std::string("a\0b", 3), false},
        {"a\x0b", false},
        {"\x1f", false},
        {"\xef\xbf\xbe", false},  // U+FFFE
        {"ok \xc3", false},        // cut short
        {"\xed\xa0\x80", false},  // a surrogate
    };
    // PrintToString escapes the bytes that do not print, so a failure still shows which case it
    // was.
    for (const auto& [text, allowed] : cases) {
        EXPECT_EQ(valid_message_text(text), allowed) << ::testing::PrintToString(text);
    }
}

// Each map is refused with one exact line, so both the wording and the choice of error code are
// fixed here.
TEST(MessageAttributes, RefusalsNameTheFirstFault) {
    auto string = [](const std::string& value) {
        return json{{"DataType", "String"}, {"StringValue", value}};
    };
    json eleven = json::object();
    // Eleven well-formed attributes, one above the limit of 10, so that the number of entries is
    // the sole reason for refusal.
    for (int i = 0; i < 11; ++i) eleven["a" + std::to_string(i)] = string("v");
    // The flag `system` selects the rules for system attributes, under which AWSTraceHeader must
    // have the plain type String and "String.x" is refused. Under the ordinary rules a suffix is
    // fine, as "Number.float" shows in the digest cases. Prefix checks on names ignore case
    // ("amazon.X"), while data types are case-sensitive ("string" is refused). Base64 must be
    // padded: "AA" is refused as malformed, whereas "AA==" gets as far as the check for a second
    // value.
    const struct {
        json attributes;
        bool system;
        std::string expected;
    } cases[] = {
        {json::array(), false, "InvalidParameterValue: MessageAttributes must be a map"},
        {eleven, false, "InvalidParameterValue: At most 10 attributes are allowed"},
        {{{"AWS.x", string("v")}}, false, "InvalidParameterValue: Invalid message attribute name"},
        {{{"amazon.X", string("v")}}, false, "InvalidParameterValue: Invalid message attribute name"},
        {{{"a..b", string("v")}}, false, "InvalidParameterValue: Invalid message attribute name"},
        {{{".a", string("v")}}, false, "InvalidParameterValue: Invalid message attribute name"},
        {{{"a", {{"StringValue", "v"}}}}, false,
         "MissingParameter: The request must contain the parameter DataType"},
        {{{"a", {{"DataType", "string"}, {"StringValue", "v"}}}}, false,
         "InvalidParameterValue: Invalid message attribute DataType"},
        {{{"a", {{"DataType", "Number"}, {"StringValue", "abc"}}}}, false,
         "InvalidParameterValue: Invalid Number attribute"},
        {{{"a", {{"DataType", "Number"}, {"StringValue", std::string(39, '9')}}}}, false,
         "InvalidParameterValue: Invalid Number attribute"},
        {{{"a", {{"DataType", "Binary"}, {"BinaryValue", "AA"}}}}, false,
         "InvalidParameterValue: Invalid base64 BinaryValue"},
        {{{"a", {{"DataType", "Binary"}, {"BinaryValue", ""}}}}, false,
         "InvalidParameterValue: Attribute values cannot be empty"},
        {{{"a", {{"DataType", "Binary"}, {"BinaryValue", "AA=="}, {"StringValue", "v"}}}}, false,
         "InvalidParameterValue: Binary attributes cannot have StringValue"},
        {{{"a", {{"DataType", "String"}, {"StringValue", "v"}, {"StringListValues", json::array()}}}},
         false, "InvalidParameterValue: Attribute lists are reserved and unsupported"},
        {{{"a", string("\x0b")}}, false,
         "InvalidMessageContents: Message contains invalid characters or is empty"},
        {{{"AWSTraceHeader", {{"DataType", "String.x"}, {"StringValue", "v"}}}}, true,
         "InvalidParameterValue: Only AWSTraceHeader:String is a supported system attribute"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(
            error_of([&] { routes::sqs::validate_message_attrs(item.attributes, item.system); }),
            item.expected)
            << item.attributes;
    }
    // The accepted side of the name rules: a single dot inside a name, a hyphen, an underscore and
    // capitals all pass, unlike a leading dot or two dots in a row.
    EXPECT_EQ(error_of([&] {
                  routes::sqs::validate_message_attrs(
                      {{"a.b", string("1")}, {"A-b_c", string("2")}}, false);
              }),
              "");
}

// Follows one message through a standard queue: sent, received and thereby hidden, then deleted by
// its receipt handle.
TEST_F(Messages, SendReceiveDeleteWithSystemAttributes) {
    const auto url = create("plain");
    const auto sent = send(url, "hello", {{"MessageAttributes",
                                           {{"k", {{"DataType", "String"}, {"StringValue", "v"}}}}}});
    EXPECT_EQ(sent["MD5OfMessageBody"], md5("hello"));
    EXPECT_EQ(sent["MD5OfMessageAttributes"], "0a77b0642718c3d9dd47090567d11e0d");
    // Sequence numbers belong to FIFO queues, so a standard queue must leave the field out.
    EXPECT_FALSE(sent.contains("SequenceNumber"));
    // System attributes and message attributes are requested by separate lists; both are named
    // here because both are checked below.
    const auto got = receive(url, {{"AttributeNames", {"All"}}, {"MessageAttributeNames", {"k"}}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["MessageId"], sent["MessageId"]);
    EXPECT_EQ(got[0]["Attributes"]["SenderId"], "quoravin");
    EXPECT_EQ(got[0]["Attributes"]["ApproximateReceiveCount"], "1");
    EXPECT_EQ(got[0]["MD5OfMessageAttributes"], sent["MD5OfMessageAttributes"]);
    EXPECT_EQ(count(url, "ApproximateNumberOfMessagesNotVisible"), "1");
    // Nothing has been deleted yet: the message is merely hidden by the first receive, which the
    // in-flight count of 1 confirms.
    EXPECT_EQ(receive(url).size(), 0u);
    run("DeleteMessage", {{"QueueUrl", url}, {"ReceiptHandle", got[0]["ReceiptHandle"]}});
    EXPECT_EQ(count(url, "ApproximateNumberOfMessagesNotVisible"), "0");
    // Deleting is not idempotent in this service. Once the message is gone, the same handle is
    // refused rather than quietly accepted.
    EXPECT_EQ(fails("DeleteMessage", {{"QueueUrl", url}, {"ReceiptHandle", got[0]["ReceiptHandle"]}}),
              "ReceiptHandleIsInvalid: Receipt handle is invalid or stale");
}

// A receive hides a message until a deadline, and each new receive replaces the valid handle. The
// steps bracket the deadline: with a 2 second timeout the message is still hidden at 1999 ms and
// available at exactly 2000 ms.
TEST_F(Messages, VisibilityTimeoutsRedeliverAndStaleHandlesFail) {
    const auto url = create("visibility");
    send(url, "m");
    const auto first = receive(url, {{"VisibilityTimeout", 2}});
    ASSERT_EQ(first.size(), 1u);
    advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(receive(url).size(), 0u);
    EXPECT_EQ(count(url, "ApproximateNumberOfMessagesNotVisible"), "1");
    advance(std::chrono::milliseconds(1));
    // Run out, not yet received again: the last handle still deletes but no longer extends.
    EXPECT_EQ(fails("ChangeMessageVisibility", {{"QueueUrl", url},
                                                {"ReceiptHandle", first[0]["ReceiptHandle"]},
                                                {"VisibilityTimeout", 5}}),
              "MessageNotInflight: Message is no longer in flight");
    // The second receive raises the count to 2 and issues a new handle. From here on the first
    // handle is stale even for deleting.
    const auto second = receive(url, {{"AttributeNames", {"ApproximateReceiveCount"}}});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["Attributes"]["ApproximateReceiveCount"], "2");
    EXPECT_EQ(fails("DeleteMessage", {{"QueueUrl", url}, {"ReceiptHandle", first[0]["ReceiptHandle"]}}),
              "ReceiptHandleIsInvalid: Receipt handle is invalid or stale");
    // Left without VisibilityTimeout on purpose: the parameter is required, and leaving it out
    // gives the same range error as a bad value.
    const json extend{{"QueueUrl", url}, {"ReceiptHandle", second[0]["ReceiptHandle"]}};
    EXPECT_EQ(fails("ChangeMessageVisibility", extend),
              "InvalidParameterValue: Invalid value for parameter VisibilityTimeout: Expected "
              "0..43200");
    // The 12 hour limit, 43200 seconds, runs from the receive and not from the call. With 1 second
    // already gone, 43199 lands exactly on the limit and passes, while 43200 would end at 43201
    // and is refused.
    advance(std::chrono::milliseconds(1000));
    auto at = extend;
    at["VisibilityTimeout"] = 43199;
    EXPECT_EQ(fails("ChangeMessageVisibility", at), "");
    at["VisibilityTimeout"] = 43200;
    EXPECT_EQ(fails("ChangeMessageVisibility", at),
              "InvalidParameterValue: Visibility cannot exceed 12 hours from receipt");
    // Zero ends the hiding at once, so the message counts as available again without moving the
    // clock.
    at["VisibilityTimeout"] = 0;
    EXPECT_EQ(fails("ChangeMessageVisibility", at), "");
    EXPECT_EQ(count(url, "ApproximateNumberOfMessages"), "1");
}

// A delay on the message overrides the queue's: "own delay" is due at 1000 ms and "queue delay" at
// 5000 ms, although it was sent first.
TEST_F(Messages, DelayedMessagesAppearOnTime) {
    const auto url = create("delays", {{"DelaySeconds", "5"}});
    send(url, "queue delay");
    send(url, "own delay", {{"DelaySeconds", 1}});
    EXPECT_EQ(count(url, "ApproximateNumberOfMessagesDelayed"), "2");
    advance(std::chrono::milliseconds(1000));
    auto got = receive(url, {{"MaxNumberOfMessages", 10}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["Body"], "own delay");
    advance(std::chrono::milliseconds(4000));
    // The first message was never deleted. It stays out of this result because the queue's default
    // visibility timeout outlasts the 4 seconds since it was received.
    got = receive(url, {{"MaxNumberOfMessages", 10}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["Body"], "queue delay");
}

// In a FIFO queue a message in flight blocks the rest of its group for later receives, but not
// other groups.
TEST_F(Messages, FifoGroupsKeepOrderAndDeduplicate) {
    const auto url = create("order.fifo", {{"FifoQueue", "true"}});
    const auto a1 = send(url, "A1", {{"MessageGroupId", "A"}, {"MessageDeduplicationId", "1"}});
    EXPECT_EQ(a1["SequenceNumber"], "1");
    send(url, "B1", {{"MessageGroupId", "B"}, {"MessageDeduplicationId", "2"}});
    // Same deduplication id, different body: the first response comes back whole, including the
    // body digest of "A1", and "else" is not stored.
    const auto again =
        send(url, "else", {{"MessageGroupId", "A"}, {"MessageDeduplicationId", "1"}});
    EXPECT_EQ(again, a1);
    // The repeat used up no sequence number. A1 took 1, B1 took 2, so A2 gets 3.
    EXPECT_EQ(send(url, "A2", {{"MessageGroupId", "A"}, {"MessageDeduplicationId", "3"}})
                  ["SequenceNumber"],
              "3");
    EXPECT_EQ(count(url, "ApproximateNumberOfMessages"), "3");

    // A1 in flight locks group A; B1 goes alone.
    const auto head = receive(url);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(head[0]["Body"], "A1");
    auto got = receive(url, {{"MaxNumberOfMessages", 10}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["Body"], "B1");
    // A2 is still waiting, but A1 and B1 are both in flight, so both groups are locked and the
    // result is empty.
    EXPECT_EQ(receive(url, {{"MaxNumberOfMessages", 10}}).size(), 0u);
    // Deleting the head of group A releases the group, and A2 becomes the next message to hand
    // out.
    run("DeleteMessage", {{"QueueUrl", url}, {"ReceiptHandle", head[0]["ReceiptHandle"]}});
    got = receive(url, {{"MaxNumberOfMessages", 10}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["Body"], "A2");
}

TEST_F(Messages, FifoReceiveTakesGroupsInArrivalOrderAndRetriesAttempts) {
    // With content-based deduplication the sends need no explicit id, but the bodies must then
    // differ or they would count as repeats.
    const auto url = create("jobs.fifo", {{"FifoQueue", "true"}, {"ContentBasedDeduplication", "true"}});
    for (const auto& [body, group] : {std::pair{"A1", "A"}, {"B1", "B"}, {"A2", "A"}}) {
        send(url, body, {{"MessageGroupId", group}});
    }
    // One receive may take several messages from a single group, here A1 and A2, with B1 between
    // them as it arrived.
    const json attempt{{"MaxNumberOfMessages", 10}, {"ReceiveRequestAttemptId", "try"}};
    const auto got = receive(url, attempt);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["Body"], "A1");
    EXPECT_EQ(got[1]["Body"], "B1");
    EXPECT_EQ(got[2]["Body"], "A2");
    // Repeating the attempt id returns the identical result, handles included, though all three
    // messages are in flight. A client that lost the response can ask again.
    EXPECT_EQ(receive(url, attempt), got);
    // Changing one message of the batch is enough to spoil the stored attempt, because replaying
    // it would hand out outdated state.
    run("ChangeMessageVisibility",
        {{"QueueUrl", url}, {"ReceiptHandle", got[1]["ReceiptHandle"]}, {"VisibilityTimeout", 60}});
    auto retry = attempt;
    // fails takes the request as it is, whereas receive is given the URL as its own argument, so
    // the URL has to be added here.
    retry["QueueUrl"] = url;
    EXPECT_EQ(fails("ReceiveMessage", retry),
              "InvalidParameterValue: Receive attempt was invalidated by deleting or changing a "
              "message");
    EXPECT_EQ(fails("ReceiveMessage", {{"QueueUrl", create("std")}, {"ReceiveRequestAttemptId", "x"}}),
              "InvalidParameterValue: ReceiveRequestAttemptId requires FIFO");
}

// The redrive target may be written as an ARN or as a queue URL. Both rounds share one service, so
// each uses its own queue names.
TEST_F(Messages, WornOutMessagesMoveToTheDeadLetterQueueNamedByUrlOrArn) {
    for (const bool by_url : {false, true}) {
        const std::string name = by_url ? "by-url" : "by-arn";
        const auto dlq = create(name + "-dlq");
        const auto target = by_url ? dlq : Sqs::arn("000000000000", home, name + "-dlq");
        const auto source = create(
            name, {{"RedrivePolicy",
                    json{{"deadLetterTargetArn", target}, {"maxReceiveCount", 2}}.dump()}});
        send(source, "poison");
        // A timeout of 0 makes the message available again immediately, so two receives use up
        // maxReceiveCount of 2 without advancing the clock. The third receive gets nothing because
        // the message no longer belongs to the source queue.
        EXPECT_EQ(receive(source, {{"VisibilityTimeout", 0}}).size(), 1u);
        EXPECT_EQ(receive(source, {{"VisibilityTimeout", 0}}).size(), 1u);
        EXPECT_EQ(receive(source).size(), 0u) << name;
        const auto moved = receive(dlq, {{"AttributeNames", {"All"}}});
        ASSERT_EQ(moved.size(), 1u) << name;
        // The recorded source is an ARN even when the policy named its target by URL.
        EXPECT_EQ(moved[0]["Attributes"]["DeadLetterQueueSourceArn"],
                  Sqs::arn("000000000000", home, name));
        // The count starts afresh in the dead-letter queue: this is its first receive there, so 1
        // and not 3.
        EXPECT_EQ(moved[0]["Attributes"]["ApproximateReceiveCount"], "1");
    }
}

// Every refused send must leave both queues empty, which the two counts after the loop confirm.
TEST_F(Messages, BadSendsAreRefusedAndStoreNothing) {
    const auto url = create("strict");
    const auto fifo = create("strict.fifo", {{"FifoQueue", "true"}});
    auto big = json::object();
    for (int i = 0; i < 11; ++i) {
        big["a" + std::to_string(i)] = {{"DataType", "String"}, {"StringValue", "v"}};
    }
    // A DelaySeconds of 0 is refused on a FIFO queue too, so the presence of the parameter matters
    // and not its value. On a standard queue the range ends at 900, which makes 901 the first bad
    // value.
    const struct {
        std::string queue;
        std::string body;
        json extra;
        std::string expected;
    } cases[] = {
        {url, "\xef\xbf\xbe", {}, "InvalidMessageContents: Message contains invalid characters or is empty"},
        {url, "a\x0b", {}, "InvalidMessageContents: Message contains invalid characters or is empty"},
        {url, "", {}, "InvalidMessageContents: Message contains invalid characters or is empty"},
        {url, "x", {{"MessageAttributes", big}}, "InvalidParameterValue: At most 10 attributes are allowed"},
        {url, "x", {{"DelaySeconds", 901}}, "InvalidParameterValue: Invalid value for parameter DelaySeconds: Expected 0..900"},
        {url, "x", {{"MessageDeduplicationId", "d"}}, "InvalidParameterValue: MessageDeduplicationId requires a FIFO queue"},
        {fifo, "x", {{"MessageGroupId", "g"}, {"MessageDeduplicationId", "d"}, {"DelaySeconds", 0}},
         "InvalidParameterValue: Per-message delay is not allowed for FIFO queues"},
        {fifo, "x", {{"MessageDeduplicationId", "d"}}, "MissingParameter: The request must contain the parameter MessageGroupId"},
        {fifo, "x", {{"MessageGroupId", "g"}}, "MissingParameter: The request must contain the parameter MessageDeduplicationId"},
        {fifo, "x", {{"MessageGroupId", "g h"}, {"MessageDeduplicationId", "d"}},
         "InvalidParameterValue: Invalid value for parameter MessageGroupId: Expected 1..128 printable ASCII characters"},
    };
    for (const auto& item : cases) {
        // An `extra` written as {} is a JSON null, not an empty object, so it is replaced before
        // the common fields are added.
        auto input = item.extra.is_null() ? json::object() : item.extra;
        input["QueueUrl"] = item.queue;
        input["MessageBody"] = item.body;
        EXPECT_EQ(fails("SendMessage", input), item.expected) << input;
    }
    EXPECT_EQ(count(url, "ApproximateNumberOfMessages"), "0");
    EXPECT_EQ(count(fifo, "ApproximateNumberOfMessages"), "0");
    // A body of exactly the maximum size passes, one byte more does not; attributes count.
    const auto small = create("small", {{"MaximumMessageSize", "1024"}});
    EXPECT_EQ(fails("SendMessage", {{"QueueUrl", small}, {"MessageBody", std::string(1024, 'x')}}), "");
    // The body alone would fit in 1024 bytes. The attribute adds 1 + 6 + 1 = 8, giving 1028, so
    // the message is too large.
    EXPECT_EQ(fails("SendMessage", {{"QueueUrl", small}, {"MessageBody", std::string(1020, 'x')},
                                    {"MessageAttributes",
                                     {{"k", {{"DataType", "String"}, {"StringValue", "v"}}}}}}),
              "InvalidParameterValue: Message exceeds MaximumMessageSize");
}

// There are two levels of failure: a bad entry is reported under Failed while its neighbours go
// through, but a fault in the batch as a whole refuses all of it.
TEST_F(Messages, BatchEntriesAreEachAllOrNothing) {
    const auto url = create("batch");
    const auto sent = run("SendMessageBatch",
                          {{"QueueUrl", url},
                           {"Entries",
                            {{{"Id", "a"}, {"MessageBody", "one"}},
                             {{"Id", "b"}, {"MessageBody", std::string("\0", 1)}},
                             {{"Id", "c"}, {"MessageBody", "three"}}}}});
    ASSERT_EQ(sent["Successful"].size(), 2u);
    ASSERT_EQ(sent["Failed"].size(), 1u);
    EXPECT_EQ(sent["Failed"][0],
              (json{{"Code", "InvalidMessageContents"}, {"Id", "b"},
                    {"Message", "Message contains invalid characters or is empty"},
                    {"SenderFault", true}}));
    EXPECT_EQ(count(url, "ApproximateNumberOfMessages"), "2");
    const auto handle = receive(url)[0]["ReceiptHandle"];
    // Both entries carry the same handle. They take effect in order, so x deletes the message and
    // y finds the handle already spent.
    const auto deleted = run("DeleteMessageBatch", {{"QueueUrl", url},
                                                    {"Entries",
                                                     {{{"Id", "x"}, {"ReceiptHandle", handle}},
                                                      {{"Id", "y"}, {"ReceiptHandle", handle}}}}});
    EXPECT_EQ(deleted["Successful"], (json{{{"Id", "x"}}}));
    EXPECT_EQ(deleted["Failed"][0]["Code"], "ReceiptHandleIsInvalid");

    const auto fifo = create("batch.fifo", {{"FifoQueue", "true"}});
    // Deduplication also works within one batch. Both entries succeed with the same MessageId, and
    // one message is stored.
    const auto twins = run("SendMessageBatch",
                           {{"QueueUrl", fifo},
                            {"Entries",
                             {{{"Id", "p"}, {"MessageBody", "1"}, {"MessageGroupId", "g"}, {"MessageDeduplicationId", "d"}},
                              {{"Id", "q"}, {"MessageBody", "2"}, {"MessageGroupId", "g"}, {"MessageDeduplicationId", "d"}}}}});
    EXPECT_EQ(twins["Successful"][0]["MessageId"], twins["Successful"][1]["MessageId"]);
    EXPECT_EQ(count(fifo, "ApproximateNumberOfMessages"), "1");

    json eleven = json::array();
    for (int i = 0; i < 11; ++i) eleven.push_back({{"Id", "e" + std::to_string(i)}, {"MessageBody", "x"}});
    json large = json::array();
    // Ten bodies of 104858 bytes make 1048580, just 4 bytes over 1 MiB (1048576), so the total is
    // what gets refused.
    for (int i = 0; i < 10; ++i) large.push_back({{"Id", "e" + std::to_string(i)}, {"MessageBody", std::string(104858, 'x')}});
    // The pair with equal Ids also has an empty body in its second entry. The batch is still
    // refused for the Ids, so the checks on the whole batch come before those on single entries.
    const struct {
        json entries;
        std::string expected;
    } refusals[] = {
        {json::array(), "EmptyBatchRequest: A batch cannot be empty"},
        {eleven, "TooManyEntriesInBatchRequest: At most 10 entries are allowed"},
        {{{{"Id", "a.b"}, {"MessageBody", "x"}}}, "InvalidBatchEntryId: Invalid batch entry Id"},
        {{{{"Id", "x"}, {"MessageBody", "x"}}, {{"Id", "x"}, {"MessageBody", ""}}},
         "BatchEntryIdsNotDistinct: Entry IDs must be distinct"},
        {large, "BatchRequestTooLong: Batch payload exceeds 1 MiB"},
    };
    for (const auto& item : refusals) {
        EXPECT_EQ(fails("SendMessageBatch", {{"QueueUrl", url}, {"Entries", item.entries}}),
                  item.expected);
    }
    EXPECT_EQ(fails("SendMessageBatch", {{"QueueUrl", url}}),
              "InvalidParameterValue: Entries is required");
    // The refused batches stored nothing: the message "x" did not delete is all there is.
    EXPECT_EQ(count(url, "ApproximateNumberOfMessages"), "1");
    EXPECT_EQ(count(url, "ApproximateNumberOfMessagesNotVisible"), "0");
}

// next_visible is empty while nothing is hidden; otherwise it gives the time remaining from now,
// not a fixed moment. A 3 second delay reads 3000 ms at first and 2000 ms after one second has
// passed.
TEST_F(Messages, WaitHintFollowsTheEarliestHiddenMessage) {
    const auto url = create("hints");
    const auto key = Sqs::key(home, "hints");
    EXPECT_FALSE(service->next_visible(key));
    send(url, "later", {{"DelaySeconds", 3}});
    EXPECT_EQ(service->next_visible(key), std::chrono::milliseconds(3000));
    advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(service->next_visible(key), std::chrono::milliseconds(2000));
}

// Runs the service over a snapshot store and a change log on disk, both of which outlive a single
// service instance, so a test can stop it and start another on the same state.
class LoggedMessages : public Messages {
  protected:
    test_support::TempDirectory directory;
    std::shared_ptr<clients::catalog::MemorySnapshotStore> store =
        std::make_shared<clients::catalog::MemorySnapshotStore>();
    // Shared by successive instances, so a reopened service carries on the id sequence instead of
    // handing out earlier ids again.
    std::shared_ptr<ids::SequentialIds> ids = std::make_shared<ids::SequentialIds>();

    std::shared_ptr<clients::catalog::ChangeLog> log() {
        // No checkpoint but the one at the stop: the log alone carries the changes.
        return std::make_shared<clients::catalog::ChangeLog>(
            directory.path(), "sqs", "000000000000/sqs", nullptr,
            clients::catalog::ChangeLog::Options{.configuration_delay = std::chrono::hours(1)});
    }
    // Builds a new service on the existing clock, ids, store and log directory. with_store
    // connects it to the saved state, so it must run before the first request.
    void open() {
        service = std::make_shared<Sqs>("000000000000", clock, ids, endpoint_base);
        service->with_store(store, log());
    }
    // `crash`: the last checkpoint fails, so the reopened service replays the log.
    void reopen(bool crash) {
        // The order matters: the failure has to be armed before reset, because stopping the
        // service is what writes the checkpoint. The old instance must also be gone before open
        // attaches a new one to the same directory.
        if (crash) store->fail_next_save(AwsError::internal("disk full"));
        service.reset();
        open();
    }
};

// Round 0 restarts from the log after a failed checkpoint, round 1 from a stop whose checkpoint
// succeeds. Both must restore the messages, the deletion of A1 and the deduplication records.
TEST_F(LoggedMessages, MessagesAndRecordsSurviveReplayAndCheckpoints) {
    open();
    const auto url = create("kept.fifo", {{"FifoQueue", "true"}});
    for (const auto* body : {"A1", "A2", "A3"}) {
        send(url, body, {{"MessageGroupId", "A"}, {"MessageDeduplicationId", body}});
    }
    const auto got = receive(url, {{"ReceiveRequestAttemptId", "r"}});
    ASSERT_EQ(got.size(), 1u);
    run("DeleteMessage", {{"QueueUrl", url}, {"ReceiptHandle", got[0]["ReceiptHandle"]}});
    for (int round = 0; round < 2; ++round) {
        // Sending A2 again returns its original number 2 and leaves the count at 2. Had the record
        // been lost, a fourth message would have been stored under a new number.
        reopen(round == 0);
        // Deduplicated against the record kept from before.
        EXPECT_EQ(send(url, "A2", {{"MessageGroupId", "A"}, {"MessageDeduplicationId", "A2"}})
                      ["SequenceNumber"],
                  "2");
        EXPECT_EQ(count(url, "ApproximateNumberOfMessages"), "2");
        // Tagging the queue after the replay gives the second restart a change made by the
        // reopened service, on top of what it restored.
        if (round == 0) {
            service_test::execute(*service, home, "TagQueue",
                                  {{"QueueUrl", url}, {"Tags", {{"k", "v"}}}});
        }
    }
    // A2 and A3 are still in their sending order, and group A is free because the deletion of A1
    // was restored too.
    const auto rest = receive(url, {{"MaxNumberOfMessages", 10}});
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0]["Body"], "A2");
    EXPECT_EQ(rest[1]["Body"], "A3");
}

// A queue is bounded on its own: past its messages in flight a receive from it is refused and
// one near the bound takes only what fits; past its bytes a send to it is. Other queues, and
// the calls that drain a full one, are served meanwhile.
TEST_F(Messages, AFullQueueRefusesOnlyWhatWouldPassItsOwnBounds) {
    const auto fifo = create("held.fifo", {{"FifoQueue", "true"},
                                           {"ContentBasedDeduplication", "true"}});
    const auto other = create("other");
    // Each entry gets its own group and a distinct body. A shared group would be locked by the
    // first receive, and equal bodies would be dropped as duplicates.
    const auto batch = [&](const std::string& url, std::size_t first, const std::string& pad) {
        json entries = json::array();
        for (std::size_t n = first; n < first + 10; ++n) {
            entries.push_back({{"Id", "e" + std::to_string(n)},
                               {"MessageBody", pad + std::to_string(n)},
                               {"MessageGroupId", "g" + std::to_string(n)}});
        }
        return run("SendMessageBatch", {{"QueueUrl", url}, {"Entries", entries}});
    };
    // Stores 10 messages more than may be in flight. With those still waiting, the refusal below
    // cannot be mistaken for an empty queue.
    for (std::size_t n = 0; n < max_in_flight_fifo + 10; n += 10) {
        ASSERT_EQ(batch(fifo, n, "m")["Successful"].size(), 10u);
    }
    std::vector<std::string> handles;
    for (std::size_t n = 0; n < max_in_flight_fifo; n += 10) {
        for (const auto& got : receive(fifo, {{"MaxNumberOfMessages", 10}})) {
            handles.push_back(got["ReceiptHandle"]);
        }
    }
    // Confirms that every receive returned a full 10, so the queue stands exactly at its bound
    // before the refusal is tested.
    ASSERT_EQ(handles.size(), max_in_flight_fifo);
    const auto in_flight = "OverLimit: The queue has the most messages in flight it may (20000)";
    EXPECT_EQ(fails("ReceiveMessage", {{"QueueUrl", fifo}}), in_flight);
    send(other, "beside");
    EXPECT_EQ(receive(other).size(), 1u);
    for (std::size_t n = 0; n < 3; ++n) {
        run("DeleteMessage", {{"QueueUrl", fifo}, {"ReceiptHandle", handles[n]}});
    }
    // Three deletions free three places, so a request for 10 gets 3 although 10 messages are
    // waiting. The queue is then full again.
    EXPECT_EQ(receive(fifo, {{"MaxNumberOfMessages", 10}}).size(), 3u);
    EXPECT_EQ(fails("ReceiveMessage", {{"QueueUrl", fifo}}), in_flight);
    run("PurgeQueue", {{"QueueUrl", fifo}});

    const auto full = create("full");
    // 16 bytes short of 256 KiB, which leaves the body itself under the size limit for one
    // message; what stops the sends is the total held by the queue.
    const std::string large(256 * 1024 - 16, 'x');
    // The loop ends at the first refusal of whatever kind, so the exact reason is checked
    // separately once the count has been tested.
    std::size_t sent = 0;
    while (fails("SendMessage", {{"QueueUrl", full}, {"MessageBody", large}}).empty()) ++sent;
    // Each message takes its body and a few hundred bytes of record.
    EXPECT_GE(sent, max_queue_bytes / (256 * 1024) - 4);
    // The limit of 67108864 bytes divided by 262144 is 256, the most that could fit. The lower
    // bound of 252 leaves room for up to about 4 KiB of record per message.
    EXPECT_LE(sent, max_queue_bytes / (256 * 1024));
    EXPECT_EQ(fails("SendMessage", {{"QueueUrl", full}, {"MessageBody", large}}),
              "OverLimit: The queue's messages would exceed its storage limit (67108864 bytes)");
    send(other, large);
    // Receiving is still allowed while the queue is at its byte limit; otherwise it could not be
    // drained by its consumers. Once the ten are deleted, their bytes are given back and the same
    // body is accepted again.
    const auto drained = receive(full, {{"MaxNumberOfMessages", 10}});
    ASSERT_EQ(drained.size(), 10u);
    for (const auto& got : drained) {
        run("DeleteMessage", {{"QueueUrl", full}, {"ReceiptHandle", got["ReceiptHandle"]}});
    }
    send(full, large);
}

}  // namespace
}  // namespace quoravin::services::sqs
