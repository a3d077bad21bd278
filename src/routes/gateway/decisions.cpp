#include "routes/gateway/decisions.hpp"

#include <nlohmann/json.hpp>

#include "models/internal_headers.hpp"
#include "models/query.hpp"
#include "routes/s3/decode.hpp"
#include "services/observability/capture.hpp"
#include "services/s3/delete_items.hpp"
#include "services/s3/operation.hpp"

namespace quoravin::routes::gateway {

using models::config::IamEnforcement;

namespace {

bool deletes_objects(const AwsRequest& request) {
    if (request.service != "s3") return false;
    try {
        return services::s3::operation::of(request).name == "DeleteObjects";
    } catch (const AwsError&) {
        return false;  // no operation: the decision refuses it
    }
}

}  // namespace

void authorize_delete_items(const CallerAuthority& authority, AwsRequest& request,
                            const VerifiedIdentity& identity,
                            const models::endpoint::Endpoint& endpoint) {
    services::s3::delete_items::require_integrity(request);
    const auto document = s3::decode::xml(s3::decode::body(request));
    const auto items = services::s3::delete_items::items(*document);
    std::string_view bucket = request.path;
    while (bucket.starts_with('/')) bucket.remove_prefix(1);
    while (bucket.ends_with('/')) bucket.remove_suffix(1);
    // One copy without the body serves every object: only its method, path and query change.
    AwsRequest single = request;
    single.body = {};
    single.parameters = nullptr;
    single.operation = nullptr;
    single.method = "DELETE";
    auto denied = nlohmann::json::array();
    for (const auto& item : items) {
        single.path = "/" + std::string(bucket) + "/" + models::query::percent_encode(item.key);
        single.query.clear();
        if (item.version_id) single.query.emplace_back("versionId", *item.version_id);
        try {
            authority.authorize_endpoint_request(single, identity, endpoint);
        } catch (const AwsError& error) {
            if (error.status != 403) throw;
            denied.push_back(item.version_id ? nlohmann::json::array({item.key, *item.version_id})
                                             : nlohmann::json::array({item.key, nullptr}));
        }
    }
    try {
        request.headers[std::string(models::request::s3_denied_deletes_header)] = denied.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError("InternalFailure", "Cannot encode deletion authorization", 500);
    }
}

void authorize(const CallerAuthority& authority, IamEnforcement mode, AwsRequest& request,
               const std::optional<VerifiedIdentity>& identity,
               bool always, const models::endpoint::Endpoint& endpoint,
               services::observability::Capture* capture) {
    const auto& service = request.service.as_str();
    bool full_check = always || mode == IamEnforcement::All ||
                      (mode == IamEnforcement::IamOnly && service == "iam");
    // A caller whose stored role session carries its own scope (session policies or an access
    // grant) is always checked, and so is one whose session cannot be read.
    if (!full_check && identity) {
        try {
            full_check = authority.requires_session_authorization(identity->access_key_id);
        } catch (const AwsError&) {
            full_check = true;
        }
    }
    if (full_check) {
        if (!identity) throw AwsError("AccessDenied", "A verified identity is required", 403);
        if (deletes_objects(request)) {
            authorize_delete_items(authority, request, *identity, endpoint);
            return;
        }
        decide(authority, request, *identity, endpoint, true, capture);
        return;
    }
    if (mode == IamEnforcement::Record && identity) {
        decide(authority, request, *identity, endpoint, false, capture);
    }
}

void decide(const CallerAuthority& authority, const AwsRequest& request,
            const VerifiedIdentity& identity,
            const models::endpoint::Endpoint& endpoint, bool enforce,
            services::observability::Capture* capture) {
    models::authorization::AuthorizationOutcome outcome;
    try {
        outcome = authority.evaluate_endpoint_request(request, identity, endpoint);
    } catch (const AwsError& error) {
        if (capture) capture->unevaluated(error.code, enforce);
        if (enforce) throw;
        return;
    }
    const bool denied = outcome.decision() != models::authorization::Verdict::Allowed;
    if (capture) capture->authorization(std::move(outcome), enforce);
    if (enforce && denied) throw models::authorization::not_authorized();
}

void attribute(const CallerAuthority& authority, services::observability::Capture& capture,
               const VerifiedIdentity& identity) {
    capture.verified(identity);
    if (identity.arn.find(":assumed-role/") == std::string::npos) return;
    if (auto attribution = authority.session_attribution(identity.access_key_id)) {
        capture.session(attribution->identity, attribution->workload);
    }
}

}  // namespace quoravin::routes::gateway
