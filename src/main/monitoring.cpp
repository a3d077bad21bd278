/*
 * Connects CloudWatch to SNS and to the Logs metric filters, then hands a worker the three steps
 * it runs on CloudWatch.
 */
#include "main/monitoring.hpp"

#include "main/foundation.hpp"
#include "main/schedulers.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/metrics/store.hpp"
#include "services/logs/logs.hpp"
#include "services/sns/sns.hpp"

namespace quoravin {

namespace {

using services::cloudwatch::CloudWatch;

}  // namespace

void start_monitoring(Build& build, const std::shared_ptr<services::logs::CloudWatchLogs>& logs) {
    const auto cloudwatch = build.shared.find<CloudWatch>();
    if (!cloudwatch) return;
    // Without SNS the worker still starts; CloudWatch is just given no topics.
    if (auto sns = build.shared.find<services::sns::Sns>()) {
        cloudwatch->with_topics(std::move(sns));
    }
    start_monitoring_worker<CloudWatch>(
        *build.foundation, cloudwatch,
        {[logs = std::weak_ptr(logs)](CloudWatch& alive) {
             // The weak pointer keeps the worker from prolonging the Logs service's life; once
             // that is gone, this step does nothing.
             if (auto drained = logs.lock()) drained->drain_metrics(alive.store());
         },
         [](CloudWatch& alive) { alive.tick(); }, [](CloudWatch& alive) { alive.drain(); }});
}

}  // namespace quoravin
