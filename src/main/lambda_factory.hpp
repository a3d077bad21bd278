// What the Lambda factory (below) labels its containers with. Functions live in
// memory only, so the factory removes the code tree below "lambda" in the data directory first:
// nothing in it belongs to a function any more, and it would otherwise grow with every restart.
// A pure function.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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

// The 16 hexadecimal digits of the SHA-256 of the absolute data directory: the owner label of
// the function containers this installation starts.
std::string container_owner(const std::filesystem::path& data_dir);


}  // namespace quoravin
