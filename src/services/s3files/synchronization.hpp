// The synchronisation configuration of a file system: which bucket objects its file cache takes
// in (one to ten import rules) and when cached content is dropped (one expiration rule), under a
// version number that only grows. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "services/s3files/requests.hpp"

namespace quoravin::services::s3files {

// Checks the "importDataRules" and "expirationDataRules" of a PutSynchronizationConfiguration
// call, elements before counts. Throws AwsError: "ValidationException" (400) "importDataRules
// required", "expirationDataRules required", "prefix required", "Unsafe filesystem path",
// "Cache expiration days must be 1..365"; "NotImplemented" (501) "Only bounded file/directory
// access import rules are supported", "One to ten import rules and one expiration rule are
// required".
void validate_sync(const PutSynchronizationConfiguration& in);

// The configuration that replaces `stored` for a validated call: version one higher, the
// call's two rule arrays as given. Throws AwsError "ConflictException" "Synchronization
// version changed" (409) when the input names a "latestVersionNumber" other than the stored one.
nlohmann::json next_synchronization(const nlohmann::json& stored,
                                    const PutSynchronizationConfiguration& in);

}  // namespace quoravin::services::s3files
