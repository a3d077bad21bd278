/*
 * Follows one PutMetricData call from classification through audit, permissions and response,
 * watching the counter wire::decodings() to show that the body is decoded a single time. The
 * request carries the judged operation along, and each later reader takes the decoding from it.
 */
#include "routes/cloudwatch/cloudwatch_endpoint.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "routes/cloudwatch/descriptor.hpp"
#include "routes/cloudwatch/wire/decode.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "test_support/json_calls.hpp"

namespace quoravin::routes::cloudwatch {
namespace {

using nlohmann::json;

TEST(CloudWatchEndpoint, TheJudgedOperationCarriesTheOneDecoding) {
    // A null endpoint is enough here, since the descriptor functions tried below capture nothing
    // and never reach it.
    const auto described = descriptor(nullptr);
    auto request = test_support::target_call(
        "GraniteServiceVersion20100801.PutMetricData",
        R"({"Namespace":"App","MetricData":[{"MetricName":"M","Value":1}]})");
    // The count keeps running across calls, so the checks compare differences and not absolute
    // values.
    const auto judging = wire::decodings();
    const auto operation = described.classify(request);
    EXPECT_EQ(wire::decodings(), judging + 1);
    EXPECT_EQ(operation->name, "PutMetricData");
    EXPECT_FALSE(operation->read_only);
    // classify takes the request as const and only returns its judgment; it must be attached here
    // for decoding_of to find it.
    request.operation = operation;
    const auto* judged = dynamic_cast<const wire::Judged*>(operation.get());
    ASSERT_NE(judged, nullptr);
    // Comparing addresses proves it is the same object, where an equal copy would hide a second
    // decoding.
    EXPECT_EQ(wire::decoding_of(request).get(), &judged->decoding);
    const auto audited = described.classification.operation(request);
    ASSERT_TRUE(audited);
    EXPECT_EQ(*audited, (models::audit::Operation{"PutMetricData", false, false}));
    EXPECT_EQ(described.classification.action(request), "PutMetricData");
    const auto targets = described.actions(request, "123456789012");
    ASSERT_TRUE(targets);
    EXPECT_EQ(*targets, (std::vector<models::endpoint::PermissionTarget>{
                            {"cloudwatch:PutMetricData", "*"}}));
    // The endpoint reads the same decoding: the judgment was the call's only one.
    auto service = std::make_shared<services::cloudwatch::CloudWatch>(
        "123456789012", std::make_shared<services::clock::SystemClock>(),
        services::cloudwatch::metrics::MetricStore::memory("123456789012"));
    const CloudWatchEndpoint endpoint(service);
    const auto before = wire::decodings();
    EXPECT_EQ(endpoint.permission_targets(request)->size(), 1u);
    EXPECT_EQ(endpoint.authorization(request, "cloudwatch:PutMetricData", "*").context.size(), 1u);
    EXPECT_EQ(endpoint.respond(request).status, 200);
    EXPECT_EQ(wire::decodings(), before);
    EXPECT_EQ(wire::decodings(), judging + 1);
    // A call that does not decode names no operation, and its activity is "Unknown".
    AwsRequest broken = request;
    // The copy still holds the earlier judgment, which would answer for the new body unless it is
    // cleared.
    broken.operation = nullptr;
    broken.body = "[]";
    EXPECT_FALSE(described.classification.operation(broken));
    EXPECT_EQ(described.classification.action(broken), "Unknown");
    // classify returns an object even when decoding fails, so the name can be read without a null
    // check.
    EXPECT_EQ(described.classify(broken)->name, "");
}

}  // namespace
}  // namespace quoravin::routes::cloudwatch
