#include "main/s3_delivery_factory.hpp"

#include "routes/sqs/local_queues.hpp"
#include "services/iam/directory.hpp"
#include "services/invocation/internal_events.hpp"
#include "services/lambda/lambda.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/production_delivery/local_delivery.hpp"
#include "services/s3/s3.hpp"
#include "services/s3control/outposts/replication.hpp"
#include "services/s3control/s3control.hpp"
#include "services/sns/sns.hpp"

namespace quoravin {

BuiltService s3_delivery(Build& build) {
    const auto& shared = build.shared;
    const auto iam = shared.need<services::iam::directory::Iam>("IAM");
    const auto s3 = shared.need<services::s3::S3>("S3");
    // Outposts buckets and access points in replication rules are checked with S3 Control,
    // held weakly; without it they are refused.
    std::shared_ptr<services::s3control::outposts::ControlReplication> control;
    if (const auto s3control = shared.find<services::s3control::S3Control>()) {
        control = std::make_shared<services::s3control::outposts::ControlReplication>(
            services::s3control::components_of(s3control));
        build.shared.keep(control);
    }
    services::s3::production_delivery::LocalDelivery::Services services{
        iam->account(),
        shared.need<routes::sqs::LocalQueues>("SQS"),
        shared.need<services::sns::Sns>("SNS"),
        shared.need<services::lambda::Lambda>("Lambda"),
        shared.need<services::invocation::InternalEvents>("EventBridge"),
        iam,
        s3,
        control};
    s3->deliveries().with_delivery(
        std::make_shared<services::s3::production_delivery::LocalDelivery>(std::move(services)));
    return {"s3-delivery", nullptr};
}

}  // namespace quoravin
