#include "main/catalogs.hpp"
#include "main/environment.hpp"
#include "main/factories.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"

namespace quoravin {

BuiltService cloudwatch(Build& build) {
    const auto& catalogs = build.catalogs;
    // Samples are kept this many days.
    const auto retention_days =
        metric_retention_days(read_environment("QUORAVIN_METRIC_RETENTION_DAYS"));
    const auto& foundation = *build.foundation;
    try {
        build.shared.keep(std::make_shared<services::cloudwatch::CloudWatch>(
            catalogs.account(), foundation.clock,
            services::cloudwatch::metrics::MetricStore::open(
                foundation.config.data_dir / "monitoring" / "metrics.sqlite", catalogs.account(),
                catalogs.protector(), retention_days)));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
    return {};
}

}  // namespace quoravin
