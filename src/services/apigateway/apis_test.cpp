/*
 * Checks paging, default filling and required text by their outcomes, with a returned value and a
 * refusal compared alike as one line of text. The paging cases pass the query through the request
 * layer's page_of and then through apis::page, so they cover number parsing, the range check and
 * which refusal wins.
 */
#include "services/apigateway/apis.hpp"

#include <gtest/gtest.h>

#include "routes/apigateway/requests.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::apigateway {
namespace {

using nlohmann::json;
using test_support::outcome_line;

json numbers(int count) {
    auto items = json::array();
    for (int i = 0; i < count; ++i) items.push_back(i);
    return items;
}

TEST(ApiGatewayApis, PageByPositionAndLimit) {
    // A value that does not read as an unsigned number gives "Invalid limit" or "Invalid
    // position"; one that reads but lies out of range gives "Invalid pagination".
    // 18446744073709551616 is 2 to the 64th, one more than 64 bits hold. Of a repeated position,
    // the first value counts.
    const struct {
        models::request::Pairs query;
        std::string expected;
    } cases[] = {
        {{}, R"({"item":[0,1,2]})"},
        {{{"limit", "2"}}, R"({"item":[0,1],"position":"2"})"},
        {{{"limit", "2"}, {"position", "2"}}, R"({"item":[2]})"},
        {{{"position", "+2"}}, R"({"item":[2]})"},
        {{{"position", "3"}}, R"({"item":[]})"},
        {{{"position", "1"}, {"position", "x"}}, R"({"item":[1,2]})"},
        {{{"limit", "500"}}, R"({"item":[0,1,2]})"},
        {{{"limit", "0"}}, "Invalid pagination"},
        {{{"limit", "501"}}, "Invalid pagination"},
        {{{"position", "4"}}, "Invalid pagination"},
        {{{"limit", "-1"}}, "Invalid limit"},
        {{{"limit", ""}}, "Invalid limit"},
        {{{"limit", "+"}}, "Invalid limit"},
        {{{"limit", "18446744073709551616"}}, "Invalid limit"},
        {{{"position", "-"}}, "Invalid position"},
        {{{"position", "1.0"}}, "Invalid position"},
        // Position first, then limit, then the range.
        {{{"limit", "x"}, {"position", "x"}}, "Invalid position"},
        {{{"limit", "x"}, {"position", "9"}}, "Invalid limit"},
    };
    // With three items, limit 2 ends at min(3, 0 + 2) = 2, so "2" is handed out as the next
    // position; from there the end is min(3, 2 + 2) = 3 and no position follows.
    const auto items = numbers(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(
            outcome_line(
                [&] { return apis::page(items, routes::apigateway::page_of(c.query)).dump(); },
                {.form = "{message}", .code = "BadRequestException"}),
            c.expected);
    }
}

TEST(ApiGatewayApis, PageOfNothing) {
    EXPECT_EQ(apis::page(json::array(), routes::apigateway::page_of({})),
              json::parse(R"({"item":[]})"));
}

TEST(ApiGatewayApis, DefaultsOnlyWhereNoMemberIsSent) {
    json record = {{"a", nullptr}, {"b", "sent"}};
    apis::defaults(record, {{"a", 1}, {"b", 2}, {"c", 3}});
    EXPECT_EQ(record, json::parse(R"({"a":null,"b":"sent","c":3})"));
}

TEST(ApiGatewayApis, RequiredText) {
    EXPECT_EQ(string({{"name", ""}}, "name"), "");
    for (const json& body : {json::object(), json{{"name", 1}}, json{{"name", nullptr}}}) {
        EXPECT_EQ(outcome_line([&] { return string(body, "name"); }, {.form = "{message}"}),
                  "Missing name");
    }
}

}  // namespace
}  // namespace quoravin::services::apigateway
