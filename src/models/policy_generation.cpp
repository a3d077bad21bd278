/*
 * Turns a JSON body into a GenerationRequest, throwing AwsError "InvalidInput" at the first member
 * that fails. A time passes two checks: generation_member finds the string, then generation_time
 * parses it, so a missing time and a malformed one get different messages.
 */
#include "models/policy_generation.hpp"

#include <nlohmann/json.hpp>

#include "models/error.hpp"

namespace quoravin::models::policy_generation {

namespace {

// The member `name` when it is a string.
const std::string& generation_member(const nlohmann::json& body, const char* name) {
    // Anything but an object ends in the same error as an absent member. The returned reference
    // points into `body`, so it is good only while `body` lives unchanged.
    if (body.is_object()) {
        const auto found = body.find(name);
        if (found != body.end() && found->is_string()) return found->get_ref<const std::string&>();
    }
    throw AwsError::client("InvalidInput", std::string(name) + " is required");
}

date_time::Instant generation_time(const nlohmann::json& body, const char* name) {
    const auto instant = date_time::parse_rfc3339(generation_member(body, name));
    if (!instant) {
        throw AwsError::client("InvalidInput", std::string(name) + " must be an RFC 3339 timestamp");
    }
    return *instant;
}

}  // namespace

GenerationRequest GenerationRequest::parse(const nlohmann::json& body) {
    GenerationRequest request;
    // Read first, so an unknown granularity is reported even when roleArn is missing too.
    const auto& granularity = generation_member(body, "resourceGranularity");
    if (granularity == "exact") {
        request.granularity = ResourceGranularity::Exact;
    } else if (granularity == "service-wildcard") {
        request.granularity = ResourceGranularity::ServiceWildcard;
    } else {
        throw AwsError::client("InvalidInput", "Unknown resourceGranularity " + granularity +
                                                   "; use exact or service-wildcard");
    }
    request.role_arn = generation_member(body, "roleArn");
    request.start = generation_time(body, "startTime");
    request.end = generation_time(body, "endTime");
    return request;
}

}  // namespace quoravin::models::policy_generation
