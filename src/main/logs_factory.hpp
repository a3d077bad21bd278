// The factory of CloudWatch Logs, in the one shape of main/factory.hpp, registered in
// main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalog "logs", bounded by QUORAVIN_LOGS_MAX_BYTES; keeps
// services::logs::CloudWatchLogs, and starts the monitoring step (with CloudWatch and SNS).
BuiltService logs(Build& build);

}  // namespace quoravin
