// The factory of EventBridge, in the one shape of main/factory.hpp, registered in
// main/services.cpp.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Over the catalogs "events" and "event-deliveries"; takes Lambda, SNS, SQS and CloudWatch
// Logs, keeps services::events::service::EventBridge, and hands CloudWatch its events.
BuiltService events(Build& build);

}  // namespace quoravin
