#include "services/sns/subscriptions.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/invocation/local_names.hpp"
#include "services/sns/decoded_test.hpp"
#include "services/sns/endpoints.hpp"
#include "services/sns/state_fixture_test.hpp"

namespace quoravin::services::sns {
namespace {

using decoded_test::decoded_as;
using nlohmann::json;

const std::string home = "us-east-1";
const std::string topic_arn = "arn:aws:sns:us-east-1:000000000000:events";
const std::string fifo_arn = "arn:aws:sns:us-east-1:000000000000:events.fifo";

class Subscriptions : public state_test::StateTest {
  protected:
    Subscriptions() : StateTest(topic_arn, fifo_arn) {}

    std::string refusal(json input) {
        return refusal_of([&](Change& change) {
            subscribe(service->context(), change, home, decoded_as<Subscribe>("Subscribe", input));
        });
    }
    json http_input(const std::string& endpoint = "http://127.0.0.1:9/hook") {
        return json{{"TopicArn", topic_arn},
                    {"Protocol", "http"},
                    {"Endpoint", endpoint},
                    {"Attributes", {{"LocalUnsignedDelivery", "true"}}}};
    }
};

TEST_F(Subscriptions, HttpEndpointsOnlyOnThisHost) {
    const std::string refused = "InvalidParameter: " + std::string(off_host_endpoint);
    const struct {
        std::string endpoint;
        std::string expected;
    } cases[] = {
        {"http://127.0.0.2:8080/hook", ""},
        {"http://[::1]/hook", ""},
        {"http://receiver.example.test/hook", ""},
        {"http://both.example.test/hook", refused},
        {"http://away.example.test/hook", refused},
        {"http://192.0.2.10/", refused},
        {"http://198.51.100.7:8080/hook", refused},
        {"http://[2001:db8::1]/", refused},
        {"http://[::ffff:192.0.2.10]/", refused},
        // Names the system's own names do not answer, whatever the host's resolver would say.
        {"http://example.invalid/", refused},
        {"http://localhost:8080/hook", ""},
        {"http://receiver.LocalHost./hook", ""},
        {"http://notlocalhost/", refused},
        {"http://localhost.example.invalid/", refused},
        {"http://2130706433/", refused},
    };
    // Without the system's names no name is reached at all.
    EXPECT_EQ(refusal(http_input("http://receiver.example.test/hook")), refused);
    service->with_names(
        std::make_shared<invocation::FixedNames>(std::map<std::string, std::vector<std::string>>{
            {"receiver.example.test", {"127.0.0.5"}},
            {"both.example.test", {"127.0.0.5", "192.0.2.10"}},
            {"away.example.test", {"192.0.2.10"}}}));
    for (const auto& row : cases) {
        EXPECT_EQ(refusal(http_input(row.endpoint)), row.expected) << row.endpoint;
    }
}

TEST_F(Subscriptions, SubscribeRefusals) {
    const auto bad = [](const std::string& message) { return "InvalidParameter: " + message; };
    const std::string provider =
        "NotImplemented: Email, SMS and mobile provider delivery are not implemented";
    const std::string unsigned_only =
        "NotImplemented: Signed HTTP envelopes are unavailable; local receivers may opt in with "
        "Attributes.LocalUnsignedDelivery=true";
    const auto with = [&](json input, const std::string& name, json value) {
        input[name] = std::move(value);
        return input;
    };
    const struct {
        json input;
        std::string expected;
    } cases[] = {
        {http_input(), ""},
        {with(http_input(), "Protocol", "https"), bad("Invalid HTTP endpoint")},
        {http_input("https://127.0.0.1/hook"), bad("Invalid HTTP endpoint")},
        {http_input("HTTP://127.0.0.1/hook"), ""},
        {http_input("http://user@127.0.0.1/hook"), bad("Invalid HTTP endpoint")},
        {http_input("http://user:secret@127.0.0.1/hook"), bad("Invalid HTTP endpoint")},
        {http_input("http://127.0.0.1/hook#part"), bad("Invalid HTTP endpoint")},
        {http_input("not a url"), bad("Invalid HTTP endpoint")},
        {http_input("http:///path"), bad("Invalid HTTP endpoint")},
        {with(http_input(), "Attributes", json::object()), unsigned_only},
        {with(http_input(), "Attributes", {{"LocalUnsignedDelivery", "false"}}), unsigned_only},
        {with(http_input(), "TopicArn", fifo_arn),
         bad("FIFO topics support SQS subscriptions only")},
        {with(http_input(), "Protocol", "email"), provider},
        {with(http_input(), "Protocol", "SQS"), provider},
        {with(http_input(), "Protocol", "sms"), provider},
        {with(http_input(), "ReturnSubscriptionArn", "yes"),
         bad("Boolean attribute must be true or false")},
        {with(http_input(), "Attributes",
              {{"LocalUnsignedDelivery", "true"}, {"FilterPolicy", R"({"a":{"b":["x"]}})"}}),
         bad("Nested policies require FilterPolicyScope=MessageBody")},
        {with(http_input(), "Attributes",
              {{"LocalUnsignedDelivery", "true"},
               {"FilterPolicy", R"({"a":{"b":["x"]}})"},
               {"FilterPolicyScope", "MessageBody"}}),
         ""},
        {{{"TopicArn", topic_arn},
          {"Protocol", "sqs"},
          {"Endpoint", "arn:aws:sqs:us-east-1:111122223333:q"}},
         bad("ARN must name a resource in this account and region")},
        {{{"TopicArn", topic_arn},
          {"Protocol", "sqs"},
          {"Endpoint", "arn:aws:sqs:us-east-1:000000000000:q"}},
         bad("SQS delivery adapter is unavailable")},
        {{{"TopicArn", topic_arn},
          {"Protocol", "lambda"},
          {"Endpoint", "arn:aws:lambda:us-east-1:000000000000:function:f"}},
         bad("Lambda delivery adapter is unavailable")},
        {with(http_input(), "TopicArn", topic_arn + "x"), "NotFound: Resource does not exist"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.input), c.expected) << c.input.dump();
        EXPECT_TRUE(state.subscriptions().empty());
        EXPECT_TRUE(state.outbox().empty());
    }
}

TEST_F(Subscriptions, HttpSubscriptionIsConfirmedWithTheQueuedToken) {
    Change change(state);
    EXPECT_EQ(subscribe(service->context(), change, home,
                        decoded_as<Subscribe>("Subscribe", http_input())),
              (json{{"SubscriptionArn", "pending confirmation"}}));
    ASSERT_EQ(state.subscriptions().size(), 1u);
    const auto subscription = state.subscriptions().begin()->second;
    EXPECT_FALSE(subscription->confirmed);
    EXPECT_EQ(subscription->attrs.at("LocalUnsignedDelivery"), "true");
    EXPECT_EQ(subscription->token_expires, service->context().now() + 172800000);
    ASSERT_EQ(state.outbox().size(), 1u);
    const auto& delivery = *state.outbox().begin()->second;
    EXPECT_EQ(delivery.envelope["Type"], "SubscriptionConfirmation");
    EXPECT_EQ(delivery.envelope["Token"], subscription->token);
    EXPECT_EQ(delivery.envelope["Timestamp"], "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(delivery.envelope["SubscribeURL"],
              "/?Action=ConfirmSubscription&Token=" + subscription->token +
                  "&TopicArn=arn%3Aaws%3Asns%3Aus-east-1%3A000000000000%3Aevents");
    EXPECT_EQ(delivery.subscription.arn, subscription->arn);

    // Repeating it answers as before and queues a fresh confirmation with a new token.
    auto with_arn = http_input();
    with_arn["ReturnSubscriptionArn"] = "true";
    EXPECT_EQ(
        subscribe(service->context(), change, home, decoded_as<Subscribe>("Subscribe", with_arn)),
        (json{{"SubscriptionArn", subscription->arn}}));
    ASSERT_EQ(state.subscriptions().size(), 1u);
    const auto renewed = state.subscriptions().begin()->second;
    EXPECT_NE(renewed->token, subscription->token);
    ASSERT_EQ(state.outbox().size(), 2u);

    const auto confirm = [&](const std::string& topic, const std::string& token) {
        try {
            return confirm_subscription(
                       service->context(), change, home,
                       decoded_as<ConfirmSubscription>("ConfirmSubscription",
                                                       {{"TopicArn", topic}, {"Token", token}}))
                .dump();
        } catch (const AwsError& error) {
            return error.message;
        }
    };
    EXPECT_EQ(confirm(topic_arn, "wrong"), "Invalid or expired confirmation token");
    EXPECT_EQ(confirm(fifo_arn, renewed->token), "Invalid or expired confirmation token");
    clock->advance(std::chrono::milliseconds(172800000));
    EXPECT_EQ(confirm(topic_arn, renewed->token), (json{{"SubscriptionArn", renewed->arn}}.dump()));
    EXPECT_TRUE(state.subscription(renewed->arn)->confirmed);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(confirm(topic_arn, renewed->token), "Invalid or expired confirmation token");

    // Unsubscribing takes the queued confirmations with it.
    EXPECT_EQ(
        unsubscribe(service->context(), change, home,
                    decoded_as<Unsubscribe>("Unsubscribe", {{"SubscriptionArn", renewed->arn}})),
        json::object());
    EXPECT_TRUE(state.subscriptions().empty());
    EXPECT_TRUE(state.outbox().empty());
    EXPECT_EQ(
        unsubscribe(service->context(), change, home,
                    decoded_as<Unsubscribe>("Unsubscribe", {{"SubscriptionArn", renewed->arn}})),
        json::object());
}

TEST_F(Subscriptions, ConfirmationRecordsAuthentication) {
    Change change(state);
    subscribe(service->context(), change, home, decoded_as<Subscribe>("Subscribe", http_input()));
    const auto token = state.subscriptions().begin()->second->token;
    const auto confirm = [&](json flag) {
        json input{{"TopicArn", topic_arn}, {"Token", token}};
        if (!flag.is_null()) input["AuthenticateOnUnsubscribe"] = flag;
        try {
            confirm_subscription(service->context(), change, home,
                                 decoded_as<ConfirmSubscription>("ConfirmSubscription", input));
        } catch (const AwsError& error) {
            return error.message;
        }
        return state.subscriptions().begin()->second->attrs.at("ConfirmationWasAuthenticated");
    };
    EXPECT_EQ(confirm(true), "AuthenticateOnUnsubscribe must be true or false");
    EXPECT_EQ(confirm("yes"), "Boolean attribute must be true or false");
    EXPECT_EQ(confirm("true"), "true");
    EXPECT_EQ(confirm(nullptr), "true");
    EXPECT_EQ(confirm("false"), "false");
}

}  // namespace
}  // namespace quoravin::services::sns
