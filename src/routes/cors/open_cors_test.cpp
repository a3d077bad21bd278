/*
 * Exercises the CORS functions on hand-built requests and responses, with the program's own
 * service table for covers. Replies are compared as whole header lists, so order and number count
 * as well as values. The classifying tests put accepted inputs beside near misses, which pins
 * where each rule stops.
 */
#include "routes/cors/open_cors.hpp"

#include <gtest/gtest.h>

#include "main/services.hpp"

namespace quoravin::routes::cors {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The target is fixed because none of the functions under test reads it.
server::HttpRequest head(std::string method, Headers headers) {
    server::HttpRequest request;
    request.method = std::move(method);
    request.target = "/";
    request.headers = std::move(headers);
    return request;
}

TEST(OpenCors, PreflightWritesItsHeadersInOrder) {
    // The mixed-case names show that the lookup ignores case. The odd spacing in "X-A ,b" must
    // come back unchanged, since the value is echoed and not parsed.
    const auto reply = OpenCors::preflight(head(
        "OPTIONS", {{"Origin", "http://a"}, {"Access-Control-Request-Headers", "X-A ,b"}}));
    EXPECT_EQ(reply.status, 204);
    EXPECT_TRUE(reply.body.view().empty());
    EXPECT_EQ(reply.headers,
              (Headers{{"access-control-allow-origin", "*"},
                       {"access-control-allow-methods",
                        "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS"},
                       {"access-control-allow-headers", "X-A ,b"},
                       {"access-control-max-age", "86400"}}));
}

TEST(OpenCors, OpenReplacesOnlyItsTwoHeaders) {
    server::HttpResponse response;
    response.status = 404;
    // The first header is capitalised to prove that removal ignores case. The kept id header moves
    // to the front because the two open headers are appended after it.
    response.headers = {{"Access-Control-Allow-Origin", "http://x"},
                        {"x-amz-request-id", "r"},
                        {"access-control-expose-headers", "etag"}};
    response.body = models::request::Body(std::string("gone"));
    const auto opened = OpenCors::open(response);
    EXPECT_EQ(opened.status, 404);
    EXPECT_EQ(opened.body.view(), "gone");
    EXPECT_EQ(opened.headers, (Headers{{"x-amz-request-id", "r"},
                                       {"access-control-allow-origin", "*"},
                                       {"access-control-expose-headers", "*"}}));
}

TEST(OpenCors, CoversEveryServiceButThoseWithRulesOfTheirOwn) {
    const auto& services = service_rules();
    for (std::string_view own : {"s3", "s3express", "s3-outposts", "alb", "execute-api"}) {
        EXPECT_FALSE(OpenCors::covers(services, own)) << own;
    }
    // "S3" is covered although "s3" is not: service names are matched exactly, and an unmatched
    // name counts as covered.
    for (std::string_view other : {"sqs", "s3control", "S3", "s3-object-lambda"}) {
        EXPECT_TRUE(OpenCors::covers(services, other)) << other;
    }
    EXPECT_TRUE(OpenCors::covers(services, std::nullopt));
}

TEST(OpenCors, AnnouncesARestCallWhenAuthorizationComesWithoutThePayloadHash) {
    // The optional keeps a missing header apart from an empty one; both must give false. In the
    // last two rows authorization is present and the hash is not, yet one byte outside visible
    // ASCII turns the whole answer to false.
    const struct {
        std::optional<std::string> requested;
        bool announces;
    } cases[] = {
        {std::nullopt, false},
        {"", false},
        {"authorization", true},
        {" Authorization ,x-amz-date", true},
        {"x-amz-date,\tAUTHORIZATION\t", true},
        {"authorization,X-Amz-Content-Sha256", false},
        {"authorizations", false},
        {"x-amz-date", false},
        {"authorization, x-\x7f", false},
        {"authorization, \xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested.value_or("(absent)"));
        Headers headers = {{"Origin", "http://a"}, {"Access-Control-Request-Method", "GET"}};
        // An absent case leaves the header out altogether instead of sending it empty.
        if (c.requested) headers.emplace_back("access-control-request-headers", *c.requested);
        EXPECT_EQ(OpenCors::announces_rest_call(head("OPTIONS", headers)), c.announces);
    }
}

TEST(OpenCors, APreflightNeedsOptionsOriginAndARequestedMethod) {
    EXPECT_TRUE(OpenCors::is_preflight(
        head("OPTIONS", {{"origin", "o"}, {"access-control-request-method", "GET"}})));
    // The method is compared exactly, so lower-case "options" is no preflight; the two cases after
    // it each lack one of the required headers.
    EXPECT_FALSE(OpenCors::is_preflight(
        head("options", {{"origin", "o"}, {"access-control-request-method", "GET"}})));
    EXPECT_FALSE(OpenCors::is_preflight(head("OPTIONS", {{"origin", "o"}})));
    EXPECT_FALSE(
        OpenCors::is_preflight(head("OPTIONS", {{"access-control-request-method", "GET"}})));
}

}  // namespace
}  // namespace quoravin::routes::cors
