/*
 * Checks how two admin route handlers refuse a call: with 404 when the object behind them is null,
 * and with 403 when no authority can verify the caller. Each test builds a handler from its
 * factory, calls it with a request and a request id, and compares status and parsed body as one
 * JSON value.
 */
#include "routes/admin/administration.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::routes::admin {
namespace {

// The request carries an authorization header, so the 403 below goes to a caller who does present
// credentials but whom nobody has verified.
models::raw_call::RawCall call(std::string method, std::string path) {
    models::raw_call::RawCall out;
    out.method = std::move(method);
    out.path = std::move(path);
    out.add_header("authorization",
                   "AWS4-HMAC-SHA256 Credential=AKIA/20260101/us-east-1/iam/aws4_request, "
                   "SignedHeaders=host, Signature=abc");
    out.body = "{}";
    return out;
}

// Joining status and body lets one EXPECT_EQ compare both and print both on a mismatch. The body
// is parsed, so key order and spacing don't matter; a body that is not JSON throws and fails the
// test.
nlohmann::json refusal(const AwsResponse& reply) {
    return nlohmann::json{{"status", reply.status},
                          {"body", nlohmann::json::parse(reply.body.view())}};
}

nlohmann::json expected(int status, const char* code, const char* message) {
    return nlohmann::json{{"status", status},
                          {"body", {{"__type", code}, {"message", message}}}};
}

TEST(Administration, ObservabilityNeedsTheHubAndAVerifiedAdministrator) {
    // The authority is null here too, yet the reply is the 404: a missing hub is answered before
    // the administrator is asked for.
    const auto missing = observability_administration(nullptr, nullptr, "iam");
    EXPECT_EQ(refusal(missing(call("GET", std::string(observability_status_path)), "r-1")),
              expected(404, "NotFound", "Observability is unavailable"));

    auto ids = std::make_shared<services::ids::SequentialIds>();
    auto hub = services::observability::Observability::create(
        {}, "000000000000", models::region::RegionCatalog({models::region::Region("us-east-1")}),
        std::make_shared<services::clock::ManualClock>(
            services::clock::WallTime(std::chrono::seconds(1'800'000'000))),
        ids, services::observability::journal::Journal::memory("000000000000", 1'000'000));
    // Without an authority nobody is verified; the bare redrive prefix counts too.
    const auto answer = observability_administration(hub, nullptr, "iam");
    // std::pair deduces both literals as const char*, so rows of different lengths still form one
    // initializer list.
    for (const auto& [method, path] :
         {std::pair{"GET", "/_quoravin/observability/status"},
          std::pair{"POST", "/_quoravin/observability/redrive/"},
          std::pair{"POST", "/_quoravin/observability/redrive/event-1"}}) {
        const auto reply = answer(call(method, path), "r-2");
        EXPECT_EQ(refusal(reply),
                  expected(403, "AccessDenied", "Verified administrator required"))
            << path;
        // The id given as the second argument comes back in the header, on a refusal as well.
        EXPECT_EQ(reply.header("x-amzn-requestid"), "r-2");
    }
}

// Without a generator the route answers before it looks at credentials.
TEST(Administration, PolicyGenerationIsUnavailableWithoutAGenerator) {
    const auto answer = policy_generation(nullptr, nullptr, "iam");
    // Both methods must get the same 404, so a missing generator is reported whatever the method.
    for (const char* method : {"POST", "GET"}) {
        EXPECT_EQ(refusal(answer(call(method, std::string(policy_generation_path)), "r-3")),
                  expected(404, "NotFound", "Policy generation is unavailable"))
            << method;
    }
}

}  // namespace
}  // namespace quoravin::routes::admin
