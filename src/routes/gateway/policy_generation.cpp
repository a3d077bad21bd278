// The operator route of IAM policy generation: the account root POSTs a generation request as
// JSON and gets the generated policy and its report back.
#include "models/json/reader.hpp"
#include "routes/gateway/gateway.hpp"
#include "routes/gateway/replies.hpp"

namespace quoravin::routes::gateway {

// Returns the route itself so that set-up calls can be chained. A null generator leaves the
// operation switched off: `generate_policy` then answers 404.
GatewayRoute& GatewayRoute::with_policy_generation(
    std::shared_ptr<const models::policy_generation::PolicyGenerator> generator) {
    policy_generation_ = std::move(generator);
    return *this;
}

// The caller is checked before the body is parsed, so a caller who is not root learns nothing
// about whether the JSON was valid.
AwsResponse GatewayRoute::generate_policy(const RawCall& call, const std::string& request_id) const {
    if (!policy_generation_ || !iam_) {
        return gateway_error(AwsError("NotFound", "Policy generation is unavailable", 404),
                             request_id);
    }
    // For account 123456789012 this is "arn:aws:iam::123456789012:root". The comparison below is
    // exact, so an IAM user of the same account does not pass.
    const auto root = "arn:aws:iam::" + iam_->account() + ":root";
    std::optional<models::caller_authority::VerifiedIdentity> caller;
    try {
        // The mode is fixed to All here instead of following the gateway's own `enforcement_`
        // setting.
        caller = iam_->authenticate(call, "iam", models::config::IamEnforcement::All);
    } catch (const AwsError&) {
        caller.reset();  // a failed signature is no root
    }
    // A wrong method gets the same 403 as a wrong caller, even when root sends it.
    if (!caller || caller->arn != root || call.method != "POST") {
        return gateway_error(AwsError("AccessDenied", "Root administrator required", 403),
                             request_id);
    }
    try {
        nlohmann::json body;
        try {
            // A syntax error is turned into an `AwsError` so that the outer handler encodes it
            // like a rejected generation request.
            body = models::json::parse(call.body.view());
        } catch (const models::json::SyntaxError&) {
            throw AwsError::client("InvalidInput", "The body must be a JSON object");
        }
        const auto request = models::policy_generation::GenerationRequest::parse(body);
        return AwsResponse(200, "application/json", policy_generation_->generate(request).dump());
    } catch (const AwsError& error) {
        return gateway_error(error, request_id);
    }
}

}  // namespace quoravin::routes::gateway
