#include "main/cloudwatch_factory.hpp"

#include "main/catalogs.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "routes/cloudwatch/cloudwatch_endpoint.hpp"
#include "routes/cloudwatch/descriptor.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"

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
    return {std::string(routes::cloudwatch::name),
            std::make_shared<routes::cloudwatch::CloudWatchEndpoint>(service)};
}

}  // namespace quoravin
