// The Lambda factory, in the one shape of main/factory.hpp. Functions live in memory only, so the
// factory removes the code tree below "lambda" in the data directory first: nothing in it belongs
// to a function any more, and it would otherwise grow with every restart. Its containers carry
// the installation's owner label (container_owner.hpp).
#pragma once

#include <memory>

#include "main/factory.hpp"

namespace quoravin {

// Functions in a warm pool, with workload credentials when workloads are on, and the event
// source mappings that feed them from SQS queues and DynamoDB streams; takes IAM, S3, SQS and
// DynamoDB's stream source, keeps services::lambda::Lambda and
// services::lambda::mappings::EventSourceMappings.
BuiltService lambda(Build& build);

struct Foundation;

namespace services::lambda {
class Lambda;
}

}  // namespace quoravin
