#include "main/cloudwatch_factory.hpp"

#include "main/catalogs.hpp"
#include "main/environment.hpp"
#include "main/foundation.hpp"
#include "models/error.hpp"
#include "models/failure.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"

namespace quoravin {

std::shared_ptr<services::cloudwatch::CloudWatch> cloudwatch(const Foundation& foundation,
                                                             const Catalogs& catalogs) {
    // Samples are kept this many days.
    const auto retention_days =
        metric_retention_days(read_environment("QUORAVIN_METRIC_RETENTION_DAYS"));
    try {
        return std::make_shared<services::cloudwatch::CloudWatch>(
            catalogs.account(), foundation.clock,
            services::cloudwatch::metrics::MetricStore::open(
                foundation.config.data_dir / "monitoring" / "metrics.sqlite", catalogs.account(),
                catalogs.protector(), retention_days));
    } catch (const AwsError& error) {
        throw Failure(error.to_string());
    }
}

}  // namespace quoravin
