// Service resolution: which endpoint a call belongs to, and the request it receives.
#include <array>

#include "models/error.hpp"
#include "routes/gateway/gateway.hpp"
#include "models/scope.hpp"

namespace quoravin::routes::gateway {

namespace {

constexpr std::uint64_t audit_body_limit = 1'048'576;
const std::string default_region = "us-east-1";

std::optional<std::string_view> query_credential(const RawCall& call) {
    for (const auto& [name, value] : call.query) {
        if (name == "X-Amz-Credential") return std::string_view(value);
    }
    return std::nullopt;
}

// Route 53 and its domains are global: they live in us-east-1 whatever the scope says.
bool global_service(std::string_view service) {
    return service == "route53" || service == "route53domains";
}

// S3 Control shares its signing name with S3: its calls are told apart by the API path or the
// account header.
std::string s3_control_rule(std::string service, const RawCall& call) {
    if (service != "s3" && service != "s3-outposts" && service != "s3outposts") return service;
    if ((call.path.size() > 10 && call.path.starts_with("/v20180820/")) ||
        call.header("x-amz-account-id")) {
        return "s3control";
    }
    return service;
}

// An API Gateway call to a stage: /restapis/{api}/{stage}/_user_request_/…
bool user_request_path(const RawCall& call) {
    if (!one_of(call.method, {"GET", "PUT", "HEAD", "POST", "PATCH", "DELETE", "OPTIONS"})) {
        return false;
    }
    std::string_view path = call.path;
    if (path.size() < 10 || !path.starts_with("/restapis/")) return false;
    std::size_t start = 0;
    for (int segment = 0; segment < 4; ++segment) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
    auto end = path.find('/', start);
    return path.substr(start, end == std::string_view::npos ? end : end - start) ==
           "_user_request_";
}

// A bucket or object path: the path with its leading and trailing slashes removed is not empty.
bool s3_style(const RawCall& call) {
    if (!one_of(call.method, {"GET", "PUT", "HEAD", "POST", "DELETE", "OPTIONS"})) return false;
    return call.path.find_first_not_of('/') != std::string::npos;
}

AwsError missing_token() {
    return AwsError("MissingAuthenticationToken", "Request is missing Authentication Token", 403);
}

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

GatewayRoute::Target GatewayRoute::target_of(const RawCall& call) const {
    auto authorization = call.header("authorization");
    auto credential = query_credential(call);
    Target target;
    std::string service;
    if (authorization || credential) {
        auto scope = models::scope::CredentialScope::parse(authorization, credential);
        target.region = global_service(scope.service) ? models::region::Region(default_region)
                                                      : regions_.resolve(scope.region);
        service = s3_control_rule(std::move(scope.service), call);
        auto found = endpoints_.find(service);
        if (found == endpoints_.end()) {
            throw AwsError("UnknownService",
                           "Service '" + service + "' is not provided by quoravin", 400);
        }
        target.endpoint = found->second;
        target.service = ServiceName(service);
        return target;
    }

    const bool alb = owns_host("alb", call);
    const bool api = owns_host("execute-api", call);
    const bool bucket_host = owns_host("s3", call);
    if (int(alb) + int(api) + int(bucket_host) > 1) {
        throw AwsError("AmbiguousHost", "Hostname belongs to multiple services", 400);
    }
    if (alb) {
        service = "alb";
    } else if (api || user_request_path(call)) {
        service = "execute-api";
    } else if (s3_style(call) || bucket_host) {
        service = "s3";
    } else {
        throw missing_token();
    }
    auto found = endpoints_.find(service);
    if (found == endpoints_.end()) throw missing_token();
    target.endpoint = found->second;
    target.region = models::region::Region(default_region);
    target.service = ServiceName(service);
    target.anonymous = true;
    return target;
}

BuiltRequest GatewayRoute::build_request(const RawCall& call, std::string request_id) const {
    return built_for(target_of(call), call, std::move(request_id));
}

BuiltRequest GatewayRoute::built_for(Target target, const RawCall& call,
                                     std::string request_id) {
    auto request = request_of(call, std::move(request_id));
    request.region = std::move(target.region);
    request.service = std::move(target.service);
    request.anonymous = target.anonymous;
    return {std::move(target.endpoint), std::move(request)};
}

std::string GatewayRoute::audit_region(const RawCall& call) {
    try {
        return models::scope::CredentialScope::parse(call.header("authorization"),
                                                     query_credential(call))
            .region;
    } catch (const AwsError&) {
        return default_region;
    }
}

AwsRequest GatewayRoute::audit_request(const RawCall& call, std::string request_id,
                                       bool full) const {
    auto authorization = call.header("authorization");
    auto credential = query_credential(call);
    std::string service = "unknown";
    std::string region = default_region;
    bool anonymous = false;
    try {
        auto scope = models::scope::CredentialScope::parse(authorization, credential);
        service = std::move(scope.service);
        region = std::move(scope.region);
    } catch (const AwsError&) {
        if (!authorization && !credential) {
            anonymous = true;
            if (one_of(call.method, {"GET", "PUT", "HEAD", "POST", "DELETE", "OPTIONS"}) &&
                (s3_style(call) || owns_host("s3", call))) {
                service = "s3";
            }
        }
    }
    service = s3_control_rule(std::move(service), call);

    const auto* served = endpoint(service);
    bool region_enabled = global_service(service);
    if (!region_enabled) {
        try {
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
        if (service == "s3" || service == "s3express" || service == "s3-outposts" ||
            service == "s3-object-lambda") {
            try {
                served->prepare_request(request);
            } catch (const AwsError&) {
            }
        }
        return request;
    }
    AwsRequest reduced;
    reduced.region = models::region::Region(std::move(region));
    reduced.service = ServiceName("unknown");
    reduced.method = call.method;
    reduced.request_id = std::move(request_id);
    reduced.anonymous = anonymous;
    return reduced;
}

}  // namespace quoravin::routes::gateway
