/*
 * Sends requests through a real endpoint and service held in memory and checks status, headers and
 * body of the replies. The control plane tests go through an API's life and its errors; the later
 * ones show that path errors are common to both planes and that stage calls get to the service.
 * The first test checks the path splitting on its own, because dispatch and the ARNs in paths
 * depend on it.
 */
#include "routes/apigateway/api_gateway_endpoint.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/apigateway/segments.hpp"
#include "services/apigateway/api_gateway.hpp"

namespace quoravin::routes::apigateway {
namespace {

using nlohmann::json;

// Each test gets a new fixture and with it a new service, so the APIs one test creates are not
// visible in another. That is what lets a test count the listed APIs.
class ApiGatewayEndpointTest : public ::testing::Test {
  protected:
    ApiGatewayEndpointTest()
        : endpoint_(std::make_shared<services::apigateway::ApiGateway>(
              std::make_shared<services::ids::RandomIds>(),
              std::make_shared<services::clock::ManualClock>())) {}

    // No host header is set, so "execute-api" requests are read in the path form. The fixed
    // request id lets the tests compare whole header lists.
    AwsResponse send(std::string method, std::string path, std::string body = "",
                     std::string service = "apigateway") {
        AwsRequest request;
        request.region = models::region::Region("us-east-1");
        request.service = ServiceName(std::move(service));
        request.method = std::move(method);
        request.path = std::move(path);
        request.body = std::move(body);
        request.request_id = "req-1";
        return endpoint_.respond(std::move(request));
    }
    // Returns the id the service chose, which is random and so has to be read from the reply.
    std::string create() {
        return json::parse(send("POST", "/restapis", R"({"name":"demo"})").body.view())["id"];
    }

    ApiGatewayEndpoint endpoint_;
};

// Slashes at both ends are trimmed, while an empty segment in the middle is kept. Escapes are
// decoded after splitting, so "%2F" does not divide a segment. Incomplete or invalid escapes stay
// as text and "+" is no space: "/a%2/b+c%zz%41" gives "a%2" and "b+c%zzA". Bytes that are not
// UTF-8 make the whole path invalid.
TEST(ApiGatewaySegments, SplitAndDecoded) {
    using Segments = std::vector<std::string>;
    const struct {
        std::string_view path;
        std::optional<Segments> expected;
    } cases[] = {
        {"/", Segments{""}},
        {"", Segments{""}},
        {"//restapis//", Segments{"restapis"}},
        {"/restapis//x", Segments{"restapis", "", "x"}},
        {"/tags/arn%3Aaws%3Aapigateway%3Aus-east-1%3A%3A%2Frestapis%2Fabc",
         Segments{"tags", "arn:aws:apigateway:us-east-1::/restapis/abc"}},
        {"/a%2/b+c%zz%41", Segments{"a%2", "b+c%zzA"}},
        {"/%ff", std::nullopt},
        {"/ok/%C3%A9", Segments{"ok", "\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(segments(c.path), c.expected);
    }
}

TEST_F(ApiGatewayEndpointTest, StatusByMethod) {
    const auto created = send("POST", "/restapis", R"({"name":"demo"})");
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.content_type, "application/json");
    // Comparing the full list also proves that a success carries no error type.
    EXPECT_EQ(created.headers, models::request::Pairs({{"x-amzn-requestid", "req-1"}}));
    const std::string id = json::parse(created.body.view())["id"];
    EXPECT_EQ(send("GET", "/restapis").status, 200);
    EXPECT_EQ(send("PATCH", "/restapis/" + id, R"({"patchOperations":[]})").status, 200);
    // The ARN's colons and its slash are escaped so that it stays one segment; a plain "/" would
    // split it in two.
    const auto arn = "arn%3Aaws%3Aapigateway%3Aus-east-1%3A%3A%2Frestapis%2F" + id;
    const auto tagged = send("PUT", "/tags/" + arn, R"({"tags":{"team":"a"}})");
    EXPECT_EQ(tagged.status, 204);
    EXPECT_TRUE(tagged.body.empty());
    EXPECT_EQ(json::parse(send("GET", "/tags/" + arn).body.view()),
              json::parse(R"({"tags":{"team":"a"}})"));
    const auto untagged = send("DELETE", "/tags/" + arn);
    EXPECT_EQ(untagged.status, 202);
    const auto deleted = send("DELETE", "/restapis/" + id);
    EXPECT_EQ(deleted.status, 202);
    EXPECT_TRUE(deleted.body.empty());
}

TEST_F(ApiGatewayEndpointTest, ErrorsCarryTheTypeBeforeTheRequestId) {
    const auto missing = send("GET", "/restapis/nothere");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body.view(), R"({"message":"Invalid resource identifier specified"})");
    EXPECT_EQ(missing.headers, models::request::Pairs({{"x-amzn-ErrorType", "NotFoundException"},
                                                       {"x-amzn-requestid", "req-1"}}));
    // "/" is one empty segment, so it passes the path check and is refused as an unknown resource,
    // not with a 400.
    EXPECT_EQ(send("GET", "/").status, 404);
}

TEST_F(ApiGatewayEndpointTest, BodiesThatAreNoObjectChangeNothing) {
    const auto id = create();
    // Both deep bodies are properly closed. The nested arrays would be refused as no object
    // anyway; deep_object is a well-formed object, so only the reader's bound on nesting can
    // refuse it.
    std::string deep(10000, '[');
    deep += std::string(10000, ']');
    std::string deep_object;
    for (int i = 0; i < 10000; ++i) deep_object += R"({"a":)";
    deep_object += "1" + std::string(10000, '}');
    for (const std::string& body : {std::string("[]"), std::string("42"), std::string("null"),
                                    std::string("{"), std::string("{} {}"), deep, deep_object}) {
        SCOPED_TRACE(body.substr(0, 12));
        const auto reply = send("PATCH", "/restapis/" + id, body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body.view(), R"({"message":"Invalid JSON"})");
        // The endpoint's own refusals carry no request id, unlike the errors the service throws.
        EXPECT_EQ(reply.headers,
                  models::request::Pairs({{"x-amzn-ErrorType", "BadRequestException"}}));
    }
    // White space around the object is accepted, whereas a second value after it, as in "{} {}",
    // is not.
    EXPECT_EQ(send("POST", "/restapis", " {\"name\":\"x\"} \n").status, 201);
    // One API comes from create() and one from the POST above; the refused bodies added none.
    EXPECT_EQ(json::parse(send("GET", "/restapis").body.view())["item"].size(), 2u);
}

TEST_F(ApiGatewayEndpointTest, InvalidPathOnBothPlanes) {
    for (const auto* service : {"apigateway", "execute-api"}) {
        const auto reply = send("GET", "/restapis/%ff", "", service);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body.view(), R"({"message":"Invalid path"})");
        EXPECT_EQ(reply.headers,
                  models::request::Pairs({{"x-amzn-ErrorType", "BadRequestException"}}));
    }
}

TEST_F(ApiGatewayEndpointTest, StageRequestsReachTheDataPlane) {
    const auto id = create();
    for (const auto& path : {"/restapis/" + id + "/beta/_user_request_",
                             "/restapis/" + id + "/beta/_user_request_/pets/1"}) {
        // The body is not JSON on purpose: a stage call passes no JSON check, so the reply must
        // not be the 400 "Invalid JSON".
        const auto reply = send("GET", path, "not json", "execute-api");
        EXPECT_EQ(reply.status, 403);
        // This message is none of the endpoint's own, which shows that the call got through to the
        // service.
        EXPECT_EQ(reply.body.view(), R"({"message":"Forbidden"})");
    }
    // With three segments the path lacks "_user_request_" and names no stage call, so the endpoint
    // itself refuses it.
    const auto other = send("GET", "/restapis/" + id + "/beta", "", "execute-api");
    EXPECT_EQ(other.status, 403);
    EXPECT_EQ(other.body.view(), R"({"message":"Missing Authentication Token"})");
    // This refusal has neither an error type nor a request id.
    EXPECT_TRUE(other.headers.empty());
    EXPECT_FALSE(endpoint_.handles_host("api.example.com"));
}

}  // namespace
}  // namespace quoravin::routes::apigateway
