#include "main/cloudwatch_factory.hpp"

#include "main/catalogs.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "main/target_policies.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "routes/cloudwatch/cloudwatch_endpoint.hpp"
#include "routes/cloudwatch/descriptor.hpp"
#include "routes/cloudwatch/local_monitoring.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "services/iam/directory.hpp"

namespace quoravin {

BuiltService cloudwatch(Build& build) {
    const auto& catalogs = build.catalogs;
    // Samples are kept this many days.
    const auto retention_days =
        metric_retention_days(read_environment("QUORAVIN_METRIC_RETENTION_DAYS"));
    const auto& foundation = *build.foundation;
    std::shared_ptr<services::cloudwatch::CloudWatch> service;
    try {
        service = std::make_shared<services::cloudwatch::CloudWatch>(
            catalogs.account(), foundation.clock,
            services::cloudwatch::metrics::MetricStore::open(
                foundation.config.data_dir / "monitoring" / "metrics.sqlite", catalogs.account(),
                catalogs.protector(), retention_days));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    service->with_ids(foundation.ids);
    // The catalog of alarms and dashboards loads once the server answers.
    auto [catalog, log] = catalogs.logged("monitoring");
    start_logged(foundation, *service, &services::cloudwatch::CloudWatch::with_catalog_loading,
                 std::move(catalog), std::move(log));
    build.shared.keep(service);
    // Route 53's health checks reach its alarms and write their measurements through this.
    build.shared.keep(std::make_shared<routes::cloudwatch::LocalMonitoring>(service));
    // Alarm actions publish with CloudWatch's authority: the caller's own right to publish to
    // each topic (or the topic's leave for CloudWatch) is decided when the alarm is put, and
    // under enforcement "all" again for its maker each time an action publishes.
    service->with_acting(acting_authority(build));
    auto endpoint = std::make_shared<routes::cloudwatch::CloudWatchEndpoint>(service);
    endpoint->with_caller_access(
        routes::ObjectAccess(build.shared.need<services::iam::directory::Iam>("IAM"),
                             foundation.config.iam.enforcement));
    return {std::string(routes::cloudwatch::name), std::move(endpoint)};
}

}  // namespace quoravin
