/*
 * Sends hand-built requests through the finished router and compares status and reply text, with
 * no socket involved. An echoing endpoint returns the `AwsRequest` it received as JSON, which
 * makes the router's parsing visible in the reply. A fake body can claim a length it does not
 * have, so the size limit is tested without allocating that much memory.
 */
#include "main/serving_router.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quoravin {
namespace {

using routes::server::BodyError;
using routes::server::HttpRequest;

// A body already in memory; `declared` pretends a larger content-length.
class MemoryBody final : public routes::server::RequestBody {
public:
    explicit MemoryBody(std::string bytes, std::optional<std::uint64_t> declared = std::nullopt)
        : bytes_(std::move(bytes)), declared_(declared) {}
    std::string read_all(std::uint64_t limit) override {
        // Compares the declared length, not the bytes held, so an empty body declared one byte
        // over the limit is refused. A length equal to the limit passes.
        if (declared_value() > limit) throw BodyError(BodyError::Kind::too_large, "too large");
        // Hands the bytes over and leaves an empty string behind, after which `finished` is true.
        return std::exchange(bytes_, {});
    }
    std::size_t read_some(char*, std::size_t) override { return 0; }
    std::optional<std::uint64_t> declared_length() const override { return declared_value(); }
    bool finished() const override { return bytes_.empty(); }

private:
    std::uint64_t declared_value() const { return declared_.value_or(bytes_.size()); }
    std::string bytes_;
    std::optional<std::uint64_t> declared_;
};

// Echoes what the endpoint was given, so the test sees the request it built.
class Echo final : public routes::endpoint::Endpoint {
public:
    AwsResponse respond(AwsRequest request) const override {
        // The JSON object sorts its keys, so the dump has a fixed order whatever the order of
        // these assignments; the expected text of the first case depends on it.
        nlohmann::json seen;
        seen["method"] = request.method;
        seen["path"] = request.path;
        // Each query pair becomes a two-element array, so order and empty values can be checked.
        seen["query"] = request.query;
        seen["region"] = request.region.name();
        seen["service"] = request.service.as_str();
        seen["body"] = request.body.str();
        seen["id"] = request.request_id;
        // Asked in mixed case although the router stores lowered names, so the lookup has to
        // ignore case.
        seen["amz-date"] = request.header("X-Amz-Date").value_or("");
        return AwsResponse(200, "application/json", seen.dump());
    }
};

// The scope inside the credential is date, region, service and terminator; here it leads to region
// us-west-2 and the endpoint registered as "sqs".
const char* const signed_for_sqs =
    "AWS4-HMAC-SHA256 Credential=AKIA/20260101/us-west-2/sqs/aws4_request, "
    "SignedHeaders=host, Signature=abc";

TEST(ServingRouter, HandsSignedRequestsToTheEndpointTheirScopeNames) {
    auto assembly = std::make_shared<Assembly>();
    assembly->endpoints["sqs"] = std::make_shared<Echo>();
    // Two regions are enabled and the id is a constant, so the echoed region must come from the
    // scope and the echoed id can be written out in full.
    auto router = serving_router(
        assembly, models::region::RegionCatalog({models::region::Region("us-east-1"),
                                                 models::region::Region("us-west-2")}),
        [] { return std::string("req-1"); });

    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::uint16_t status;
        std::string expect;  // a fragment of the reply body
    };
    // The first case covers decoding: "Send+It" becomes "Send It", "a%2Fb" becomes "a/b" and the
    // bare "flag" gets an empty value. The presigned case has no header and escapes the slashes of
    // its credential, so the scope can be read only after the query is decoded. "kinesis" uses an
    // enabled region and so reaches the endpoint lookup, while ap-south-1 is stopped before it
    // although "sqs" exists.
    const Case cases[] = {
        {"signed by header", "POST", "/queue?Action=Send+It&Name=a%2Fb&flag",
         {{"Authorization", signed_for_sqs}, {"X-Amz-Date", "20260101T000000Z"}}, "payload", 200,
         R"("amz-date":"20260101T000000Z","body":"payload","id":"req-1","method":"POST","path":"/queue","query":[["Action","Send It"],["Name","a/b"],["flag",""]],"region":"us-west-2","service":"sqs")"},
        {"presigned", "GET",
         "/q?X-Amz-Credential=AKIA%2F20260101%2Fus-east-1%2Fsqs%2Faws4_request", {}, "", 200,
         R"("region":"us-east-1")"},
        {"unknown service", "POST", "/",
         {{"Authorization",
           "AWS4-HMAC-SHA256 Credential=AKIA/20260101/us-east-1/kinesis/aws4_request, "
           "Signature=x"}},
         "", 400, R"({"__type":"UnknownService","message":"Service 'kinesis' is not provided by quoravin"})"},
        {"region not enabled", "POST", "/",
         {{"Authorization",
           "AWS4-HMAC-SHA256 Credential=AKIA/20260101/ap-south-1/sqs/aws4_request, Signature=x"}},
         "", 400, R"("__type":"InvalidRegion")"},
        {"unsigned", "GET", "/", {}, "", 403, R"("__type":"MissingAuthenticationToken")"},
        {"health, any method, signed or not", "DELETE", "/_quoravin/health",
         {{"Authorization", signed_for_sqs}}, "", 200, R"({"status":"ok"})"},
    };
    for (const auto& c : cases) {
        MemoryBody body(c.body);
        HttpRequest request;
        request.method = c.method;
        request.target = c.target;
        request.headers = c.headers;
        // The request only points at the body, which therefore has to live until the reply is
        // made.
        request.body = &body;
        auto reply = router.respond(request);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body.view();
        // Looks for a fragment, so a case can name just the part it is about; the status is
        // compared exactly.
        EXPECT_NE(reply.body.view().find(c.expect), std::string_view::npos)
            << c.name << ": " << reply.body.view();
    }
}

// Tries the limit itself, 268435456 bytes, and one byte more. The health path is used because it
// answers 200 without credentials, regions or endpoints, so the body's length alone decides the
// result.
TEST(ServingRouter, RefusesBodiesOverTheGatewayLimit) {
    auto router = serving_router(std::make_shared<Assembly>(), {}, [] { return std::string("r"); });
    for (std::uint64_t declared : {gateway_body_limit, gateway_body_limit + 1}) {
        // Holds no bytes at all; only the declared length changes between the two rounds.
        MemoryBody body("", declared);
        HttpRequest request;
        request.method = "PUT";
        request.target = "/_quoravin/health";
        request.body = &body;
        auto reply = router.respond(request);
        if (declared == gateway_body_limit) {
            EXPECT_EQ(reply.status, 200);
        } else {
            EXPECT_EQ(reply.status, 413);
            EXPECT_EQ(reply.body.view(),
                      R"({"__type":"EntityTooLarge","message":"Request body exceeds limit"})");
        }
    }
}

}  // namespace
}  // namespace quoravin
