#include "main/events_factory.hpp"

#include <stdexcept>

#include "main/catalogs.hpp"
#include "main/foundation.hpp"
#include "main/loads.hpp"
#include "main/target_policies.hpp"
#include "models/failure.hpp"
#include "routes/events/descriptor.hpp"
#include "routes/events/events_endpoint.hpp"
#include "routes/sqs/local_queues.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/events/service.hpp"
#include "services/iam/directory.hpp"
#include "services/invocation/execution_launch.hpp"
#include "services/lambda/lambda.hpp"
#include "services/logs/logs.hpp"
#include "services/observability/event_sink.hpp"
#include "services/observability/observability.hpp"
#include "services/partitions/partitions.hpp"
#include "services/sns/sns.hpp"

namespace quoravin {

BuiltService events(Build& build) {
    const auto& foundation = *build.foundation;
    const auto& catalogs = build.catalogs;
    services::events::service::EventBridge::Stores stores;
    try {
        stores.rules = catalogs.store("events");
        stores.rules_log = catalogs.change_log("events");
        stores.deliveries = catalogs.store("event-deliveries");
        stores.deliveries_log = catalogs.change_log("event-deliveries");
    } catch (const std::runtime_error& error) {
        throw Failure(error.what());
    }
    services::events::service::EventBridgeParts parts;
    parts.account = foundation.account.as_str();
    parts.ids = foundation.ids;
    parts.clock = foundation.clock;
    parts.background = foundation.background;
    parts.functions = build.shared.need<services::lambda::Lambda>("Lambda");
    // Step Functions, built before it, starts the executions of state machine targets; without
    // it they fail at delivery and are retried.
    parts.executions = build.shared.find<services::invocation::ExecutionLaunch>();
    if (!parts.executions) {
        parts.executions = std::make_shared<services::invocation::UnavailableLaunch>();
    }
    parts.pace = foundation.pace;
    auto service = std::make_shared<services::events::service::EventBridge>(std::move(parts));
    service->with_region_link(foundation.partitions)
        .with_messaging(build.shared.need<services::sns::Sns>("SNS"),
                        build.shared.need<routes::sqs::LocalQueues>("SQS"))
        .with_logs(build.shared.need<services::logs::CloudWatchLogs>("CloudWatch Logs"));
    // Its rules and queue load once the server answers; calls wait for them meanwhile.
    start_logged(foundation, *service, std::move(stores));
    // Journal records whose receipts name "eventbridge" go on the default bus of their region,
    // from before the delivery loop starts.
    if (foundation.observability) {
        foundation.observability->add_sink(
            "eventbridge", std::make_shared<services::observability::EventSink>(service));
    }
    service->start_delivery();
    build.shared.keep(service);
    // Services built later put their own events through it; CloudWatch, built before it, is
    // handed it for its alarm state-change events.
    build.shared.keep(std::shared_ptr<services::invocation::InternalEvents>(service));
    if (auto cloudwatch = build.shared.find<services::cloudwatch::CloudWatch>()) {
        cloudwatch->with_events(service);
    }
    // A target's sends are decided under enforcement "all" for the one who put it, each when it
    // is made: the caller's right (the target's own policy joining) when she puts it is not
    // enough once it is revoked.
    service->with_acting(acting_authority(build));
    auto endpoint = std::make_shared<routes::events::EventBridgeEndpoint>(service);
    endpoint->with_caller_access(
        routes::ObjectAccess(build.shared.need<services::iam::directory::Iam>("IAM"),
                             foundation.config.iam.enforcement));
    return {std::string(routes::events::name), std::move(endpoint)};
}

}  // namespace quoravin
