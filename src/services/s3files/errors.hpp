// The helpers every S3 Files operation shares: the required-text reader and the common errors.
// Plain functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::s3files {

// The member's text when it is a JSON string of at least one byte; else throws
// "ValidationException" "Missing string parameter" (400).
std::string req(const nlohmann::json& input, std::string_view member);
// "ResourceNotFoundException" "S3 Files resource not found" (404).
AwsError missing();
// "NotImplemented" with `message` (501).
AwsError unsupported(std::string message);
// Throws "AccessDeniedException" "Region mismatch" (403) unless the two are equal.
void check_region(std::string_view a, std::string_view b);

}  // namespace quoravin::services::s3files
