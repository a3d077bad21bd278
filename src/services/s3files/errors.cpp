/*
 * Holds the refusals that S3 Files operations share, each with its code and HTTP status, and picks
 * a creation's client token, keeping no state between calls.
 */
#include "services/s3files/errors.hpp"

#include "services/s3files/input.hpp"

namespace quoravin::services::s3files {

std::string req(const Text& member) {
    if (!member || member->empty()) throw missing_text({});
    return *member;
}

AwsError missing() {
    return AwsError("ResourceNotFoundException", "S3 Files resource not found", 404);
}

AwsError unsupported(std::string message) {
    return AwsError("NotImplemented", std::move(message), 501);
}

void check_region(std::string_view a, std::string_view b) {
    if (a != b) throw AwsError("AccessDeniedException", "Region mismatch", 403);
}

std::string client_token(const Text& given, const ids::IdSource& ids) {
    std::string token = given ? *given : ids.uuid();
    // An empty token that was given is refused here; only an absent one is replaced by a UUID.
    if (token.empty() || token.size() > 64) {
        throw AwsError("ValidationException", "clientToken must be 1..64 characters", 400);
    }
    return token;
}

}  // namespace quoravin::services::s3files
