/*
 * Tests the endpoint interface's default behaviour, the wrapper that turns exceptions into
 * replies, and the health reply. A minimal endpoint that echoes the request body stands in for a
 * real service. The three tests share no state.
 */
#include "models/endpoint.hpp"

#include <gtest/gtest.h>

#include "routes/gateway/health.hpp"

namespace quoravin::models::endpoint {
namespace {

// A service that implements `respond` alone.
class Plain final : public Endpoint {
  public:
    AwsResponse respond(AwsRequest request) const override {
        return AwsResponse(200, "text/plain", request.body);
    }
};

TEST(Endpoint, DefaultsLeaveEveryDecisionToTheGateway) {
    Plain plain;
    // Calls go through the base type, so they reach the inherited defaults by the interface a
    // caller would use.
    const Endpoint& endpoint = plain;
    AwsRequest request;
    request.method = "PUT";
    request.path = "/x";
    request.body = "payload";
    EXPECT_FALSE(endpoint.handles_host("bucket.s3.localhost"));
    EXPECT_FALSE(endpoint.handles_host(""));
    EXPECT_EQ(endpoint.permission_targets(request), std::nullopt);
    EXPECT_FALSE(endpoint.streams(request));
    // prepare_request may change its argument, so it gets a copy and the original stays for
    // comparison.
    AwsRequest prepared = request;
    endpoint.prepare_request(prepared);
    EXPECT_EQ(prepared.path, request.path);
    EXPECT_EQ(prepared.body, request.body);
    endpoint.request_finished(request, AwsResponse());
    EXPECT_EQ(endpoint.respond(request).body.view(), "payload");
}

// Three outcomes are covered: a normal reply passes through, an AwsError keeps its code and
// status, and another exception becomes a 500.
TEST(GuardedAnswer, EncodesEveryFailureInTheEndpointsShape) {
    auto encode = [](const AwsError& error) {
        return AwsResponse(error.status, "text/plain", error.code + ": " + error.message);
    };
    auto ok = guarded_answer(
        "Reading the queue", [] { return AwsResponse(200, "x", "fine"); }, encode);
    EXPECT_EQ(ok.body.view(), "fine");
    auto refused = guarded_answer(
        "Reading the queue",
        []() -> AwsResponse { throw AwsError("QueueDoesNotExist", "No such queue", 400); }, encode);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body.view(), "QueueDoesNotExist: No such queue");
    auto broken = guarded_answer(
        "Reading the queue", []() -> AwsResponse { throw std::runtime_error("disk on fire"); },
        encode);
    // The reply is built from the label "Reading the queue"; the exception's own text, "disk on
    // fire", does not reach the client.
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body.view(), "InternalFailure: Reading the queue failed");
}

// Size and text are both pinned, so even added whitespace fails.
TEST(Health, AnswersTheFifteenByteStatusDocument) {
    auto reply = routes::gateway::health();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_TRUE(reply.headers.empty());
    EXPECT_EQ(reply.body.view(), R"({"status":"ok"})");
    EXPECT_EQ(reply.body.size(), 15u);
    EXPECT_FALSE(reply.severed);
}

}  // namespace
}  // namespace quoravin::models::endpoint
