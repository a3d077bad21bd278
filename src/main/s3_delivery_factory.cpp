#include "main/s3_delivery_factory.hpp"

#include "services/iam/directory.hpp"
#include "services/invocation/internal_events.hpp"
#include "services/lambda/lambda.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/production_delivery/local_delivery.hpp"
#include "services/s3/s3.hpp"
#include "services/sns/sns.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin {

BuiltService s3_delivery(Build& build) {
    const auto& shared = build.shared;
    const auto iam = shared.need<services::iam::directory::Iam>("IAM");
    const auto s3 = shared.need<services::s3::S3>("S3");
    // S3 Control is not part of this installation yet: Outposts buckets and access points in
    // replication rules are refused.
    services::s3::production_delivery::LocalDelivery::Services services{
        iam->account(),
        shared.need<services::sqs::Sqs>("SQS"),
        shared.need<services::sns::Sns>("SNS"),
        shared.need<services::lambda::Lambda>("Lambda"),
        shared.need<services::invocation::InternalEvents>("EventBridge"),
        iam,
        s3,
        {}};
    s3->deliveries().with_delivery(
        std::make_shared<services::s3::production_delivery::LocalDelivery>(std::move(services)));
    return {"s3-delivery", nullptr};
}

}  // namespace quoravin
