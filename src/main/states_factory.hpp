// The Step Functions factory: state machines and executions, in memory only. A pure function of
// the start.
#pragma once

#include "main/factory.hpp"

namespace quoravin {

// Step Functions over Lambda (its functions), SNS and SQS (its messaging tasks) and, under
// enforcement "all", IAM, which decides every Task call as the machine's role; keeps
// services::states::service::StepFunctions and, for EventBridge's targets, it as the
// invocation::ExecutionLaunch. Its timer queue runs from the start of the server; at the stop,
// parked executions are dropped and walks under way end with the process.
BuiltService states(Build& build);

}  // namespace quoravin
