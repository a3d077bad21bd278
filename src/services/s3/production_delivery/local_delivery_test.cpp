/*
 * Tests that the notification check and the delivery refuse a foreign or mismatched destination
 * from its ARN and kind alone.
 */
#include "services/s3/production_delivery/local_delivery.hpp"

#include <gtest/gtest.h>

#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::production_delivery {
namespace {

using testing::outcome;

TEST(LocalDelivery, RefusesDestinationsOutsideTheAccountAndRegionBeforeAskingAnyService) {
    // No service behind it: a refusal that asked one would crash.
    const LocalDelivery delivery({"000000000000", nullptr, nullptr, nullptr, nullptr, nullptr, {}, {}});
    const models::region::Region region("us-east-1");
    const std::string denied = "AccessDenied 403 S3 delivery destination permission denied";
    struct Case {
        const char* kind;
        const char* arn;
    };
    // Each row up to "lambda" breaks one part of the expected prefix: region, account, letter case
    // of the service, service against kind, and region again. The "email" row has a matching
    // prefix, so it gets past that comparison and is refused by the final branch for unknown
    // kinds.
    const Case cases[] = {
        {"sqs", "arn:aws:sqs:eu-west-1:000000000000:q"},
        {"sqs", "arn:aws:sqs:us-east-1:111111111111:q"},
        {"sqs", "arn:aws:SQS:us-east-1:000000000000:q"},
        {"sns", "arn:aws:sqs:us-east-1:000000000000:q"},
        {"lambda", "arn:aws:lambda:us-east-2:000000000000:function:f"},
        {"email", "arn:aws:email:us-east-1:000000000000:x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { delivery.validate_notification(region, "b", c.kind, c.arn); }),
                  denied)
            << c.kind << " " << c.arn;
        // The null event is not serialized, since delivery validates the destination first.
        EXPECT_EQ(outcome([&] { delivery.notify(region, "b", c.kind, c.arn, nullptr); }), denied)
            << c.kind << " " << c.arn;
    }
}

}  // namespace
}  // namespace quoravin::services::s3::production_delivery
