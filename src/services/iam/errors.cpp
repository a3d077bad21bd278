/*
 * Builds, without throwing, the AwsError values for a missing (404) and an already existing (409)
 * entity. Both views are copied into the message, so they need not outlive the call.
 */
#include "services/iam/errors.hpp"

#include <string>

namespace quoravin::services::iam::directory {

AwsError no_such(std::string_view kind, std::string_view name) {
    return AwsError(
        "NoSuchEntity",
        "The " + std::string(kind) + " with name " + std::string(name) + " cannot be found.", 404);
}

AwsError entity_exists(std::string_view kind, std::string_view name) {
    return AwsError("EntityAlreadyExists",
                    std::string(kind) + " with name " + std::string(name) + " already exists.",
                    409);
}

}  // namespace quoravin::services::iam::directory
