// The helpers every S3 Files operation shares: the required-text reader, the common errors and
// the client token of a creation.
// Plain functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3files/requests.hpp"

namespace quoravin::services::s3files {

// The member's text when it is given and of at least one byte; else throws
// "ValidationException" "Missing string parameter" (400).
std::string req(const Text& member);
// "ResourceNotFoundException" "S3 Files resource not found" (404).
AwsError missing();
// "NotImplemented" with `message` (501).
AwsError unsupported(std::string message);
// Throws "AccessDeniedException" "Region mismatch" (403) unless the two are equal.
void check_region(std::string_view a, std::string_view b);
// A creation's client token: the call's "clientToken" when it gives one, else a new UUID.
// Throws "ValidationException" "clientToken must be 1..64 characters" (400) unless it is 1 to 64
// bytes long.
std::string client_token(const Text& given, const ids::IdSource& ids);

}  // namespace quoravin::services::s3files
