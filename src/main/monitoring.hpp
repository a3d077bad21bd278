// The monitoring step's wiring: CloudWatch's alarm actions published through SNS, and the worker
// that every 5 s drains the Logs metric filters into the metric store, evaluates the alarms and
// delivers their actions, in that order. Called once, by the factory built after CloudWatch,
// SNS and CloudWatch Logs; the worker lives as long as CloudWatch does.
#pragma once

#include <memory>

#include "main/factory.hpp"

namespace quoravin {

namespace services::logs {
class CloudWatchLogs;
}

// Nothing when CloudWatch is not built.
void start_monitoring(Build& build, const std::shared_ptr<services::logs::CloudWatchLogs>& logs);

}  // namespace quoravin
