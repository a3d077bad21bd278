#include "routes/admin/administration.hpp"

#include "models/iam/arns.hpp"
#include "models/json/reader.hpp"
#include "routes/gateway/replies.hpp"
#include "services/observability/journal/journal.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::routes::admin {

namespace {

using gateway::gateway_error;
using models::caller_authority::VerifiedIdentity;

// The caller whose signature for `signing_name` verifies; none for an unsigned call or a
// signature that fails.
std::optional<VerifiedIdentity> verified(const CallerAuthority& authority,
                                         const models::raw_call::RawCall& call,
                                         const std::string& signing_name) {
    try {
        return authority.authenticate(call, signing_name, models::config::IamEnforcement::All);
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

}  // namespace

gateway::AdmittedAnswer observability_administration(
    std::shared_ptr<const services::observability::Observability> hub,
    std::shared_ptr<const CallerAuthority> authority, std::string signing_name) {
    return [hub = std::move(hub), authority = std::move(authority),
            signing_name = std::move(signing_name)](const models::raw_call::RawCall& call,
                                                    const std::string& request_id) {
        if (!hub) {
            return gateway_error(AwsError("NotFound", "Observability is unavailable", 404),
                                 request_id);
        }
        const AwsError administrator("AccessDenied", "Verified administrator required", 403);
        if (!authority) return gateway_error(administrator, request_id);
        const auto caller = verified(*authority, call, signing_name);
        if (!caller) return gateway_error(administrator, request_id);
        if (caller->arn != models::iam::root_arn(hub->account())) {
            return gateway_error(AwsError("AccessDenied", "Root administrator required", 403),
                                 request_id);
        }
        if (call.path == observability_status_path && call.method == "GET") {
            return AwsResponse(200, "application/json", hub->status().dump());
        }
        if (call.method == "POST" && call.path.starts_with(observability_redrive_prefix)) {
            try {
                hub->journal()->redrive(call.path.substr(observability_redrive_prefix.size()));
            } catch (const AwsError& error) {
                return gateway_error(error, request_id);
            }
            return AwsResponse(200, "application/json", "{}");
        }
        return gateway_error(
            AwsError("InvalidAction", "Unsupported observability administration request", 400),
            request_id);
    };
}

gateway::AdmittedAnswer policy_generation(
    std::shared_ptr<const models::policy_generation::PolicyGenerator> generator,
    std::shared_ptr<const CallerAuthority> authority, std::string signing_name) {
    return [generator = std::move(generator), authority = std::move(authority),
            signing_name = std::move(signing_name)](const models::raw_call::RawCall& call,
                                                    const std::string& request_id) {
        if (!generator || !authority) {
            return gateway_error(AwsError("NotFound", "Policy generation is unavailable", 404),
                                 request_id);
        }
        const auto caller = verified(*authority, call, signing_name);
        if (!caller || caller->arn != models::iam::root_arn(authority->account()) ||
            call.method != "POST") {
            return gateway_error(AwsError("AccessDenied", "Root administrator required", 403),
                                 request_id);
        }
        try {
            nlohmann::json body;
            try {
                body = models::json::parse(call.body.view());
            } catch (const models::json::SyntaxError&) {
                throw AwsError::client("InvalidInput", "The body must be a JSON object");
            }
            const auto request = models::policy_generation::GenerationRequest::parse(body);
            return AwsResponse(200, "application/json", generator->generate(request).dump());
        } catch (const AwsError& error) {
            return gateway_error(error, request_id);
        }
    };
}

}  // namespace quoravin::routes::admin
