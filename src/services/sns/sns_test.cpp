/*
 * Checks the SNS operations and the functions beneath them against exact replies and error texts.
 * The Topics tests run on a service held in memory with a clock set by hand, or call the attribute
 * and policy functions directly. The LoggedTopics tests open the service over a store and log
 * files that outlive it, so that a second open shows what was kept. The SnsRecords tests compare a
 * change's record with the state it came from. Refusals are compared as one line of text, the code
 * and the message, which is empty when the action succeeded.
 */
#include "services/sns/sns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <thread>

#include "clients/catalog/change_log.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/attributes.hpp"
#include "services/sns/decoded_test.hpp"
#include "services/sns/dispatch.hpp"
#include "services/sns/input.hpp"
#include "services/sns/permissions.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/refusal.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::sns {
namespace {

using decoded_test::decoded_as;
using decoded_test::execute;
using nlohmann::json;

const std::string region = "us-east-1";
const std::string account = "000000000000";
// Built from the region and the account above; the three have to change together, or the scope
// checks refuse the ARN.
const std::string orders = "arn:aws:sns:us-east-1:000000000000:orders";

// Turns the outcome of an action into text that a table can hold: an empty string when it returns,
// and the code and message when it throws, as in "NotFound: Resource does not exist". An expected
// "" therefore asserts success.
std::string failure(const std::function<void()>& action) {
    return test_support::outcome_line(action);
}

std::string bad(const std::string& message) { return "InvalidParameter: " + message; }

// GoogleTest builds a new fixture for each test, so topics and identifiers do not carry over. The
// service has no store, no queues and no functions attached; SubscriptionAttributeRules relies on
// the absent queues for one of its refusals.
class Topics : public ::testing::Test {
  protected:
    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::shared_ptr<Sns> service =
        std::make_shared<Sns>(account, clock, std::make_shared<ids::SequentialIds>());

    json run(std::string_view operation, json input) {
        return execute(*service, region, operation, input);
    }
    std::string fails(std::string_view operation, json input) {
        return failure([&] { run(operation, input); });
    }
    json attributes(const std::string& arn) {
        return run("GetTopicAttributes", {{"TopicArn", arn}})["Attributes"];
    }
};

TEST_F(Topics, CreateIsIdempotentUntilAttributesDiffer) {
    EXPECT_EQ(run("CreateTopic", {{"Name", "orders"}}), (json{{"TopicArn", orders}}));
    // The repeated create carries a tag, yet it answers with the same ARN and stores nothing: the
    // tag listing that follows stays empty.
    EXPECT_EQ(run("CreateTopic", {{"Name", "orders"}, {"Tags", {{{"Key", "k"}}}}}),
              (json{{"TopicArn", orders}}));
    EXPECT_EQ(run("ListTagsForResource", {{"ResourceArn", orders}}),
              (json{{"Tags", json::array()}}));
    // DisplayName was not given at creation, so the two requests differ and the second is refused.
    // Asking for FifoTopic=false, as the next create does, is no difference, because a standard
    // topic already holds that value.
    EXPECT_EQ(fails("CreateTopic", {{"Name", "orders"}, {"Attributes", {{"DisplayName", "x"}}}}),
              bad("Topic already exists with different attributes"));
    EXPECT_EQ(run("CreateTopic", {{"Name", "orders"}, {"Attributes", {{"FifoTopic", "false"}}}}),
              (json{{"TopicArn", orders}}));

    const auto jobs = run("CreateTopic", {{"Name", "jobs.fifo"},
                                          {"Attributes", {{"FifoTopic", "true"}}}})["TopicArn"];
    // ContentBasedDeduplication and FifoThroughputScope were not sent; the values checked here are
    // the ones a FIFO topic gets by default.
    const auto fifo = attributes(jobs);
    EXPECT_EQ(fifo["ContentBasedDeduplication"], "false");
    EXPECT_EQ(fifo["FifoThroughputScope"], "Topic");
    EXPECT_EQ(fifo["FifoTopic"], "true");

    // The policy is compared first as parsed JSON and then as text, since the second comparison
    // also fixes the key order and the absence of spaces.
    const auto shown = attributes(orders);
    EXPECT_EQ(json::parse(shown["Policy"].get<std::string>()),
              json::parse(default_policy(orders, account)));
    EXPECT_EQ(shown["Policy"],
              R"({"Statement":[{"Action":"SNS:*","Effect":"Allow","Principal":{"AWS":")" + account +
                  R"("},"Resource":")" + orders +
                  R"(","Sid":"__default_statement_ID"}],"Version":"2012-10-17"})");
    // Counts are strings in the reply, so a numeric 0 would fail this comparison.
    for (const auto* name :
         {"SubscriptionsConfirmed", "SubscriptionsPending", "SubscriptionsDeleted"}) {
        EXPECT_EQ(shown[name], "0") << name;
    }
    EXPECT_EQ(shown["Owner"], account);
    EXPECT_EQ(shown["TopicArn"], orders);
    EXPECT_EQ(shown["FifoTopic"], "false");
}

TEST_F(Topics, BadInputIsRefusedExactlyAndStoresNothing) {
    run("CreateTopic", {{"Name", "orders"}});
    const auto naming = bad("Invalid topic name");
    const auto fifo = bad("FIFO topic names must end in .fifo and set FifoTopic=true");
    // The keys are distinct, k0 to k50 for a count of 51, so the refusal comes from the number of
    // tags and not from a repeated key.
    const auto many_tags = [](int count) {
        json tags = json::array();
        for (int i = 0; i < count; ++i) tags.push_back({{"Key", "k" + std::to_string(i)}});
        return tags;
    };
    // Some rows fix which rule answers first. jobs.fifo with FifoTopic=TRUE breaks the FIFO naming
    // rule, since TRUE is not the exact text true. The name t with the same value has neither the
    // suffix nor a true flag, so it passes the naming rule and is refused as a bad boolean
    // instead.
    const struct {
        std::string operation;
        json input;
        std::string expected;
    } cases[] = {
        {"CreateTopic", json::object(), bad("Name is required and must be a string")},
        {"CreateTopic", {{"Name", 3}}, bad("Name is required and must be a string")},
        {"CreateTopic", {{"Name", std::string(257, 'a')}}, naming},
        {"CreateTopic", {{"Name", ""}}, naming},
        {"CreateTopic", {{"Name", "a.b"}}, naming},
        {"CreateTopic", {{"Name", ".fifo"}}, naming},
        {"CreateTopic", {{"Name", "caf\xc3\xa9"}}, naming},
        {"CreateTopic", {{"Name", "jobs.fifo"}}, fifo},
        {"CreateTopic", {{"Name", "jobs.fifo"}, {"Attributes", {{"FifoTopic", "TRUE"}}}}, fifo},
        {"CreateTopic", {{"Name", "jobs"}, {"Attributes", {{"FifoTopic", "true"}}}}, fifo},
        {"CreateTopic",
         {{"Name", "t"}, {"Attributes", {{"FifoTopic", "TRUE"}}}},
         bad("Boolean attribute must be true or false")},
        {"CreateTopic", {{"Name", "t"}, {"Attributes", "x"}}, bad("Attributes must be an object")},
        {"CreateTopic",
         {{"Name", "t"}, {"Attributes", {{"DisplayName", 1}}}},
         bad("Attribute values must be strings")},
        {"CreateTopic", {{"Name", "t"}, {"Tags", many_tags(51)}}, bad("Maximum fifty tags")},
        {"CreateTopic", {{"Name", "t"}, {"Tags", {{{"Key", "aws:x"}}}}}, bad("Invalid tag")},
        {"CreateTopic",
         {{"Name", "t"}, {"Tags", {{{"Key", std::string(129, 'k')}}}}},
         bad("Invalid tag")},
        {"CreateTopic",
         {{"Name", "t"}, {"Tags", {{{"Key", "k"}, {"Value", std::string(257, 'v')}}}}},
         bad("Invalid tag")},
        {"CreateTopic",
         {{"Name", "t"}, {"Tags", {{{"Value", "v"}}}}},
         bad("Key is required and must be a string")},
        {"CreateTopic", {{"Name", "t"}, {"Tags", "k"}}, bad("Tags must be an array")},
        {"CreateTopic",
         {{"Name", "t"}, {"Attributes", {{"KmsMasterKeyId", ""}}}},
         "NotImplemented: SNS KMS encryption is not implemented; encrypted catalog storage is "
         "configured locally"},
        {"CreateTopic",
         {{"Name", "t"}, {"Attributes", {{"SignatureVersion", "1"}}}},
         "NotImplemented: SNS certificate signing is not implemented"},
        {"CreateTopic",
         {{"Name", "t"}, {"Attributes", {{"Policy", "{}"}}}},
         bad("Policy must contain a Statement array")},
        {"DeleteTopic",
         {{"TopicArn", "arn:aws:sns:eu-west-1:000000000000:orders"}},
         bad("ARN must name a resource in this account and region")},
        {"GetTopicAttributes", {{"TopicArn", orders + "x"}}, "NotFound: Resource does not exist"},
        {"SetTopicAttributes",
         {{"TopicArn", orders}, {"AttributeName", "FifoTopic"}, {"AttributeValue", "true"}},
         bad("Unsupported or immutable topic attribute")},
        {"SetTopicAttributes",
         {{"TopicArn", orders}, {"AttributeName", "DisplayName"}},
         bad("AttributeValue is required and must be a string")},
        {"SetTopicAttributes",
         {{"TopicArn", orders},
          {"AttributeName", "DeliveryPolicy"},
          {"AttributeValue", R"({"healthyRetryPolicy":{"numRetries":100001}})"}},
         bad("Invalid retry policy value")},
        {"TagResource",
         {{"ResourceArn", orders}, {"Tags", {{{"Key", "aws:k"}}}}},
         bad("Invalid tag")},
        {"TagResource",
         {{"ResourceArn", orders}, {"Tags", many_tags(51)}},
         bad("Maximum fifty tags")},
        {"UntagResource",
         {{"ResourceArn", orders}, {"TagKeys", "k"}},
         bad("TagKeys must be an array")},
        {"UntagResource", {{"ResourceArn", orders}, {"TagKeys", {1}}}, bad("Invalid tag key")},
        {"ListTagsForResource",
         {{"ResourceArn", orders + "x"}},
         "NotFound: Resource does not exist"},
        {"createTopic",
         {{"Name", "t"}},
         "InvalidAction: The action createTopic is not supported by SNS"},
        {"CreatePlatformApplication", json::object(),
         "InvalidAction: The action CreatePlatformApplication is not supported by SNS"},
        {"Subscribe",
         {{"TopicArn", orders}, {"Protocol", "email"}, {"Endpoint", "a@example.com"}},
         "NotImplemented: Email, SMS and mobile provider delivery are not implemented"},
    };
    // Taken before the table runs. Together with the topic listing, which must still hold one
    // entry, it shows that no refused row left a trace.
    const auto before = attributes(orders);
    for (const auto& c : cases) {
        EXPECT_EQ(fails(c.operation, c.input), c.expected) << c.operation << " " << c.input.dump();
    }
    EXPECT_EQ(run("ListTopics", json::object())["Topics"], (json{{{"TopicArn", orders}}}));
    EXPECT_EQ(attributes(orders), before);
    // The shape of the whole request is tested here: an array, even one without elements, is
    // refused for an operation that otherwise needs no members.
    EXPECT_EQ(fails("ListTopics", json::array()), bad("Request must be an object"));
    // The longest name is accepted.
    EXPECT_EQ(fails("CreateTopic", {{"Name", std::string(256, 'a')}}), "");
}

TEST_F(Topics, AttributesTagsAndDeletion) {
    run("CreateTopic", {{"Name", "orders"}});
    const std::string linear =
        R"({"http":{"healthyRetryPolicy":{"backoffFunction":"linear","numRetries":5}}})";
    // The delivery policy is JSON, but it comes back as it was given: the text read must match the
    // text sent, character for character.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"DisplayName", "x"}, {"DeliveryPolicy", linear}}) {
        run("SetTopicAttributes",
            {{"TopicArn", orders}, {"AttributeName", name}, {"AttributeValue", value}});
        EXPECT_EQ(attributes(orders)[name], value);
    }
    json tags = json::array();
    // 45 tags leave room for five. Six new keys would make 51, so that request is refused.
    // Dropping n5 and overwriting k0 in its place adds just n0 to n4 and brings the total to
    // exactly 50.
    for (int i = 0; i < 45; ++i) tags.push_back({{"Key", "k" + std::to_string(i)}});
    run("TagResource", {{"ResourceArn", orders}, {"Tags", tags}});
    json six = json::array();
    for (int i = 0; i < 6; ++i) six.push_back({{"Key", "n" + std::to_string(i)}});
    EXPECT_EQ(fails("TagResource", {{"ResourceArn", orders}, {"Tags", six}}),
              bad("A topic supports at most 50 tags"));
    six.erase(5);
    // Overwriting an existing key is not growth.
    six.push_back({{"Key", "k0"}, {"Value", "v"}});
    run("TagResource", {{"ResourceArn", orders}, {"Tags", six}});
    auto listed = run("ListTagsForResource", {{"ResourceArn", orders}})["Tags"];
    EXPECT_EQ(listed.size(), 50u);
    EXPECT_EQ(listed[0], (json{{"Key", "k0"}, {"Value", "v"}}));
    // The absent key is passed over and k0 is still removed, which takes the 50 tags to 49.
    run("UntagResource", {{"ResourceArn", orders}, {"TagKeys", {"k0", "absent"}}});
    EXPECT_EQ(run("ListTagsForResource", {{"ResourceArn", orders}})["Tags"].size(), 49u);

    run("DeleteTopic", {{"TopicArn", orders}});
    // Deleting a topic that is already gone succeeds; an error here would leave the test by
    // exception.
    run("DeleteTopic", {{"TopicArn", orders}});
    EXPECT_EQ(run("ListTopics", json::object()), (json{{"Topics", json::array()}}));
}

// A token of the earlier format: the standard base64 of its cursor object.
std::string token(const json& cursor) { return models::base64::encode(cursor.dump()); }

TEST_F(Topics, ListingPagesAndTokens) {
    for (int i = 0; i < 250; ++i) run("CreateTopic", {{"Name", "t" + std::to_string(1000 + i)}});
    // A topic in another region must not be counted: the pages below add up to 250, not 251.
    execute(*service, "eu-west-1", "CreateTopic", {{"Name", "elsewhere"}});
    std::vector<std::size_t> pages;
    json input = json::object();
    std::string first_token;
    // The end of the listing is marked by the absent NextToken and not by a short page, so the
    // loop follows tokens until none comes. The 250 topics arrive as 100, 100 and 50.
    for (;;) {
        const auto page = run("ListTopics", input);
        pages.push_back(page["Topics"].size());
        if (!page.contains("NextToken")) break;
        if (first_token.empty()) first_token = page["NextToken"];
        input["NextToken"] = page["NextToken"];
    }
    EXPECT_EQ(pages, (std::vector<std::size_t>{100, 100, 50}));
    // A token is bound to its query by this scope, made of region and operation, and carries the
    // offset of the next entry: 100 after the first page.
    const auto scope = std::string("us-east-1:ListTopics:");
    EXPECT_EQ(first_token, page_token(scope, 100));
    // Tokens in the earlier format are refused even when their scope and offset would fit. Offsets
    // must be integers and not negative: 1.0 and 1e2 parse as floating-point numbers and are
    // refused although their values are whole. 251 is a well-formed offset beyond the 250 topics
    // and so gets a message of its own.
    const struct {
        json token;
        std::string expected;
    } cases[] = {
        {7, bad("Invalid NextToken")},
        {"not base64!", bad("Invalid NextToken")},
        {models::base64::encode("not json"), bad("Invalid NextToken")},
        {page_token("us-east-1:ListSubscriptions:", 1),
         bad("NextToken belongs to a different query")},
        {token({{"offset", 1}, {"scope", "us-east-1:ListSubscriptions:"}}),
         bad("Invalid NextToken")},
        {token({{"offset", 1}}), bad("Invalid NextToken")},
        {token(json::array()), bad("Invalid NextToken")},
        {token({{"offset", 100}, {"scope", scope}}), bad("Invalid NextToken")},
        {page_token(scope, -1), bad("Invalid NextToken")},
        {page_token(scope, 1.0), bad("Invalid NextToken")},
        {page_token(scope, json::parse("1e2")), bad("Invalid NextToken")},
        {page_token(scope, 251), bad("Pagination cursor out of range")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fails("ListTopics", {{"NextToken", c.token}}), c.expected) << c.token.dump();
    }
    // The token from us-east-1 is well formed, but its scope names that region, so the same
    // listing in eu-west-1 refuses it.
    EXPECT_EQ(failure([&] {
                  execute(*service, "eu-west-1", "ListTopics", {{"NextToken", first_token}});
              }),
              bad("NextToken belongs to a different query"));
    // An offset equal to the number of topics is still in range; it gives an empty page with no
    // further token.
    EXPECT_EQ(run("ListTopics", {{"NextToken", page_token(scope, 250)}}),
              (json{{"Topics", json::array()}}));
}

TEST_F(Topics, ScopeOfArns) {
    // No topic is created in this test, so the accepted rows show that the check covers the form,
    // partition, service, region and account of the ARN, but not whether the resource exists. The
    // service is the one the caller asks for: the orders ARN passes as sns and fails as sqs. An
    // ARN with a further part after the topic name, as subscriptions have, passes too.
    const struct {
        std::string arn;
        std::string service_name;
        bool accepted;
    } cases[] = {
        {orders, "sns", true},
        {orders + ":0f6a", "sns", true},
        {"arn:aws:sqs:us-east-1:000000000000:q", "sqs", true},
        {"arn:aws:sns:us-east-1:000000000000:", "sns", false},
        {"arn:aws:sns:us-east-1:000000000000::x", "sns", false},
        {"arn:aws:sns:eu-west-1:000000000000:orders", "sns", false},
        {"arn:aws:sns:us-east-1:111122223333:orders", "sns", false},
        {"arn:aws-cn:sns:us-east-1:000000000000:orders", "sns", false},
        {"arn:aws:sns:us-east-1:000000000000", "sns", false},
        {orders, "sqs", false},
        {"", "sns", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { service->context().scope(region, c.arn, c.service_name); }),
                  c.accepted ? "" : bad("ARN must name a resource in this account and region"))
            << c.arn;
    }
}

// Calls topic_attr on a bare topic with no service operation around it, so that the row alone
// decides whether the topic is FIFO and whether it is being created.
TEST_F(Topics, TopicAttributeRules) {
    const auto immutable = bad("Unsupported or immutable topic attribute");
    const auto boolean = bad("Boolean attribute must be true or false");
    // The creating flag changes the answer for FifoTopic: when true the value is checked, so TRUE
    // is a bad boolean; when false the name is refused as immutable, even with the value the topic
    // already holds. A DisplayName may have 100 characters but not 101, and control characters are
    // refused, including the two-byte U+0085 (c2 85), while c3 a9 is an ordinary letter. The 300
    // nested brackets are balanced, so it is their depth that gets the policy refused as invalid
    // JSON.
    const struct {
        bool fifo;
        bool creating;
        std::string name;
        std::string value;
        std::string expected;
    } cases[] = {
        {false, false, "DisplayName", std::string(100, 'd'), ""},
        {false, false, "DisplayName", "", ""},
        {false, false, "DisplayName", std::string(101, 'd'), immutable},
        {false, false, "DisplayName", "a\nb", immutable},
        {false, false, "DisplayName", "a\xc2\x85", immutable},
        {false, false, "DisplayName", "caf\xc3\xa9", ""},
        {true, false, "FifoTopic", "true", immutable},
        {false, true, "FifoTopic", "TRUE", boolean},
        {false, false, "ContentBasedDeduplication", "true", immutable},
        {true, false, "ContentBasedDeduplication", "True", boolean},
        {true, false, "ContentBasedDeduplication", "true", ""},
        {true, false, "FifoThroughputScope", "MessageGroup", ""},
        {true, false, "FifoThroughputScope", "messagegroup", immutable},
        {false, false, "FifoThroughputScope", "Topic", immutable},
        {false, false, "Policy", R"({"Statement":[]})", ""},
        {false, false, "Policy", R"({"Version":"2012-10-17"})",
         bad("Policy must contain a Statement array")},
        {false, false, "Policy", "not json", bad("Policy must be valid JSON")},
        // Each statement must read as the decisions read it.
        {false, false, "Policy",
         R"({"Statement":[{"Effect":"Allow","Principal":"*","Action":"sns:Publish"}]})",
         bad("Policy Error: Statement must specify exactly one of Resource/NotResource")},
        {false, false, "Policy",
         R"({"Statement":[{"Effect":"Permit","Principal":"*","Action":"sns:Publish",)"
         R"("Resource":"*"}]})",
         bad("Policy Error: Statement Effect must be Allow or Deny")},
        {false, false, "Policy",
         R"({"Statement":[{"Effect":"Deny","Principal":"*","Action":"sns:Publish",)"
         R"("Resource":"*"}]})",
         ""},
        {false, false, "Policy",
         R"({"Statement":)" + std::string(300, '[') + std::string(300, ']') + "}",
         bad("Policy must be valid JSON")},
        {false, false, "DeliveryPolicy", "{}", ""},
        {false, false, "KmsMasterKeyId", "alias/x",
         "NotImplemented: SNS KMS encryption is not implemented; encrypted catalog storage is "
         "configured locally"},
        {false, false, "SignatureVersion", "2",
         "NotImplemented: SNS certificate signing is not implemented"},
        {false, false, "TracingConfig", "Active", immutable},
    };
    for (const auto& c : cases) {
        Topic topic;
        topic.attrs["FifoTopic"] = c.fifo ? "true" : "false";
        // topic_attr writes into the topic it is given; this copy shows that a refusal leaves the
        // attributes untouched.
        const auto before = topic.attrs;
        const auto error = failure([&] { topic_attr(topic, c.name, c.value, c.creating); });
        EXPECT_EQ(error, c.expected) << c.name << "=" << c.value;
        if (error.empty()) {
            EXPECT_EQ(topic.attrs[c.name], c.value) << c.name;
        } else {
            EXPECT_EQ(topic.attrs, before) << c.name;
        }
    }
}

TEST_F(Topics, SubscriptionAttributeRules) {
    const auto unsupported = bad("Unsupported subscription attribute");
    const auto queue = std::string("arn:aws:sqs:us-east-1:000000000000:dlq");
    // The protocol decides which names are known: RawMessageDelivery is taken for sqs and refused
    // for lambda, DeliveryPolicy is taken for http and refused for sqs. A RedrivePolicy of {}
    // names no queue and is accepted, while [] is refused. The row with a queue ARN in the right
    // account and region passes the ARN check and is still refused, because the fixture's service
    // was given no queues.
    const struct {
        std::string protocol;
        std::string name;
        std::string value;
        std::string expected;
    } cases[] = {
        {"sqs", "RawMessageDelivery", "true", ""},
        {"lambda", "RawMessageDelivery", "true", unsupported},
        {"https", "RawMessageDelivery", "yes", bad("Boolean attribute must be true or false")},
        {"sqs", "DeliveryPolicy", "{}", unsupported},
        {"http", "DeliveryPolicy", "{}", ""},
        {"http", "DeliveryPolicy", R"({"sqs":{}})", bad("Unsupported delivery policy option")},
        {"https", "LocalUnsignedDelivery", "false",
         bad("HTTP delivery currently requires explicit LocalUnsignedDelivery=true")},
        {"https", "LocalUnsignedDelivery", "true", ""},
        {"sqs", "LocalUnsignedDelivery", "true", unsupported},
        {"sqs", "FilterPolicyScope", "MessageBody", ""},
        {"sqs", "FilterPolicyScope", "Body", unsupported},
        {"sqs", "FilterPolicy", "{", bad("FilterPolicy must be valid JSON")},
        {"sqs", "RedrivePolicy", "{}", ""},
        {"sqs", "RedrivePolicy", "[]", bad("deadLetterTargetArn is required and must be a string")},
        {"sqs", "RedrivePolicy",
         R"({"deadLetterTargetArn":"arn:aws:sqs:eu-west-1:000000000000:q"})",
         bad("ARN must name a resource in this account and region")},
        {"sqs", "RedrivePolicy", R"({"deadLetterTargetArn":")" + queue + "\"}",
         bad("SQS delivery adapter is unavailable")},
        {"sqs", "Owner", "x", unsupported},
    };
    for (const auto& c : cases) {
        Subscription subscription;
        subscription.protocol = c.protocol;
        const auto error =
            failure([&] { sub_attr(service->context(), region, subscription, c.name, c.value); });
        EXPECT_EQ(error, c.expected) << c.protocol << " " << c.name << "=" << c.value;
        // Ties the stored state to the outcome: the attribute is present exactly when the call
        // succeeded.
        EXPECT_EQ(subscription.attrs.contains(c.name), error.empty()) << c.name;
    }
}

TEST_F(Topics, FilterPolicyHoldsUnderTheScopeItIsStoredWith) {
    const std::string nested_policy = R"({"a":{"b":["x"]}})";
    const auto nested_refused = bad("Nested policies require FilterPolicyScope=MessageBody");
    Subscription subscription;
    subscription.protocol = "sqs";
    // The scope decides how a policy is read: the object nested under a is valid for message
    // bodies and refused for message attributes. The two attributes are therefore checked against
    // each other whichever of them is being set.
    subscription.attrs["FilterPolicyScope"] = "MessageAttributes";
    const auto set = [&](const std::string& name, const std::string& value) {
        return failure([&] { sub_attr(service->context(), region, subscription, name, value); });
    };
    EXPECT_EQ(set("FilterPolicy", nested_policy), nested_refused);
    EXPECT_FALSE(subscription.attrs.contains("FilterPolicy"));
    EXPECT_EQ(set("FilterPolicy", R"({"a":[true]})"), bad("Invalid filter condition"));
    // The scope has to change first; the policy that was refused above is then accepted as it
    // stands.
    EXPECT_EQ(set("FilterPolicyScope", "MessageBody"), "");
    EXPECT_EQ(set("FilterPolicy", nested_policy), "");
    // Going back would leave a stored nested policy that the new scope does not allow, so the
    // change is refused and both attributes keep their values.
    EXPECT_EQ(set("FilterPolicyScope", "MessageAttributes"), nested_refused);
    EXPECT_EQ(subscription.attrs["FilterPolicyScope"], "MessageBody");
    EXPECT_EQ(subscription.attrs["FilterPolicy"], nested_policy);
}

TEST_F(Topics, EffectiveSubscriptionCarriesTheGoverningPolicy) {
    Subscription own;
    // A marker rather than a real policy: its text tells the subscription's own policy apart from
    // the topic's in the results below.
    own.attrs["DeliveryPolicy"] = "{\"own\":1}";
    const Subscription none;
    const std::string locked = R"({"http":{"disableSubscriptionOverrides":true}})";
    const std::string open = R"({"http":{"disableSubscriptionOverrides":false}})";
    // The first argument holds the topic's attributes. With overrides disabled the topic's policy
    // replaces the subscription's own. Otherwise the own policy wins, the topic's fills in when
    // there is none, and with neither of them the attribute stays absent.
    EXPECT_EQ(effective_subscription({{"DeliveryPolicy", locked}}, own).attrs["DeliveryPolicy"],
              locked);
    EXPECT_EQ(effective_subscription({{"DeliveryPolicy", open}}, own).attrs["DeliveryPolicy"],
              "{\"own\":1}");
    EXPECT_EQ(effective_subscription({{"DeliveryPolicy", open}}, none).attrs["DeliveryPolicy"],
              open);
    EXPECT_FALSE(effective_subscription({}, none).attrs.contains("DeliveryPolicy"));
}

TEST_F(Topics, Permissions) {
    run("CreateTopic", {{"Name", "orders"}});
    const auto policy = [&] {
        return json::parse(attributes(orders)["Policy"].get<std::string>());
    };
    const auto original = policy();
    const json grant{{"TopicArn", orders},
                     {"Label", "p"},
                     {"AWSAccountId", {"111122223333"}},
                     {"ActionName", {"Publish", "*"}}};
    run("AddPermission", grant);
    // The default statement stays at index 0 and the grant is appended after it. The label becomes
    // the Sid, and action names gain a prefix: Publish turns into SNS:Publish and * into SNS:*.
    auto statements = policy()["Statement"];
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[1], (json{{"Sid", "p"},
                                   {"Effect", "Allow"},
                                   {"Principal", {{"AWS", {"111122223333"}}}},
                                   {"Action", {"SNS:Publish", "SNS:*"}},
                                   {"Resource", orders}}));
    // The request is taken by value, so a row changes a copy and grant itself stays as it was for
    // the next row.
    const auto with = [&](json input, const char* member, json value) {
        input[member] = std::move(value);
        return input;
    };
    // The label p is in use since the grant above, and a used label is refused. Rows that test
    // accounts or actions therefore switch to q, so that the label cannot be the reason for their
    // refusal. The Sid of the default statement counts as used as well. An account must be a
    // string of twelve digits: eleven digits, a letter among them, or the number 111122223333 are
    // refused.
    const struct {
        std::string operation;
        json input;
        std::string expected;
    } cases[] = {
        {"AddPermission", grant, bad("Permission label already exists")},
        {"AddPermission", with(grant, "Label", "__default_statement_ID"),
         bad("Permission label already exists")},
        {"AddPermission", with(grant, "Label", std::string(101, 'l')),
         bad("Invalid permission label")},
        {"AddPermission", with(grant, "Label", "a.b"), bad("Invalid permission label")},
        {"AddPermission", with(grant, "Label", ""), bad("Invalid permission label")},
        {"AddPermission", with(grant, "Label", 1), bad("Label is required and must be a string")},
        {"AddPermission", with(with(grant, "Label", "q"), "AWSAccountId", {"11112222333"}),
         bad("Account IDs must have twelve digits")},
        {"AddPermission", with(with(grant, "Label", "q"), "AWSAccountId", {"11112222333a"}),
         bad("Account IDs must have twelve digits")},
        {"AddPermission", with(with(grant, "Label", "q"), "AWSAccountId", {111122223333}),
         bad("Account IDs must have twelve digits")},
        {"AddPermission", with(with(grant, "Label", "q"), "AWSAccountId", json::array()),
         bad("AWSAccountId required")},
        {"AddPermission", with(with(grant, "Label", "q"), "ActionName", {"publish"}),
         bad("Invalid permission action")},
        {"AddPermission", with(with(grant, "Label", "q"), "ActionName", {1}),
         bad("Invalid action")},
        {"AddPermission", with(with(grant, "Label", "q"), "ActionName", "Publish"),
         bad("ActionName required")},
        {"AddPermission", with(grant, "TopicArn", "arn:aws:sns:eu-west-1:000000000000:orders"),
         bad("ARN must name a resource in this account and region")},
        {"RemovePermission",
         {{"TopicArn", orders + "x"}, {"Label", "p"}},
         "NotFound: Resource does not exist"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fails(c.operation, c.input), c.expected) << c.input.dump();
    }
    // A label of 100 characters is accepted, where the table refuses one of 101.
    EXPECT_EQ(fails("AddPermission", with(with(grant, "Label", std::string(100, 'l')), "ActionName",
                                          {"ListSubscriptionsByTopic"})),
              "");
    run("RemovePermission", {{"TopicArn", orders}, {"Label", std::string(100, 'l')}});
    run("RemovePermission", {{"TopicArn", orders}, {"Label", "p"}});
    // Removing a label that was never added raises no error and changes nothing. After the three
    // removals the policy must equal the one read before the first grant.
    run("RemovePermission", {{"TopicArn", orders}, {"Label", "absent"}});
    EXPECT_EQ(policy(), original);
}

TEST(TopicPolicy, EditingRewritesInKeyOrderAndRefusesOddDocuments) {
    // This input holds neither a topic nor a label: edit_policy takes both as arguments of their
    // own and needs the input for the accounts and actions.
    const auto input = decoded_as<AddPermission>(
        "AddPermission", {{"AWSAccountId", {"111122223333"}}, {"ActionName", {"Receive"}}});
    // A null input asks for removal. No statement carries the label p here, yet the text is
    // written anew: keys in order and spaces gone.
    EXPECT_EQ(edit_policy(R"({ "Version" : "x", "Statement" : [ ] })", orders, "p", nullptr),
              R"({"Statement":[],"Version":"x"})");
    // Removal takes out the statement whose Sid is p and leaves the rest in order, including the
    // 3, which is not an object and has no Sid to compare.
    EXPECT_EQ(edit_policy(R"({"Statement":[{"Sid":"p"},3,{"Sid":"q"}]})", orders, "p", nullptr),
              R"({"Statement":[3,{"Sid":"q"}]})");
    // A grant can be added only to an object with a Statement array. The rows include an array, a
    // Statement that is an object and an object without a Statement; the last of these is checked
    // for its exact message below.
    for (const auto* stored : {"", "[]", R"({"Statement":{}})", "{}"}) {
        EXPECT_NE(failure([&] { edit_policy(stored, orders, "p", &input); }), "") << stored;
    }
    EXPECT_EQ(failure([&] { edit_policy("{}", orders, "p", &input); }),
              bad("Policy Statement must be an array"));
    // The 100,000 brackets are never closed, so the text is not JSON; it must end in the ordinary
    // error for a bad policy despite its depth.
    const auto deep = R"({"Statement":)" + std::string(100000, '[') + "}";
    EXPECT_EQ(failure([&] { edit_policy(deep, orders, "p", &input); }),
              bad("Policy must be valid JSON"));
}

TEST_F(Topics, PublishBatchFrame) {
    run("CreateTopic", {{"Name", "orders"}});
    // A stand-in publisher: each publication adds a tag, and a message "bad" is refused.
    int published = 0;
    // The first function gives the size of an entry for the batch limit and the second publishes
    // one entry. With both replaced, the test sees what publish_batch adds around them: order,
    // limits, undoing a failed entry and the shape of the reply.
    const Publisher publisher{
        [](const PublishBatchRequestEntry& entry) -> std::uint64_t {
            return entry.publication.message.unchecked().size();
        },
        [&](Change& change, std::string_view, const Publish& input, std::size_t index) -> json {
            // published is raised after this check, so the index must run 0, 1, 2 in the order of
            // the entries.
            EXPECT_EQ(index, static_cast<std::size_t>(published));
            // Records in the state are shared, so the topic is copied, changed and set anew rather
            // than edited in place.
            auto topic = std::make_shared<Topic>(*change.state().topic(orders));
            topic->tags["m" + std::to_string(published++)] = *input.message;
            EXPECT_EQ(*input.topic_arn, orders);
            change.set_topic(orders, std::move(topic));
            // Thrown after the topic was set, so the entry has already changed the state when it
            // fails and that write has to be undone.
            if (*input.message == "bad") throw AwsError("InvalidParameter", "refused", 400);
            return json{{"MessageId", "id"}};
        }};
    const auto batch = [](json entries) {
        return json{{"TopicArn", orders}, {"PublishBatchRequestEntries", std::move(entries)}};
    };
    // The first part runs on a state of its own with a bare orders topic; from the service it
    // takes the context alone.
    State state;
    state.set_topic(orders, std::make_shared<Topic>(Topic{orders, {}, {}, 0, {}}));
    Change change(state);
    const auto reply = publish_batch(
        service->context(), change, region,
        decoded_as<PublishBatch>("PublishBatch", batch({{{"Id", "a"}, {"Message", "one"}},
                                                        {{"Id", "b"}, {"Message", "bad"}},
                                                        {{"Id", "c"}, {"Message", "three"}}})),
        publisher);
    EXPECT_EQ(reply,
              (json{{"Successful",
                     {{{"Id", "a"}, {"MessageId", "id"}}, {{"Id", "c"}, {"MessageId", "id"}}}},
                    {"Failed",
                     {{{"Id", "b"},
                       {"Code", "InvalidParameter"},
                       {"Message", "refused"},
                       {"SenderFault", true}}}}}));
    // m1 is absent although the publisher set it: the second entry was undone by itself, and the
    // third went on from the state the first had left.
    EXPECT_EQ(state.topic(orders)->tags, (Texts{{"m0", "one"}, {"m2", "three"}}));

    // One entry more than the ten a batch may hold; the identifiers are distinct, so the number of
    // entries is what gets it refused.
    json eleven = json::array();
    for (int i = 0; i < 11; ++i) eleven.push_back({{"Id", std::to_string(i)}, {"Message", "m"}});
    // These refusals concern the batch as a whole. In the size row the messages have 131,072 and
    // 131,073 bytes, together 262,145, which is one more than 256 KiB (262,144). Leaving out the
    // entries is treated like sending an empty array.
    const struct {
        json input;
        std::string expected;
    } cases[] = {
        {batch(json::array()), "EmptyBatchRequest: Batch must contain entries"},
        {{{"TopicArn", orders}}, "EmptyBatchRequest: Batch must contain entries"},
        {batch(eleven), "TooManyEntriesInBatchRequest: Maximum ten entries"},
        {batch({{{"Id", "a"}}, {{"Id", "a"}}}),
         "BatchEntryIdsNotDistinct: Entry IDs must be distinct"},
        {batch({{{"Id", std::string(81, 'i')}}}), "InvalidBatchEntryId: Invalid entry ID"},
        {batch({{{"Id", "a.b"}}}), "InvalidBatchEntryId: Invalid entry ID"},
        {batch({{{"Message", "m"}}}), bad("Id is required and must be a string")},
        {batch({{{"Id", "a"}, {"Message", std::string(131072, 'm')}},
                {{"Id", "b"}, {"Message", std::string(131073, 'm')}}}),
         "BatchRequestTooLong: Batch exceeds 256 KiB"},
        {{{"TopicArn", orders + "x"}, {"PublishBatchRequestEntries", {{{"Id", "a"}}}}},
         "NotFound: Resource does not exist"},
    };
    for (const auto& c : cases) {
        // The count must not move: when the batch is refused as a whole, the publisher is not
        // called for any entry, not even for a valid one that comes first.
        const auto before = published;
        EXPECT_EQ(failure([&] {
                      publish_batch(service->context(), change, region,
                                    decoded_as<PublishBatch>("PublishBatch", c.input), publisher);
                  }),
                  c.expected)
            << c.input.dump().substr(0, 200);
        EXPECT_EQ(published, before);
    }
    // Through the service, each entry is a publication of its own.
    const auto served =
        run("PublishBatch", batch({{{"Id", "a"}}, {{"Id", "b"}, {"Message", "m"}}}));
    // An absent Message fails its own entry and b is still published; an absent Id, in the table
    // above, refused the whole batch.
    EXPECT_EQ(served["Failed"], (json{{{"Id", "a"},
                                       {"Code", "InvalidParameter"},
                                       {"Message", "Message is required and must be a string"},
                                       {"SenderFault", true}}}));
    ASSERT_EQ(served["Successful"].size(), 1u);
    EXPECT_EQ(served["Successful"][0]["Id"], "b");
}

// A service whose changes are logged, reopened over the same files.
class LoggedTopics : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    // The log of the latest open, kept so that a test can read what was staged on it.
    std::shared_ptr<clients::catalog::ChangeLog> log;

    // Makes a new service over the same store and log files, with a new SequentialIds. Tests that
    // open twice let the earlier service go out of scope first, since its destructor writes the
    // last checkpoint.
    std::shared_ptr<Sns> open() {
        log = change_log("sns", account + "/sns");
        auto service =
            std::make_shared<Sns>(account, clock, std::make_shared<ids::SequentialIds>());
        service->with_store(store, log);
        return service;
    }
};

TEST_F(LoggedTopics, ReadsFailuresAndNoOpsStageNothing) {
    auto service = open();
    execute(*service, region, "CreateTopic", {{"Name", "orders"}});
    // Marks how far the log has been staged; a request that changes nothing must leave this value
    // where it is.
    const auto staged = log->last_staged();
    for (const auto& [operation, input] : std::vector<std::pair<std::string, json>>{
             {"ListTopics", json::object()},
             {"GetTopicAttributes", {{"TopicArn", orders}}},
             {"ListTagsForResource", {{"ResourceArn", orders}}},
             {"CreateTopic", {{"Name", "orders"}}},
             {"DeleteTopic", {{"TopicArn", orders + "x"}}},
             {"UntagResource", {{"ResourceArn", orders}, {"TagKeys", {"absent"}}}},
             {"TagResource", {{"ResourceArn", orders}, {"Tags", {{{"Key", "aws:k"}}}}}},
             {"RemovePermission", {{"TopicArn", orders}, {"Label", "absent"}}},
             {"CreateTopic", {{"Name", "t"}, {"Tags", {{{"Key", "aws:k"}}}}}}}) {
        // The outcome is dropped on purpose: some of these requests succeed and others are
        // refused, and neither kind may stage a record.
        failure([&] { execute(*service, region, operation, input); });
        EXPECT_EQ(log->last_staged(), staged) << operation;
    }
    execute(*service, region, "TagResource", {{"ResourceArn", orders}, {"Tags", {{{"Key", "k"}}}}});
    // A real change stages exactly one record. Without this check, a counter that did not move at
    // all would pass the loop above.
    EXPECT_EQ(log->last_staged(), staged + 1);
}

TEST_F(LoggedTopics, TopicsSurviveReopeningAndTheCheckpointKeepsByteOrder) {
    {
        // This block holds the only owner of the service. Leaving it destroys the service, and the
        // checkpoint written then is the document read below.
        auto service = open();
        execute(*service, region, "CreateTopic",
                {{"Name", "orders"}, {"Tags", {{{"Key", "team"}, {"Value", "a"}}}}});
        execute(*service, region, "CreateTopic", {{"Name", "gone"}});
        execute(*service, region, "DeleteTopic",
                {{"TopicArn", "arn:aws:sns:us-east-1:000000000000:gone"}});
        execute(*service, region, "AddPermission",
                {{"TopicArn", orders},
                 {"Label", "p"},
                 {"AWSAccountId", {"111122223333"}},
                 {"ActionName", {"Publish"}}});
    }
    const auto document = store->document();
    ASSERT_TRUE(document.has_value());
    // Members stand in byte order: history, outbox, subscriptions and topics, and within the topic
    // FifoTopic before Policy. The deleted topic gone sorts before orders, so it would appear
    // first under topics if it had been kept.
    EXPECT_TRUE(document->starts_with(
        R"({"history":[],"outbox":[],"subscriptions":{},"topics":{")" + orders + R"(":{"arn":")" +
        orders + R"(","attrs":{"FifoTopic":"false","Policy":)"))
        << *document;
    auto service = open();
    EXPECT_EQ(execute(*service, region, "ListTagsForResource", {{"ResourceArn", orders}}),
              (json{{"Tags", {{{"Key", "team"}, {"Value", "a"}}}}}));
    EXPECT_EQ(execute(*service, region, "ListTopics", json::object())["Topics"].size(), 1u);
}

// The topic orders has one confirmed subscription, a, and two pending ones, b and c; jobs has one
// confirmed, d. In the outbox 1 and 3 go to d and 2 goes to a, so that removing the deliveries of
// orders takes an entry out of the middle. The deliveries leave out members such as dead_letter
// and group, which loading accepts.
json planted_document() {
    const auto subscription = [](const std::string& id, bool confirmed, const std::string& topic) {
        return json{{"arn", topic + ":" + id},
                    {"topic", topic},
                    {"protocol", "sqs"},
                    {"endpoint", "arn:aws:sqs:us-east-1:0:q"},
                    {"attrs", json::object()},
                    {"confirmed", confirmed},
                    {"token", "t"},
                    {"token_expires", 0}};
    };
    const auto topic = [](const std::string& arn) {
        return json{{"arn", arn},
                    {"attrs", {{"FifoTopic", "false"}, {"Policy", "{\"Statement\":[]}"}}},
                    {"tags", json::object()},
                    {"sequence", 0},
                    {"dedup", json::object()}};
    };
    const std::string jobs = "arn:aws:sns:us-east-1:000000000000:jobs";
    const auto delivery = [&](const std::string& id, const json& sub) {
        return json{{"id", id},
                    {"subscription", sub},
                    {"envelope", json::object()},
                    {"sqs_attrs", json::object()},
                    {"due", 0},
                    {"created", 0},
                    {"attempts", 0}};
    };
    const auto a = subscription("a", true, orders);
    const auto b = subscription("b", false, orders);
    const auto c = subscription("c", false, orders);
    const auto d = subscription("d", true, jobs);
    return json{{"topics", {{orders, topic(orders)}, {jobs, topic(jobs)}}},
                {"subscriptions", {{a["arn"], a}, {b["arn"], b}, {c["arn"], c}, {d["arn"], d}}},
                {"outbox", {delivery("1", d), delivery("2", a), delivery("3", d)}},
                {"history", {{{"Status", "Delivered"}}}}};
}

// A Publish that queues nothing replies once the records behind its topic and the topic's
// subscriptions are durable, without waiting for another topic's record still being written.
TEST_F(LoggedTopics, APublishThatQueuesNothingWaitsOnlyForItsTopicsRecords) {
    // Saved before the service is opened, because with_store loads the document at that moment.
    store->save(planted_document());
    auto service = open();
    const std::string other = "arn:aws:sns:us-east-1:000000000000:other";
    const std::string subscription = orders + ":a";
    execute(*service, region, "CreateTopic", {{"Name", "other"}});
    // The topic's one confirmed subscription wants none of the messages published below.
    execute(*service, region, "SetSubscriptionAttributes",
            {{"SubscriptionArn", subscription},
             {"AttributeName", "FilterPolicy"},
             {"AttributeValue", R"({"k":["yes"]})"}});
    // Runs on a thread of its own, because the reply may be held back. std::launch::async matters:
    // with a deferred task wait_for would answer deferred, which is neither timeout nor ready, and
    // both checks below would be false.
    const auto publish = [&](const std::string& topic) {
        return std::async(std::launch::async, [&service, topic] {
            execute(*service, region, "Publish", {{"TopicArn", topic}, {"Message", "m"}});
        });
    };
    // No reply within 100 ms counts as waiting. The opposite check allows 30 s, which leaves a
    // slow machine ample time and still ends the wait for a publication that never answers.
    const auto waiting = [](std::future<void>& reply) {
        return reply.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
    };
    const auto answered = [](std::future<void>& reply) {
        return reply.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    // The second write swaps in another filter that a message without attributes does not match,
    // so the publications still queue nothing and what is tested is the wait alone.
    const struct {
        std::string name;
        std::string operation;
        json input;
    } writes[] = {
        {"the other topic",
         "TagResource",
         {{"ResourceArn", other}, {"Tags", {{{"Key", "k"}, {"Value", "v"}}}}}},
        {"a subscription of the topic",
         "SetSubscriptionAttributes",
         {{"SubscriptionArn", subscription},
          {"AttributeName", "FilterPolicy"},
          {"AttributeValue", R"({"k":["still not"]})"}}},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.name);
        // Keeps the writer's record from becoming durable. await_held then waits until the write
        // has got that far; without it the publications could run before the change was made and
        // would have nothing to wait for.
        files->hold();
        std::thread writer([&] { execute(*service, region, write.operation, write.input); });
        files->await_held();
        auto of_orders = publish(orders);
        auto of_other = publish(other);
        // Tells whether the held record belongs to orders. For the tag on other, orders answers
        // and other waits; for the changed subscription it is the other way round. These are
        // EXPECT and not ASSERT, so that a miss still reaches release and join: returning early
        // would destroy a joinable std::thread, which terminates the process.
        const bool own = write.operation != "TagResource";
        EXPECT_EQ(own ? waiting(of_orders) : answered(of_orders), true);
        EXPECT_EQ(own ? answered(of_other) : waiting(of_other), true);
        // The writer cannot finish while its record is held, so the release has to come before the
        // join.
        files->release();
        writer.join();
        EXPECT_TRUE(answered(of_orders));
        EXPECT_TRUE(answered(of_other));
    }
}

TEST_F(LoggedTopics, DeletingATopicRemovesItsSubscriptionsAndDeliveries) {
    store->save(planted_document());
    {
        auto service = open();
        const auto shown = execute(*service, region, "GetTopicAttributes", {{"TopicArn", orders}});
        EXPECT_EQ(shown["Attributes"]["SubscriptionsConfirmed"], "1");
        // These two are b and c; deleting the topic has to take them along with the confirmed a.
        EXPECT_EQ(shown["Attributes"]["SubscriptionsPending"], "2");
        execute(*service, region, "DeleteTopic", {{"TopicArn", orders}});
    }
    // Opened again after the first service has gone, so the checks below look at the saved
    // document and not at live state.
    auto service = open();
    const auto document = json::parse(*store->document());
    // What is left is d of jobs. Deliveries 1 and 3 go to d and keep their order, while 2 went
    // together with a. The history entry stays, although a topic was deleted.
    EXPECT_EQ(document["subscriptions"].size(), 1u);
    ASSERT_EQ(document["outbox"].size(), 2u);
    EXPECT_EQ(document["outbox"][0]["id"], "1");
    EXPECT_EQ(document["outbox"][1]["id"], "3");
    EXPECT_EQ(document["history"].size(), 1u);
    // The planted deliveries had neither member. The saved document writes both, with false and
    // null for a delivery that came without them.
    EXPECT_EQ(document["outbox"][0]["dead_letter"], false);
    EXPECT_EQ(document["outbox"][0]["group"], nullptr);
}

TEST_F(LoggedTopics, SubscriptionListingsAndAttributes) {
    store->save(planted_document());
    auto service = open();
    const auto run = [&](std::string_view operation, const json& input) {
        return execute(*service, region, operation, input);
    };
    const auto all = run("ListSubscriptions", json::object())["Subscriptions"];
    ASSERT_EQ(all.size(), 4u);
    // The listing follows the order of the ARNs, so the subscription of jobs comes before those of
    // orders.
    EXPECT_EQ(all[0]["TopicArn"], "arn:aws:sns:us-east-1:000000000000:jobs");
    EXPECT_EQ(all[1], (json{{"SubscriptionArn", orders + ":a"},
                            {"Owner", account},
                            {"Protocol", "sqs"},
                            {"Endpoint", "arn:aws:sqs:us-east-1:0:q"},
                            {"TopicArn", orders}}));
    // The listing shows this text in place of a pending subscription's ARN, while
    // GetSubscriptionAttributes below accepts the real ARN of b.
    EXPECT_EQ(all[2]["SubscriptionArn"], "PendingConfirmation");
    // Pending subscriptions count here too: a, b and c.
    EXPECT_EQ(run("ListSubscriptionsByTopic", {{"TopicArn", orders}})["Subscriptions"].size(), 3u);
    EXPECT_EQ(execute(*service, "eu-west-1", "ListSubscriptions", json::object()),
              (json{{"Subscriptions", json::array()}}));
    EXPECT_EQ(failure([&] {
                  run("ListSubscriptionsByTopic", {{"TopicArn", orders + "x"}});
              }),
              "NotFound: Resource does not exist");
    const auto shown = run("GetSubscriptionAttributes", {{"SubscriptionArn", orders + ":b"}});
    EXPECT_EQ(shown["Attributes"]["PendingConfirmation"], "true");
    EXPECT_EQ(shown["Attributes"]["ConfirmationWasAuthenticated"], "false");
    EXPECT_EQ(shown["Attributes"]["Owner"], account);
    // The ARN of a topic has the right service, account and region but names no subscription, so
    // the answer is NotFound and not a complaint about the ARN.
    EXPECT_EQ(failure([&] {
                  run("GetSubscriptionAttributes", {{"SubscriptionArn", orders}});
              }),
              "NotFound: Resource does not exist");
}

TEST_F(LoggedTopics, DamagedDocumentsAreRefusedAtLoad) {
    auto without = [](const char* member) {
        auto document = planted_document();
        document.erase(member);
        return document;
    };
    auto delivery_without = [](const char* member) {
        auto document = planted_document();
        document["outbox"][0].erase(member);
        return document;
    };
    // The error names the damaged place: the absent member and, within the outbox, the index of
    // the entry counted from 0. The planted deliveries have no dead_letter to begin with, so
    // erasing it removes nothing, and that row shows that a document without it loads.
    const struct {
        json document;
        std::string expected;
    } cases[] = {
        {without("history"),
         "InternalFailure: Invalid SNS snapshot: document has no member history"},
        {without("topics"), "InternalFailure: Invalid SNS snapshot: document has no member topics"},
        {delivery_without("due"),
         "InternalFailure: Invalid SNS snapshot: outbox entry 0 has no member due"},
        {delivery_without("dead_letter"), ""},
        {json::array(), "InternalFailure: Invalid SNS snapshot: document is not an object"},
    };
    for (const auto& c : cases) {
        // Replaces the document of the row before, along with anything a successful open may have
        // written.
        store->save(c.document);
        EXPECT_EQ(failure([&] { open(); }), c.expected) << c.document.dump();
    }
}

TEST(SnsRecords, ChangeLogRecordsReplayToTheSameState) {
    // Both states start from the same document. live is changed step by step through change, while
    // replayed gets nothing but the record, so equal states show that the record is complete.
    State live = state_from_json(planted_document());
    State replayed = state_from_json(planted_document());
    Change change(live);
    // A changed copy under the same id takes the place of the queued delivery and keeps its
    // position; the copy with id 9 is new and goes to the end.
    auto delivery = std::make_shared<Delivery>(*live.outbox().begin()->second);
    delivery->attempts = 4;
    change.put_delivery(delivery);
    auto fresh = std::make_shared<Delivery>(*delivery);
    fresh->id = "9";
    change.put_delivery(fresh);
    change.remove_delivery("2");
    change.set_topic(orders, nullptr);
    // The removal of 3 is undone back to this mark, so it must show neither in live nor in the
    // record, while the steps before the mark remain.
    const auto mark = change.mark();
    change.remove_delivery("3");
    change.rollback(mark);
    const auto record = change.record();
    apply_record(replayed, record);
    EXPECT_EQ(to_json(replayed), to_json(live));
    // Replaying once more changes nothing.
    apply_record(replayed, record);
    EXPECT_EQ(to_json(replayed), to_json(live));
    std::vector<std::string> ids;
    for (const auto& [position, queued] : live.outbox()) ids.push_back(queued->id);
    // 1 kept its position when it was replaced, 2 was removed, 3 came back with the rollback and 9
    // was appended.
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "3", "9"}));
    // Without a mark the whole change is undone, which brings back the planted state with its
    // removed topic and delivery.
    change.rollback();
    EXPECT_EQ(to_json(live), to_json(state_from_json(planted_document())));
}

// A record's text and each delivery's size are written straight from the state: they are the
// dump of the record and of the delivery's JSON, byte for byte.
TEST(SnsRecords, RecordTextAndDeliverySizesAreTheirDumps) {
    // Applies the edit to a private copy of the first planted delivery, so the variants do not
    // affect one another; an edit that does nothing gives the plain case.
    const auto varied = [](auto edit) {
        auto delivery = std::make_shared<Delivery>(
            *state_from_json(planted_document()).outbox().begin()->second);
        edit(*delivery);
        return DeliveryPtr(std::move(delivery));
    };
    const DeliveryPtr deliveries[] = {
        varied([](Delivery&) {}),
        varied([](Delivery& d) {
            // Mixes characters that JSON has to escape with a letter that dump leaves as its two
            // UTF-8 bytes. The size has to count the bytes written, so an escaped quote counts as
            // two.
            d.id = "quote\" and \\ and \u00e9 and \x01";
            d.envelope = json{{"Message", std::string(70'000, 'a') + "\n\t\u20ac"},
                              {"MessageAttributes", {{"k", {{"Type", "String"}, {"Value", ""}}}}},
                              {"n", -12},
                              {"f", 0.5}};
            d.sqs_attrs = json{{"k", {{"DataType", "Number"}, {"StringValue", "1e3"}}}};
            d.group = "g";
            d.dedup = "";
            d.last_error = "HTTP delivery failed";
            // The extremes of the two integer types give the longest numbers: 18446744073709551615
            // has 20 digits, and -9223372036854775808 has 19 digits and a sign.
            d.attempts = std::numeric_limits<std::uint64_t>::max();
            d.due = std::numeric_limits<std::int64_t>::min();
            d.created = 1'767'225'600'000;
            d.dead_letter = true;
            d.subscription.attrs = {{"FilterPolicy", "{\"a\":[\"b\"]}"},
                                    {"RawMessageDelivery", "true"}};
        }),
        varied([](Delivery& d) {
            d.envelope = nullptr;
            d.sqs_attrs = json::array();
        }),
    };
    for (const auto& delivery : deliveries) {
        // Starts with a character in place, because append_compact has to add to the text and not
        // replace it.
        std::string text = "[";
        append_compact(text, *delivery);
        EXPECT_EQ(text, "[" + to_json(*delivery).dump()) << delivery->id;
        EXPECT_EQ(compact_length(*delivery), to_json(*delivery).dump().size()) << delivery->id;
    }

    State live = state_from_json(planted_document());
    Change change(live);
    EXPECT_EQ(change.record_text(), change.record().dump());  // nothing written: {}
    change.append_history(json{{"Status", "Failed"}});
    EXPECT_EQ(change.record_text(), change.record().dump());  // history_add alone
    // The first and the third delivery share the id 1, and the first is put once more afterwards,
    // so the record has to settle one id that was written three times.
    for (const auto& delivery : deliveries) change.put_delivery(delivery);
    change.put_delivery(deliveries[0]);
    change.remove_delivery("3");
    change.set_topic(orders, nullptr);
    // No subscription with this ARN exists in the planted document; its removal must still be
    // written the same way by both methods.
    change.set_subscription(orders + ":z", nullptr);
    const auto with_history = change.record_text();
    EXPECT_EQ(with_history, change.record().dump());
    change.set_history(nullptr);
    EXPECT_EQ(change.record_text(), change.record().dump());  // the whole history
    // Clears everything gathered so far, so that the next record holds a single removal from the
    // outbox and no history, topics or subscriptions.
    change.rollback();
    change.remove_delivery("1");
    EXPECT_EQ(change.record_text(), change.record().dump());  // the outbox alone
}

}  // namespace
}  // namespace quoravin::services::sns
