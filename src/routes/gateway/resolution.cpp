// Service resolution: which endpoint a call belongs to, and the request it receives.
#include <algorithm>

#include "models/error.hpp"
#include "models/scope.hpp"
#include "routes/gateway/gateway.hpp"

namespace quoravin::routes::gateway {

namespace {

// In bytes, and inclusive: a body of exactly 1,048,576 bytes is still described in full, one byte
// more is not.
constexpr std::uint64_t audit_body_limit = 1'048'576;
const std::string default_region = "us-east-1";

// The view points into the call's own query, so it must not outlive the call. The first parameter
// with this exact spelling wins.
std::optional<std::string_view> query_credential(const RawCall& call) {
    for (const auto& [name, value] : call.query) {
        if (name == "X-Amz-Credential") return std::string_view(value);
    }
    return std::nullopt;
}

// Signature version 2 ("AWS AKID:signature") names no credential scope; S3, the last service that
// took it, answers it so.
AwsError version_2_refused() {
    return AwsError("InvalidRequest",
                    "The authorization mechanism you have provided is not supported. Please use "
                    "AWS4-HMAC-SHA256.",
                    400);
}

// Both parameters must be present, in either order; one of them alone does not mark the call as
// version 2.
bool version_2_presigned(const RawCall& call) {
    bool key = false;
    bool signature = false;
    for (const auto& [name, value] : call.query) {
        key = key || name == "AWSAccessKeyId";
        signature = signature || name == "Signature";
    }
    return key && signature;
}

AwsError missing_token() {
    return AwsError("MissingAuthenticationToken", "Request is missing Authentication Token", 403);
}

// Copies only what the call itself carries. Region, service and anonymous stay at their defaults,
// so each caller has to set them afterwards.
AwsRequest request_of(const RawCall& call, std::string request_id) {
    AwsRequest request;
    request.method = call.method;
    request.path = call.path;
    request.query = call.query;
    request.body = call.body;
    request.request_id = std::move(request_id);
    request.headers.insert(call.headers.begin(), call.headers.end());
    return request;
}

}  // namespace

// The first descriptor in registry order wins when several rules would claim the call. The rule
// runs only after the signing name is found in takes_signed. A name that nobody takes over comes
// back unchanged even if no service has it, so callers still have to look it up.
std::string GatewayRoute::signed_service(std::string service, const RawCall& call) const {
    // A service that shares its signing name with another takes the calls its rule claims.
    for (const auto& descriptor : services_.all()) {
        if (descriptor.takes_over &&
            std::find(descriptor.takes_signed.begin(), descriptor.takes_signed.end(), service) !=
                descriptor.takes_signed.end() &&
            descriptor.takes_over(call)) {
            return descriptor.name;
        }
    }
    return service;
}

// The first descriptor that claims the host or the path becomes the owner, and null means nobody
// did. The walk goes on after an owner is found because every host claim has to be counted: two of
// them throw, even when the owner was chosen by its path. With one path match followed by one host
// match the count is 1, and the earlier path match stays the owner.
const models::service::ServiceDescriptor* GatewayRoute::unsigned_owner(const RawCall& call,
                                                                       bool audited_only) const {
    const auto host = call.header("host");
    const models::service::ServiceDescriptor* owner = nullptr;
    int host_owners = 0;
    for (const auto& descriptor : services_.all()) {
        if (!descriptor.takes_unsigned || (audited_only && !descriptor.audited)) continue;
        const bool by_host = host && claims_host(call, descriptor);
        host_owners += int(by_host);
        // A path rule is asked only while there is no owner and the host did not match.
        if (!owner && (by_host || (descriptor.unsigned_path && descriptor.unsigned_path(call)))) {
            owner = &descriptor;
        }
    }
    if (host_owners > 1) {
        throw AwsError("AmbiguousHost", "Hostname belongs to multiple services", 400);
    }
    return owner;
}

// A signed call is placed by its credential scope, an unsigned one by its host or path. Throws
// AwsError when neither leads to a service with an endpoint.
GatewayRoute::Target GatewayRoute::target_of(const RawCall& call) const {
    auto authorization = call.header("authorization");
    auto credential = query_credential(call);
    Target target;
    if (is_signed(call)) {
        // Has to come before the scope is parsed: a version 2 header has no scope, so the caller
        // would get a parse error in place of the advice to change mechanism.
        if (auto outdated = outdated_signature(call)) throw *outdated;
        auto scope = models::scope::CredentialScope::parse(authorization, credential);
        auto service = signed_service(std::move(scope.service), call);
        const auto* descriptor = services_.find(service);
        // A global service ignores the region in the scope and is placed in us-east-1. For all
        // others, unknown services included, resolve runs before the check below, so a region that
        // is not served is reported ahead of UnknownService.
        target.region = descriptor && descriptor->global ? models::region::Region(default_region)
                                                         : regions_.resolve(scope.region);
        if (!descriptor || !descriptor->endpoint) {
            throw AwsError("UnknownService",
                           "Service '" + service + "' is not provided by quoravin", 400);
        }
        target.endpoint = descriptor->endpoint;
        target.service = ServiceName(std::move(service));
        return target;
    }

    const auto* owner = unsigned_owner(call, false);
    if (!owner || !owner->endpoint) throw missing_token();
    // outdated_signature looks only at the Authorization header, so presigned version 2 URLs are
    // caught here. Services without presigned_urls are not checked, and the two parameters pass
    // through as ordinary query.
    if (owner->presigned_urls && version_2_presigned(call)) throw version_2_refused();
    target.endpoint = owner->endpoint;
    target.region = models::region::Region(default_region);
    target.service = ServiceName(owner->name);
    target.anonymous = true;
    return target;
}

std::optional<AwsError> GatewayRoute::outdated_signature(const RawCall& call) {
    const auto authorization = call.header("authorization");
    // The space matters: "AWS AKID:signature" matches, while "AWS4-HMAC-SHA256 ..." does not. A
    // credential in the query turns the refusal off, since that gives a scope to read.
    if (authorization && authorization->starts_with("AWS ") && !query_credential(call)) {
        return version_2_refused();
    }
    return std::nullopt;
}

// Finds the service to name for a call that could not be built. Unlike target_of it accepts a
// descriptor without an endpoint, and it answers null where the host is ambiguous.
const models::service::ServiceDescriptor* GatewayRoute::refused_service(
    const RawCall& call) const {
    if (is_signed(call)) {
        auto named = models::scope::CredentialScope::named_service(call.header("authorization"),
                                                                   query_credential(call));
        if (named) {
            if (const auto* descriptor = services_.find(signed_service(std::move(*named), call))) {
                return descriptor;
            }
        }
    }
    // A call whose signature names no service goes where an unsigned one would.
    try {
        return unsigned_owner(call, false);
    } catch (const AwsError&) {
        return nullptr;  // claimed by several hosts
    }
}

// Prefers us-east-1, then the first served region. The fallback is static because a reference is
// returned and must stay valid after the call.
const models::region::Region& GatewayRoute::home_region() const {
    static const models::region::Region fallback(default_region);
    const auto& served = regions_.regions();
    for (const auto& region : served) {
        if (region.name() == default_region) return region;
    }
    return served.empty() ? fallback : served.front();
}

std::optional<AwsRequest> GatewayRoute::refused_request(const RawCall& call,
                                                        const std::string& request_id) const {
    try {
        // A call that can be placed is described just as it would be served; the steps below run
        // only when target_of refused it.
        return build_request(call, request_id).request;
    } catch (const AwsError&) {
    }
    const auto* descriptor = refused_service(call);
    if (!descriptor) return std::nullopt;
    auto request = request_of(call, request_id);
    request.service = ServiceName(descriptor->name);
    request.anonymous = !is_signed(call);
    // Set before the try, so that a throw from parse or resolve leaves this region in place.
    request.region = home_region();
    try {
        if (!request.anonymous) {
            request.region = regions_.resolve(
                models::scope::CredentialScope::parse(call.header("authorization"),
                                                      query_credential(call))
                    .region);
        }
    } catch (const AwsError&) {
        // Unreadable or not served: the region the call would be served in.
    }
    return request;
}

// Placement comes first, so whatever target_of throws reaches the caller and no request is built.
BuiltRequest GatewayRoute::build_request(const RawCall& call, std::string request_id) const {
    return built_for(target_of(call), call, std::move(request_id));
}

BuiltRequest GatewayRoute::built_for(Target target, const RawCall& call,
                                     std::string request_id) {
    BuiltRequest built;
    built.endpoint = std::move(target.endpoint);
    built.request = request_of(call, std::move(request_id));
    built.request.region = std::move(target.region);
    built.request.service = std::move(target.service);
    built.request.anonymous = target.anonymous;
    return built;
}

// Returns the region as the scope spells it, without asking whether it is served.
std::string GatewayRoute::audit_region(const RawCall& call) {
    const auto authorization = call.header("authorization");
    const auto credential = query_credential(call);
    // An unsigned call (every balancer request) has no scope to read: no exception to pay for.
    if (!authorization && !credential) return default_region;
    try {
        return models::scope::CredentialScope::parse(authorization, credential).region;
    } catch (const AwsError&) {
        return default_region;
    }
}

// A global service never passes. One with audit_prepared passes only once its request has been
// prepared; the others need no preparation.
bool GatewayRoute::describes_itself(const models::service::ServiceDescriptor& descriptor,
                                    const BuiltRequest& built, const RawCall& call) {
    return !descriptor.global && (built.prepared || !descriptor.audit_prepared) &&
           call.body.size() <= audit_body_limit;
}

// Describes a call even when it cannot be placed: either the full request or a reduced one without
// path, query, headers or body. A call that is signed but has an unreadable scope keeps "unknown"
// and us-east-1 and is not marked anonymous.
AwsRequest GatewayRoute::audit_request(const RawCall& call, std::string request_id,
                                       bool full) const {
    auto authorization = call.header("authorization");
    auto credential = query_credential(call);
    std::string service = "unknown";
    std::string region = default_region;
    bool anonymous = false;
    try {
        auto scope = models::scope::CredentialScope::parse(authorization, credential);
        // Moved only after parse has succeeded, so the defaults above survive a failure.
        service = std::move(scope.service);
        region = std::move(scope.region);
    } catch (const AwsError&) {
        if (!is_signed(call)) {
            anonymous = true;
            try {
                if (const auto* owner = unsigned_owner(call, true)) service = owner->name;
            } catch (const AwsError&) {
                // Claimed by several hosts: described as unknown.
            }
        }
    }
    service = signed_service(std::move(service), call);

    const auto* descriptor = services_.find(service);
    const auto* served = descriptor ? descriptor->endpoint.get() : nullptr;
    // A global service counts as enabled without a lookup, and the region then stays as the scope
    // named it.
    bool region_enabled = descriptor && descriptor->global;
    if (!region_enabled) {
        try {
            // Called only to see whether it throws; the resolved region is not used.
            regions_.resolve(region);
            region_enabled = true;
        } catch (const AwsError&) {
        }
    }
    if (full && served != nullptr && region_enabled && call.body.size() <= audit_body_limit) {
        auto request = request_of(call, std::move(request_id));
        request.region = models::region::Region(std::move(region));
        request.service = ServiceName(service);
        request.anonymous = anonymous;
        if (descriptor->audit_prepared) {
            try {
                // A failed preparation does not stop the description: the request is returned as
                // the endpoint left it.
                served->prepare_request(request);
            } catch (const AwsError&) {
            }
        }
        return request;
    }
    // The service is written as "unknown" even if it was found above. The region and the request
    // id are still intact here, because the branch that moves them always returns.
    AwsRequest reduced;
    reduced.region = models::region::Region(std::move(region));
    reduced.service = ServiceName("unknown");
    reduced.method = call.method;
    reduced.request_id = std::move(request_id);
    reduced.anonymous = anonymous;
    return reduced;
}

}  // namespace quoravin::routes::gateway
