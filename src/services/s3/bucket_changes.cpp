/*
 * Logs a failed step with its cause, which the error thrown to the caller leaves out.
 */
#include "services/s3/bucket_changes.hpp"

#include <spdlog/spdlog.h>

namespace quoravin::services::s3 {

void step_failed(const char* step, const std::exception& error) {
    spdlog::error("{}: {}", step, error.what());
    throw models::error::AwsError::internal(std::string(step) + " failed");
}

}  // namespace quoravin::services::s3
