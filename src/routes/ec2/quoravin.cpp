#include "routes/ec2/quoravin.hpp"

#include <nlohmann/json.hpp>

#include "models/ec2/arns.hpp"
#include "models/scope.hpp"
#include "routes/gateway/call_facts.hpp"
#include "routes/gateway/decisions.hpp"
#include "routes/protocol/reply.hpp"
#include "services/observability/capture.hpp"
#include "services/observability/observability.hpp"

namespace quoravin::routes::ec2::quoravin {

namespace {

using models::config::IamEnforcement;

// Printable ASCII and tabs only; any other byte makes the header count as absent.
bool printable(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

// The one permission an own route asks of its caller.
class InstanceTarget final : public models::endpoint::Endpoint {
  public:
    explicit InstanceTarget(models::endpoint::PermissionTarget target)
        : target_(std::move(target)) {}
    models::endpoint::PermissionTargets permission_targets(const AwsRequest&) const override {
        return std::vector<models::endpoint::PermissionTarget>{target_};
    }
    AwsResponse respond(AwsRequest) const override {
        throw AwsError::internal("an authorization target serves no request");
    }

  private:
    models::endpoint::PermissionTarget target_;
};

}  // namespace

QueryMap query_map(const RawCall& call) {
    QueryMap query;
    for (const auto& [name, value] : call.query) query.emplace(name, value);
    return query;
}

Region scoped_region(const RegionCatalog& regions, const QueryMap& query,
                     const std::map<std::string, std::string, std::less<>>& headers) {
    std::optional<std::string_view> authorization;
    if (auto it = headers.find("authorization"); it != headers.end() && printable(it->second)) {
        authorization = it->second;
    }
    std::optional<std::string_view> credential;
    if (auto it = query.find("X-Amz-Credential"); it != query.end()) credential = it->second;
    const auto scope = models::scope::CredentialScope::parse(authorization, credential);
    if (scope.service != "ec2") {
        throw AwsError("SignatureDoesNotMatch",
                       "Credential should be scoped to correct service: 'ec2'.", 403);
    }
    return regions.resolve(scope.region);
}

AwsResponse error_response(const AwsError& error) {
    const std::uint16_t status = error.status >= 100 && error.status <= 999 ? error.status : 500;
    return AwsResponse(status, "application/json",
                       routes::protocol::reply::json_text(routes::protocol::reply::error_document(
                           error, routes::protocol::reply::ErrorDetail::dropped)))
        .with_header("x-amzn-errortype", error.code);
}

AwsResponse audit_summary(std::uint16_t status) {
    return AwsResponse(status, "application/json", Body());
}

AwsResponse audited(
    const std::shared_ptr<const services::observability::Observability>& observability,
    const std::optional<Region>& region, const std::string& action, const std::string& instance_id,
    std::uint16_t success_status,
    const std::function<AwsResponse(services::observability::Capture*)>& answer) {
    std::optional<services::observability::Capture> capture;
    if (region && observability) {
        if (auto opened =
                gateway::instance_capture(observability, region->name(), action, instance_id)) {
            capture.emplace(std::move(*opened));
        }
    }
    try {
        // As the gateway does before a call runs: one that may change state is refused unless
        // the room of its record is reserved.
        if (capture) capture->require_intent();
        auto response = answer(capture ? &*capture : nullptr);
        if (capture) capture->finish(audit_summary(success_status));
        return response;
    } catch (const AwsError& error) {
        auto response = error_response(error);
        if (capture) capture->finish(response);
        return response;
    }
}

void check_caller(const Access& access, const RawCall& call, const Region& region,
                  std::string_view action, const std::string& instance_id,
                  services::observability::Capture* capture) {
    const auto unsigned_call = AwsError("MissingAuthenticationToken",
                                        "Request is missing a SigV4 Authorization header", 403);
    if (!access.authority) throw unsigned_call;
    const auto& authority = *access.authority;
    const auto identity = authority.authenticate(call, "ec2", IamEnforcement::All);
    if (!identity) throw unsigned_call;
    if (capture) gateway::attribute(authority, *capture, *identity);

    bool enforce = access.mode == IamEnforcement::All;
    if (!enforce) {
        try {
            enforce = authority.requires_session_authorization(identity->access_key_id);
        } catch (const AwsError&) {
            enforce = true;
        }
    }
    if (!enforce && access.mode != IamEnforcement::Record) return;

    AwsRequest request;
    request.region = region;
    request.service = ServiceName("ec2");
    request.method = call.method;
    request.path = call.path;
    request.query = call.query;
    request.headers.insert(call.headers.begin(), call.headers.end());
    const InstanceTarget target(
        {std::string(action),
         models::ec2::instance_arn(region.name(), authority.account(), instance_id)});
    gateway::decide(authority, request, *identity, target, enforce, capture);
}

}  // namespace quoravin::routes::ec2::quoravin
