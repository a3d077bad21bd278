#include "services/sns/publishing.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/sns/decoded_test.hpp"
#include "services/sns/state_fixture_test.hpp"

namespace quoravin::services::sns {
namespace {

using decoded_test::decoded;
using decoded_test::decoded_as;
using nlohmann::json;

const std::string at = "us-east-1";
const std::string plain = "arn:aws:sns:us-east-1:000000000000:plain";
const std::string ordered = "arn:aws:sns:us-east-1:000000000000:ordered.fifo";

class Publishing : public state_test::StateTest {
  protected:
    Publishing() : StateTest(plain, ordered) {}

    void subscribe(const std::string& topic, const std::string& name, const std::string& protocol,
                   Texts attrs, bool confirmed = true) {
        auto subscription = std::make_shared<Subscription>();
        subscription->arn = topic + ":" + name;
        subscription->topic = topic;
        subscription->protocol = protocol;
        subscription->endpoint = "x";
        subscription->attrs = std::move(attrs);
        subscription->confirmed = confirmed;
        const auto arn = subscription->arn;
        state.set_subscription(arn, std::move(subscription));
    }
    json publish(json input) {
        Change change(state);
        return enqueue(service->context(), change, at, decoded_as<Publish>("Publish", input));
    }
    std::string refusal(json input) {
        return refusal_of([&](Change& change) {
            enqueue(service->context(), change, at, decoded_as<Publish>("Publish", input));
        });
    }
    std::vector<std::string> receivers() const {
        std::vector<std::string> names;
        for (const auto& [position, delivery] : state.outbox()) {
            names.push_back(
                delivery->subscription.arn.substr(delivery->subscription.arn.rfind(':') + 1));
        }
        return names;
    }
};

json attribute(const std::string& type, const std::string& value) {
    return json{{"DataType", type},
                {type.starts_with("Binary") ? "BinaryValue" : "StringValue", value}};
}

TEST_F(Publishing, FansOutToConfirmedSubscriptionsThatWantTheMessage) {
    subscribe(plain, "a-all", "sqs", {});
    subscribe(plain, "b-red", "sqs", {{"FilterPolicy", R"({"color":["red"]})"}});
    subscribe(plain, "c-blue", "sqs", {{"FilterPolicy", R"({"color":["blue"]})"}});
    subscribe(plain, "d-pending", "http", {}, false);
    subscribe(plain, "e-hook", "https", {});
    subscribe(
        plain, "f-body", "sqs",
        {{"FilterPolicyScope", "MessageBody"}, {"FilterPolicy", R"({"n":[{"exists":true}]})"}});
    const auto reply =
        publish({{"TopicArn", plain},
                 {"Message", "hi"},
                 {"Subject", ""},
                 {"MessageAttributes",
                  {{"color", attribute("String", "red")}, {"blob", attribute("Binary", "AAE=")}}}});
    EXPECT_EQ(reply.size(), 1u);
    EXPECT_EQ(receivers(), (std::vector<std::string>{"a-all", "b-red", "e-hook"}));
    const auto& sqs = *state.outbox().begin()->second;
    EXPECT_EQ(sqs.envelope, (json{{"Message", "hi"},
                                  {"MessageAttributes",
                                   {{"blob", {{"Type", "Binary"}, {"Value", "AAE="}}},
                                    {"color", {{"Type", "String"}, {"Value", "red"}}}}},
                                  {"MessageId", reply["MessageId"]},
                                  {"Subject", ""},
                                  {"Timestamp", "2023-11-14T22:13:20+00:00"},
                                  {"TopicArn", plain},
                                  {"Type", "Notification"}}));
    EXPECT_EQ(sqs.sqs_attrs.size(), 2u);
    EXPECT_FALSE(sqs.group.has_value());
    EXPECT_EQ(state.outbox().rbegin()->second->envelope["LocalUnsignedDelivery"], true);
}

TEST_F(Publishing, AChangedFilterPolicyTakesEffectAtTheNextMessage) {
    // Each row publishes once after the policy (or scope) of one subscription is replaced; parsed
    // policies and bodies are reused, so a stale one would show here.
    struct Row {
        Texts attrs;
        std::string message;
        bool delivered;
    };
    const std::vector<Row> rows{
        {{{"FilterPolicy", R"({"color":["red"]})"}}, "x", true},
        {{{"FilterPolicy", R"({"color":["blue"]})"}}, "x", false},
        {{{"FilterPolicy", R"({"color":["red"]})"}}, "x", true},
        {{{"FilterPolicyScope", "MessageBody"}, {"FilterPolicy", R"({"color":["red"]})"}},
         R"({"color":"red"})",
         true},
        {{{"FilterPolicyScope", "MessageBody"}, {"FilterPolicy", R"({"color":["red"]})"}},
         R"({"color":"blue"})",
         false},
        {{{"FilterPolicyScope", "MessageBody"}, {"FilterPolicy", R"({"color":["blue"]})"}},
         R"({"color":"blue"})",
         true},
    };
    for (std::size_t n = 0; n < rows.size(); ++n) {
        SCOPED_TRACE(n);
        subscribe(plain, "changing", "sqs", rows[n].attrs);
        subscribe(plain, "body-too", "sqs",
                  {{"FilterPolicyScope", "MessageBody"},
                   {"FilterPolicy", R"({"color":[{"exists":true}]})"}});
        const auto before = state.outbox().size();
        publish({{"TopicArn", plain},
                 {"Message", rows[n].message},
                 {"MessageAttributes", {{"color", attribute("String", "red")}}}});
        std::vector<std::string> names = receivers();
        names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(before));
        std::vector<std::string> expected;
        if (rows[n].message != "x") expected.push_back("body-too");
        if (rows[n].delivered) expected.push_back("changing");
        EXPECT_EQ(names, expected);
    }
}

TEST_F(Publishing, FilterVerdictsComeFromTheScreeningOfTheSameRecords) {
    subscribe(plain, "a-red", "sqs", {{"FilterPolicy", R"({"color":["red"]})"}});
    subscribe(plain, "b-body", "lambda",
              {{"FilterPolicyScope", "MessageBody"}, {"FilterPolicy", R"({"n":[1]})"}});
    subscribe(plain, "c-all", "sqs", {});
    const auto record = [&](const std::string& name) {
        return state.subscriptions().at(plain + ":" + name);
    };
    const std::vector<SubscriptionPtr> filtered{record("a-red"), record("b-body")};
    // The Lambda subscriber's own text of a structured message meets its body policy.
    const auto entry = [](const std::string& color) {
        return json{{"MessageStructure", "json"},
                    {"Message", R"({"default":"x","lambda":"{\"n\":1}"})"},
                    {"MessageAttributes", {{"color", attribute("String", color)}}}};
    };
    auto red = entry("red");
    red["TopicArn"] = plain;
    const auto screening = screen(filtered, decoded("Publish", red));
    ASSERT_EQ(screening.entries.size(), 1u);
    EXPECT_EQ(screening.entries[0].find(*record("a-red")), true);
    EXPECT_EQ(screening.entries[0].find(*record("b-body")), true);
    EXPECT_EQ(screening.entries[0].find(*record("c-all")), std::nullopt);

    // A batch has its verdicts per entry; an entry that would be refused has none.
    auto blue = entry("blue");
    auto refused = entry("red");
    refused["MessageAttributes"]["color"]["DataType"] = "Text";
    const auto batch = screen(
        filtered,
        decoded("PublishBatch",
                json{{"TopicArn", plain}, {"PublishBatchRequestEntries", {red, blue, refused}}}));
    ASSERT_EQ(batch.entries.size(), 3u);
    EXPECT_EQ(batch.entries[1].find(*record("a-red")), false);
    EXPECT_EQ(batch.entries[1].find(*record("b-body")), true);
    EXPECT_EQ(batch.entries[2].find(*record("a-red")), std::nullopt);

    {
        Change change(state);
        enqueue(service->context(), change, at, decoded_as<Publish>("Publish", red), &screening);
        change.take();
    }
    EXPECT_EQ(receivers(), (std::vector<std::string>{"a-red", "b-body", "c-all"}));

    // The red subscriber now wants blue: a new record, which the screening never saw. Strict,
    // the publication goes back to be screened; otherwise the policy is tested in place.
    subscribe(plain, "a-red", "sqs", {{"FilterPolicy", R"({"color":["blue"]})"}});
    {
        Change change(state);
        EXPECT_THROW(enqueue(service->context(), change, at, decoded_as<Publish>("Publish", red),
                             &screening),
                     Unscreened);
        change.rollback();
    }
    auto lenient = screening;
    lenient.strict = false;
    {
        Change change(state);
        enqueue(service->context(), change, at, decoded_as<Publish>("Publish", red), &lenient);
        change.take();
    }
    EXPECT_EQ(receivers(),
              (std::vector<std::string>{"a-red", "b-body", "c-all", "b-body", "c-all"}));
}

TEST_F(Publishing, StructuredMessagesPickTheProtocolsText) {
    subscribe(plain, "a", "sqs", {});
    subscribe(plain, "b", "https", {});
    publish({{"TopicArn", plain},
             {"MessageStructure", "json"},
             {"Message", "{\"default\":\"d\",\"sqs\":\"s\",\"https\":5}\n"}});
    std::vector<std::string> texts;
    for (const auto& [position, delivery] : state.outbox())
        texts.push_back(delivery->envelope["Message"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"s", "d"}));
}

TEST_F(Publishing, FifoDeduplicatesWithinFiveMinutes) {
    subscribe(ordered, "q", "sqs", {});
    const json input{{"TopicArn", ordered},
                     {"Message", "m"},
                     {"MessageGroupId", "g"},
                     {"MessageDeduplicationId", "d"}};
    const auto first = publish(input);
    EXPECT_EQ(first["SequenceNumber"], "1");
    clock->advance(std::chrono::milliseconds(299999));
    EXPECT_EQ(publish(input), first);
    EXPECT_EQ(state.outbox().size(), 1u);
    clock->advance(std::chrono::milliseconds(1));
    const auto later = publish(input);
    EXPECT_NE(later["MessageId"], first["MessageId"]);
    EXPECT_EQ(later["SequenceNumber"], "2");
    EXPECT_EQ(state.outbox().size(), 2u);
    EXPECT_EQ(state.outbox().rbegin()->second->group, "g");
    EXPECT_EQ(state.outbox().rbegin()->second->dedup, "d");

    auto content = std::make_shared<Topic>(*state.topic(ordered));
    content->attrs["ContentBasedDeduplication"] = "true";
    state.set_topic(ordered, content);
    const json by_content{{"TopicArn", ordered}, {"Message", "m"}, {"MessageGroupId", "g"}};
    EXPECT_EQ(publish(by_content), publish(by_content));
    EXPECT_EQ(state.outbox().rbegin()->second->dedup,
              "62c66a7a5dd70c3146618063c344e531e6d4b59e379808443ce962b3abd63c5a");
}

TEST_F(Publishing, BadInputIsRefusedAndQueuesNothing) {
    subscribe(plain, "q", "sqs", {});
    const auto bad = [](const std::string& message) { return "InvalidParameter: " + message; };
    const auto with = [](json extra) {
        json input{{"TopicArn", plain}, {"Message", "m"}};
        input.update(extra);
        return input;
    };
    const auto attrs = [&](json attributes) { return with({{"MessageAttributes", attributes}}); };
    const auto size = bad("Message must be nonempty and at most 256 KiB including attributes");
    const struct {
        json input;
        std::string expected;
    } cases[] = {
        {with({{"PhoneNumber", "+15550100"}, {"TopicArn", 1}}),
         "NotImplemented: Direct SMS and mobile publishing is unavailable"},
        {with({{"TopicArn", plain + "x"}}), "NotFound: Resource does not exist"},
        {with({{"Message", ""}}), size},
        {with({{"Message", std::string(262144, 'm')}}), ""},
        {with({{"Message", std::string(262145, 'm')}}), size},
        {with({{"Message", std::string(262000, 'm')},
               {"MessageAttributes", {{"a", attribute("String", std::string(138, 'v'))}}}}),
         size},
        {with({{"Message", std::string(262000, 'm')},
               {"MessageAttributes", {{"a", attribute("String", std::string(137, 'v'))}}}}),
         ""},
        {with({{"Subject", std::string(99, 'x')}}), ""},
        {with({{"Subject", std::string(100, 'x')}}),
         bad("Subject must have fewer than 100 characters and no control characters")},
        {with({{"Subject", "a\tb"}}),
         bad("Subject must have fewer than 100 characters and no control characters")},
        {with({{"Subject", 5}}), bad("Subject must be a string")},
        {with({{"MessageStructure", "JSON"}}), bad("MessageStructure must be json")},
        {with({{"MessageStructure", "json"}, {"Message", R"({"default":"a","default":"b"})"}}),
         bad("Message must be a JSON object without duplicate keys")},
        {with({{"MessageStructure", "json"}, {"Message", R"({"default":"a"} x)"}}),
         bad("Trailing structured-message content")},
        {with({{"MessageStructure", "json"}, {"Message", R"({"default":1})"}}),
         bad("Structured message requires string default")},
        {attrs({{"n", attribute("Number", "1.000001")}}),
         bad("Numeric attribute exceeds supported precision or range")},
        {attrs({{"n", attribute("Number", "1000000000.5")}}),
         bad("Numeric attribute exceeds supported precision or range")},
        {attrs({{"n", attribute("Number", "abc")}}), bad("Invalid numeric attribute")},
        {attrs({{"n", attribute("Number", "-1e9")}}), ""},
        {attrs({{"AWS.x", attribute("String", "v")}}), bad("Invalid message attribute name")},
        {attrs({{"aws.x", attribute("String", "v")}}), ""},
        {attrs({{"a..b", attribute("String", "v")}}), bad("Invalid message attribute name")},
        {attrs({{"a b", attribute("String", "v")}}), bad("Invalid message attribute name")},
        {attrs({{"a", attribute("String", "")}}), bad("Message attribute cannot be empty")},
        {attrs({{"a", attribute("Strange", "v")}}), bad("Unsupported message attribute DataType")},
        {attrs({{"a", attribute("String.Array", R"([1,"x",null,true])")}}), ""},
        {attrs({{"a", attribute("String.Array", R"([{"a":1}])")}}),
         bad("String.Array must be a JSON array of scalar values")},
        {attrs({{"a", attribute("String.Array", "[")}}), bad("String.Array must be valid JSON")},
        {attrs({{"a", attribute("Binary", "!!")}}), bad("BinaryValue must be base64")},
        {attrs({{"a", attribute("Binary", "")}}), bad("BinaryValue cannot be empty")},
        {attrs(json::array()), bad("MessageAttributes must be an object")},
        {with({{"MessageDeduplicationId", "d"}}),
         bad("MessageDeduplicationId requires a FIFO topic")},
        {with({{"MessageGroupId", "g h"}}), bad("Invalid group or deduplication ID")},
        {with({{"MessageGroupId", 1}}), bad("MessageGroupId must be a string")},
        {with({{"TopicArn", ordered}}), bad("FIFO messages require MessageGroupId")},
        {with({{"TopicArn", ordered}, {"MessageGroupId", "g"}}),
         bad("FIFO messages require MessageDeduplicationId or content-based deduplication")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.input), c.expected) << c.input.dump().substr(0, 200);
        EXPECT_TRUE(state.outbox().empty());
        EXPECT_EQ(state.topic(ordered)->sequence, 0u);
    }
}

TEST_F(Publishing, MessageSizeCountsDecodedBinaryValues) {
    EXPECT_EQ(*decoded_as<Publish>("Publish",
                                   {{"Message", "abc"},
                                    {"MessageAttributes", {{"ab", attribute("Binary", "AAAA")}}}})
                   .size,
              3u + 2u + 6u + 3u);
}

}  // namespace
}  // namespace quoravin::services::sns
