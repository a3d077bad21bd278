/*
 * Drives the EventBridge request layer from header and body to status and JSON reply, against a
 * real service whose ids and clock are fixed. One test covers paging and how the operation name is
 * read, the other the exact refusals and the per-entry results of PutEvents. Calls go straight to
 * answer, so permission targets play no part.
 */
#include "routes/events/events_endpoint.hpp"

#include <gtest/gtest.h>

#include "services/events/service.hpp"
#include "services/ids/id_source.hpp"
#include "test_support/json_calls.hpp"

namespace quoravin::routes::events {
namespace {

using nlohmann::json;

// Each test gets a new service holding the rules a, b and c, so ids start over and nothing carries
// over between tests.
class EventsWire : public ::testing::Test {
  protected:
    EventsWire() {
        services::events::service::EventBridgeParts parts;
        parts.account = "000000000000";
        // Sequential ids and a clock that does not run by itself make the replies repeatable, so
        // event ids can be compared as literal text.
        parts.ids = std::make_shared<services::ids::SequentialIds>();
        parts.clock = std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime{std::chrono::seconds(1'700'000'000)});
        service = std::make_unique<services::events::service::EventBridge>(parts);
        for (const auto* name : {"a", "b", "c"}) {
            services::events::service::NewRule rule;
            rule.name = name;
            rule.event_pattern = R"({"source":["x"]})";
            service->put_rule(Region("us-east-1"), rule);
        }
    }

    // (status, reply) of one call; `target` is the whole header, none for no header.
    std::pair<int, json> call(std::optional<std::string> target, const json& body) {
        // The maker is left out, so PutTargets takes the ordinary path through the table.
        const auto response =
            answer(*service, test_support::target_call(std::move(target), body.dump()));
        return {response.status, json::parse(response.body.view())};
    }

    std::unique_ptr<services::events::service::EventBridge> service;
};

// Keeps the order of the reply, so comparing the result checks order as well as content.
json names(const json& reply) {
    json out = json::array();
    for (const auto& rule : reply["Rules"]) out.push_back(rule["Name"]);
    return out;
}

TEST_F(EventsWire, PagesByPositionAndReadsTheOperationAfterTheLastDot) {
    // Tokens are positions in the listing: "2" starts at c, "+1" is read as 1 and starts at b, and
    // "9" lies past the end and gives an empty page, not an error. A limit of 0 acts as no limit.
    // The headers also vary, with no prefix and with a prefix that itself holds a dot.
    const struct {
        std::optional<std::string> target;
        json body;
        json rules;
        json token;
    } pages[] = {
        {"AWSEvents.ListRules", json::object(), {"a", "b", "c"}, nullptr},
        {"ListRules", {{"Limit", 0}}, {"a", "b", "c"}, nullptr},
        {"any.prefix.ListRules", {{"Limit", 2}}, {"a", "b"}, "2"},
        {"AWSEvents.ListRules", {{"Limit", 2}, {"NextToken", "2"}}, {"c"}, nullptr},
        {"AWSEvents.ListRules", {{"NextToken", "+1"}}, {"b", "c"}, nullptr},
        {"AWSEvents.ListRules", {{"NextToken", "9"}}, json::array(), nullptr},
    };
    // The body is printed on failure to tell which row went wrong.
    for (const auto& page : pages) {
        const auto [status, reply] = call(page.target, page.body);
        EXPECT_EQ(status, 200) << page.body.dump();
        EXPECT_EQ(names(reply), page.rules) << page.body.dump();
        EXPECT_EQ(reply["NextToken"], page.token) << page.body.dump();
    }
}

TEST_F(EventsWire, RefusalsCarryTheirExactTypeAndMessage) {
    // Builds the shared wording for a member of the wrong type, so the rows give only the member
    // and the constraint it broke.
    const auto member = [](const char* name, const char* constraint) {
        return "1 validation error detected: Value at '" + std::string(name) +
               "' failed to satisfy constraint: " + constraint;
    };
    // Several rows pin which error wins. The bad "State" comes without a "Name", and "Nope" comes
    // with a bus name of the wrong type. The times sit at the edges: -62167219201 is one second
    // before year 0000, and the text with +01:00 falls before that year once it is in UTC.
    const struct {
        std::optional<std::string> target;
        json body;
        int status;
        std::string type, message;
    } refusals[] = {
        {std::nullopt, json::object(), 400, "UnknownOperationException",
         "Operation  is not supported"},
        {"AWSEvents.listrules", json::object(), 400, "UnknownOperationException",
         "Operation listrules is not supported"},
        {"AWSEvents.Nope",
         {{"EventBusName", 5}},
         400,
         "ValidationException",
         member("EventBusName", "Member must be a string")},
        {"AWSEvents.ListRules",
         {{"Limit", -1}},
         400,
         "ValidationException",
         member("Limit", "Member must be a non-negative integer")},
        {"AWSEvents.ListRules", {{"NextToken", ""}}, 400, "InvalidToken", "Invalid Token: ''"},
        {"AWSEvents.PutRule",
         {{"State", "enabled"}},
         400,
         "ValidationException",
         "Invalid State 'enabled'"},
        {"AWSEvents.PutEvents", json::object(), 400, "ValidationException",
         "Entries must contain between 1 and 10 events"},
        {"AWSEvents.PutEvents",
         {{"Entries", json::array({{{"Time", true}}})}},
         400,
         "ValidationException",
         "Parameter Time is not a valid timestamp"},
        {"AWSEvents.PutEvents",
         {{"Entries", json::array({{{"Time", -62167219201}}})}},
         400,
         "ValidationException",
         "Parameter Time is not a valid timestamp"},
        {"AWSEvents.PutEvents",
         {{"Entries", json::array({{{"Time", "0000-01-01T00:30:00+01:00"}}})}},
         400,
         "ValidationException",
         "Parameter Time is not a valid timestamp"},
        {"AWSEvents.PutEvents",
         {{"Entries", json::array({{{"Time", 1e300}}})}},
         400,
         "ValidationException",
         "Parameter Time is not a valid timestamp"},
        {"AWSEvents.PutTargets",
         {{"Rule", "a"},
          {"Targets", {{{"Id", "t"}, {"Arn", "x"}, {"SqsParameters", json::object()}}}}},
         400,
         "ValidationException",
         "SqsParameters.MessageGroupId must be a string"},
        {"AWSEvents.PutTargets",
         {{"Rule", "a"},
          {"Targets", {{{"Id", "t"}, {"Arn", "x"}, {"RetryPolicy", json::object()}}}}},
         400,
         "ValidationException",
         "Target option RetryPolicy is not implemented"},
        {"AWSEvents.TestEventPattern",
         {{"EventPattern", "{}"}, {"Event", "{"}},
         400,
         "ValidationException",
         "Parameter Event is not valid: EOF while parsing an object at line 1 column 1"},
    };
    for (const auto& c : refusals) {
        const auto [status, reply] = call(c.target, c.body);
        EXPECT_EQ(status, c.status) << c.body.dump();
        EXPECT_EQ(reply["__type"], c.type) << c.body.dump();
        EXPECT_EQ(reply["message"], c.message) << c.body.dump();
    }
    // A null option is no option.
    EXPECT_EQ(
        call("AWSEvents.PutTargets",
             {{"Rule", "a"},
              {"Targets",
               {{{"Id", "t"},
                 {"Arn", "arn:aws:lambda:us-east-1:000000000000:function:f"},
                 {"RetryPolicy", nullptr}}}}}),
        (std::pair<int, json>{200, {{"FailedEntryCount", 0}, {"FailedEntries", json::array()}}}));
    // Once read, entries fail one by one and the others publish.
    const json entry = {{"Source", "my.app"}, {"DetailType", "t"}, {"Detail", "{}"}};
    // The offset is legal and the instant lies ahead of the fixed clock, yet the entry is still
    // accepted.
    auto timed = entry;
    timed["Time"] = "2030-01-01T00:00:00+02:00";
    // The fractional time is valid and reads as 250 ms, so this entry gets through the reading and
    // fails only for its source.
    const json reserved = {{"Time", 0.25}, {"Source", "aws.s3"}};
    // The failing entry stands in the middle to show that the one after it still publishes.
    const auto [status, reply] =
        call("AWSEvents.PutEvents", {{"Entries", json::array({entry, reserved, timed})}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply["FailedEntryCount"], 1);
    EXPECT_EQ(reply["Entries"][1],
              (json{{"ErrorCode", "NotAuthorizedForSourceException"},
                    {"ErrorMessage", "Reserved sources require a trusted internal producer"}}));
    EXPECT_EQ(reply["Entries"][0]["EventId"], "00000000-0000-4000-8000-000000000001");
    // The third entry gets the second id, so the refused entry used none up.
    EXPECT_EQ(reply["Entries"][2]["EventId"], "00000000-0000-4000-8000-000000000002");
    // A pattern without fields matches whatever it is given, even an event that is a bare number.
    EXPECT_EQ(call("AWSEvents.TestEventPattern", {{"EventPattern", "{}"}, {"Event", "5"}}),
              (std::pair<int, json>{200, {{"Result", true}}}));
}

}  // namespace
}  // namespace quoravin::routes::events
