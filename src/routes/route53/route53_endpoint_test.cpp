#include "routes/route53/route53_endpoint.hpp"

#include <gtest/gtest.h>

#include "test_support/refusal.hpp"

namespace quoravin::routes::route53 {
namespace {

using test_support::outcome_line;

TEST(Route53Endpoint, PageSizes) {
    const struct {
        models::request::Pairs query;
        std::size_t cap;
        std::string expected;
    } cases[] = {
        {{}, 100, "100"},
        {{{"maxitems", "+5"}}, 100, "5"},
        {{{"maxitems", "1000"}}, 100, "100"},
        {{{"maxitems", "1000"}}, 300, "300"},
        {{{"maxitems", "2"}, {"maxitems", "x"}}, 100, "2"},
        {{{"maxitems", "0"}},
         100,
         "InvalidInput: Invalid request: maxitems '0' must be a positive integer"},
        {{{"maxitems", "-1"}},
         100,
         "InvalidInput: Invalid request: maxitems '-1' must be a positive integer"},
        {{{"maxitems", "+"}},
         100,
         "InvalidInput: Invalid request: maxitems '+' must be a positive integer"},
        {{{"maxitems", "abc"}},
         100,
         "InvalidInput: Invalid request: maxitems 'abc' must be a positive integer"},
        {{{"maxitems", ""}},
         100,
         "InvalidInput: Invalid request: maxitems '' must be a positive integer"},
        {{{"maxitems", "99999999999999999999"}},
         100,
         "InvalidInput: Invalid request: maxitems '99999999999999999999' must be a positive "
         "integer"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(outcome_line([&] { return std::to_string(max_items(row.query, row.cap)); }),
                  row.expected);
    }
}

// Requests that no route takes are refused before the zones are asked: an endpoint without
// zones answers them all.
TEST(Route53Endpoint, UnmatchedRequests) {
    const Route53Endpoint endpoint(nullptr);
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/2013-04-01//hostedzone"},
             {"get", "/2013-04-01/hostedzone"},
             {"PUT", "/2013-04-01/hostedzone"},
             {"DELETE", "/2013-04-01/tags/hostedzone/Z1"},
             {"DELETE", "/2013-04-01/tags/other/Z1"},
             {"GET", "/2013-04-01/hostedzone/Z1/rrset/x"},
             {"POST", "/2013-04-01/hostedzone/Z1/other"},
             {"GET", "/2013-04-01/hostedzone/Z1/associatevpc"},
             {"GET", "/hostedzone"},
         }) {
        AwsRequest request;
        request.method = method;
        request.path = path;
        request.request_id = "req-1";
        const auto response = endpoint.respond(request);
        EXPECT_EQ(response.status, 400) << method << " " << path;
        EXPECT_EQ(response.content_type, "text/xml");
        const auto body = response.body.str();
        EXPECT_NE(body.find("<Code>InvalidAction</Code>"), std::string::npos) << body;
        EXPECT_NE(body.find("The action " + method + " " + path + " is not supported by route53"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find("<RequestId>req-1</RequestId>"), std::string::npos) << body;
    }
}

}  // namespace
}  // namespace quoravin::routes::route53
