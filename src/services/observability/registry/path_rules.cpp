// The services whose REST paths name the operation: Lambda, Route 53, EFS and API Gateway.
#include <array>

#include "services/observability/registry/registry.hpp"

namespace quoravin::services::observability::registry {

namespace {

using Segments = std::vector<std::string_view>;

// The path without its leading and trailing "/", split at "/".
Segments split(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    Segments out;
    if (path.empty()) return out;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        out.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// True when the segments are exactly the pattern's, "{x}" standing for any one segment.
bool matches(const Segments& segments, std::string_view pattern) {
    auto parts = split(pattern);
    if (parts.size() != segments.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] != "{x}" && parts[i] != segments[i]) return false;
    }
    return true;
}

struct Rule {
    std::string_view method;
    std::string_view pattern;
    std::string_view name;
};

std::optional<std::string_view> find(const Rule* begin, const Rule* end, std::string_view method,
                                     const Segments& segments) {
    for (const auto* rule = begin; rule != end; ++rule) {
        if (rule->method == method && matches(segments, rule->pattern)) return rule->name;
    }
    return std::nullopt;
}

constexpr Rule lambda_rules[] = {
    {"GET", "2015-03-31/functions", "ListFunctions"},
    {"GET", "2015-03-31/event-source-mappings", "ListEventSourceMappings"},
    {"GET", "2015-03-31/functions/{x}", "GetFunction"},
    {"GET", "2015-03-31/event-source-mappings/{x}", "GetEventSourceMapping"},
    {"GET", "2017-03-31/tags/{x}", "ListTags"},
    {"GET", "2015-03-31/functions/{x}/policy", "GetPolicy"},
    {"GET", "2015-03-31/functions/{x}/aliases", "ListAliases"},
    {"GET", "2015-03-31/functions/{x}/versions", "ListVersionsByFunction"},
    {"GET", "2015-03-31/functions/{x}/configuration", "GetFunctionConfiguration"},
    {"GET", "2015-03-31/functions/{x}/aliases/{x}", "GetAlias"},
    {"PUT", "2015-03-31/event-source-mappings/{x}", "UpdateEventSourceMapping"},
    {"PUT", "2015-03-31/functions/{x}/code", "UpdateFunctionCode"},
    {"PUT", "2015-03-31/functions/{x}/configuration", "UpdateFunctionConfiguration"},
    {"POST", "2015-03-31/functions", "CreateFunction"},
    {"POST", "2015-03-31/event-source-mappings", "CreateEventSourceMapping"},
    {"POST", "2017-03-31/tags/{x}", "TagResource"},
    {"POST", "2015-03-31/functions/{x}/policy", "AddPermission"},
    {"POST", "2015-03-31/functions/{x}/aliases", "CreateAlias"},
    {"POST", "2015-03-31/functions/{x}/versions", "PublishVersion"},
    {"POST", "2015-03-31/functions/{x}/invocations", "Invoke"},
    {"DELETE", "2015-03-31/functions/{x}", "DeleteFunction"},
    {"DELETE", "2015-03-31/event-source-mappings/{x}", "DeleteEventSourceMapping"},
    {"DELETE", "2017-03-31/tags/{x}", "UntagResource"},
    {"DELETE", "2015-03-31/functions/{x}/policy/{x}", "RemovePermission"},
    {"DELETE", "2015-03-31/functions/{x}/aliases/{x}", "DeleteAlias"},
};

// Below "2013-04-01".
constexpr Rule route53_rules[] = {
    {"GET", "hostedzone", "ListHostedZones"},
    {"GET", "healthcheck", "ListHealthChecks"},
    {"GET", "hostedzonecount", "GetHostedZoneCount"},
    {"GET", "healthcheckcount", "GetHealthCheckCount"},
    {"GET", "hostedzonesbyname", "ListHostedZonesByName"},
    {"GET", "change/{x}", "GetChange"},
    {"GET", "hostedzone/{x}", "GetHostedZone"},
    {"GET", "healthcheck/{x}", "GetHealthCheck"},
    {"GET", "hostedzone/{x}/rrset", "ListResourceRecordSets"},
    {"GET", "healthcheck/{x}/status", "GetHealthCheckStatus"},
    {"GET", "tags/hostedzone/{x}", "ListTagsForResource"},
    {"GET", "tags/healthcheck/{x}", "ListTagsForResource"},
    {"POST", "hostedzone", "CreateHostedZone"},
    {"POST", "healthcheck", "CreateHealthCheck"},
    {"POST", "hostedzone/{x}", "UpdateHostedZoneComment"},
    {"POST", "healthcheck/{x}", "UpdateHealthCheck"},
    {"POST", "hostedzone/{x}/rrset", "ChangeResourceRecordSets"},
    {"POST", "hostedzone/{x}/associatevpc", "AssociateVPCWithHostedZone"},
    {"POST", "hostedzone/{x}/disassociatevpc", "DisassociateVPCFromHostedZone"},
    {"POST", "tags/hostedzone/{x}", "ChangeTagsForResource"},
    {"POST", "tags/healthcheck/{x}", "ChangeTagsForResource"},
    {"DELETE", "hostedzone/{x}", "DeleteHostedZone"},
    {"DELETE", "healthcheck/{x}", "DeleteHealthCheck"},
};

// Below "2015-02-01".
constexpr Rule efs_rules[] = {
    {"GET", "file-systems", "DescribeFileSystems"},
    {"GET", "file-systems/{x}", "DescribeFileSystems"},
    {"GET", "access-points", "DescribeAccessPoints"},
    {"GET", "access-points/{x}", "DescribeAccessPoints"},
    {"GET", "mount-targets", "DescribeMountTargets"},
    {"GET", "mount-targets/{x}", "DescribeMountTargets"},
    {"GET", "mount-targets/{x}/security-groups", "DescribeMountTargetSecurityGroups"},
    {"GET", "file-systems/{x}/tags", "ListTagsForResource"},
    {"GET", "file-systems/{x}/policy", "DescribeFileSystemPolicy"},
    {"GET", "file-systems/{x}/backup-policy", "DescribeBackupPolicy"},
    {"GET", "file-systems/{x}/lifecycle-configuration", "DescribeLifecycleConfiguration"},
    {"PUT", "file-systems/{x}", "UpdateFileSystem"},
    {"PUT", "file-systems/{x}/policy", "PutFileSystemPolicy"},
    {"PUT", "file-systems/{x}/backup-policy", "PutBackupPolicy"},
    {"PUT", "file-systems/{x}/lifecycle-configuration", "PutLifecycleConfiguration"},
    {"PUT", "mount-targets/{x}/security-groups", "ModifyMountTargetSecurityGroups"},
    {"POST", "file-systems", "CreateFileSystem"},
    {"POST", "access-points", "CreateAccessPoint"},
    {"POST", "mount-targets", "CreateMountTarget"},
    {"POST", "file-systems/{x}/tags", "TagResource"},
    {"DELETE", "file-systems/{x}", "DeleteFileSystem"},
    {"DELETE", "access-points/{x}", "DeleteAccessPoint"},
    {"DELETE", "mount-targets/{x}", "DeleteMountTarget"},
    {"DELETE", "file-systems/{x}/tags", "UntagResource"},
    {"DELETE", "file-systems/{x}/policy", "DeleteFileSystemPolicy"},
};

// API Gateway paths and the noun of their operation: for GET, then for the other methods.
struct Noun {
    std::string_view pattern;
    std::string_view get;
    std::string_view other;
};

constexpr Noun api_nouns[] = {
    {"restapis", "RestApis", "RestApi"},
    {"domainnames", "DomainNames", "DomainName"},
    {"restapis/{x}", "RestApi", "RestApi"},
    {"domainnames/{x}", "DomainName", "DomainName"},
    {"restapis/{x}/resources", "Resources", "Resource"},
    {"restapis/{x}/deployments", "Deployments", "Deployment"},
    {"restapis/{x}/stages", "Stages", "Stage"},
    {"domainnames/{x}/basepathmappings", "BasePathMappings", "BasePathMapping"},
    {"restapis/{x}/resources/{x}", "Resource", "Resource"},
    {"restapis/{x}/deployments/{x}", "Deployment", "Deployment"},
    {"restapis/{x}/stages/{x}", "Stage", "Stage"},
    {"domainnames/{x}/basepathmappings/{x}", "BasePathMapping", "BasePathMapping"},
    {"restapis/{x}/resources/{x}/methods/{x}", "Method", "Method"},
    {"restapis/{x}/resources/{x}/methods/{x}/integration", "Integration", "Integration"},
    {"restapis/{x}/resources/{x}/methods/{x}/responses/{x}", "MethodResponse", "MethodResponse"},
    {"restapis/{x}/resources/{x}/methods/{x}/integration/responses/{x}", "IntegrationResponse",
     "IntegrationResponse"},
};

std::optional<std::string> api_gateway(std::string_view method, const Segments& segments) {
    if (matches(segments, "tags/{x}")) {
        if (method == "GET") return "GetTags";
        if (method == "PUT") return "TagResource";
        if (method == "DELETE") return "UntagResource";
        return std::nullopt;
    }
    std::string_view verb;
    if (method == "POST")
        verb = "Create";
    else if (method == "PATCH")
        verb = "Update";
    else if (method == "DELETE")
        verb = "Delete";
    else if (method == "GET")
        verb = "Get";
    else if (method == "PUT")
        verb = "Put";
    else
        return std::nullopt;
    for (const auto& noun : api_nouns) {
        if (matches(segments, noun.pattern)) {
            return std::string(verb) + std::string(method == "GET" ? noun.get : noun.other);
        }
    }
    return std::nullopt;
}

// The segments below a version prefix, or nothing when the path does not start with it.
std::optional<Segments> below(const Segments& segments, std::string_view version) {
    if (segments.empty() || segments.front() != version) return std::nullopt;
    return Segments(segments.begin() + 1, segments.end());
}

}  // namespace

std::optional<Operation> path_operation(std::string_view service, std::string_view method,
                                        std::string_view path) {
    const auto segments = split(path);
    const bool read = method == "GET";
    if (service == "lambda") {
        auto name = find(std::begin(lambda_rules), std::end(lambda_rules), method, segments);
        if (!name) return std::nullopt;
        return Operation{std::string(*name), read, *name != "Invoke"};
    }
    if (service == "route53" || service == "elasticfilesystem") {
        const bool zones = service == "route53";
        auto rest = below(segments, zones ? "2013-04-01" : "2015-02-01");
        if (!rest) return std::nullopt;
        auto name = zones ? find(std::begin(route53_rules), std::end(route53_rules), method, *rest)
                          : find(std::begin(efs_rules), std::end(efs_rules), method, *rest);
        if (!name) return std::nullopt;
        return Operation{std::string(*name), read, true};
    }
    if (service == "apigateway") {
        auto name = api_gateway(method, segments);
        if (!name) return std::nullopt;
        return Operation{std::move(*name), read, true};
    }
    return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string>> path_identifier(std::string_view service,
                                                                        std::string_view path) {
    const auto segments = split(path);
    auto after = [&](std::initializer_list<std::string_view> prefix) -> std::optional<std::string> {
        if (segments.size() <= prefix.size()) return std::nullopt;
        std::size_t i = 0;
        for (auto part : prefix) {
            if (segments[i++] != part) return std::nullopt;
        }
        return std::string(segments[prefix.size()]);
    };
    if (service == "lambda") {
        if (auto id = after({"2015-03-31", "functions"})) return std::pair{"FunctionName", *id};
    } else if (service == "apigateway") {
        if (auto id = after({"domainnames"})) return std::pair{"DomainName", *id};
        if (auto id = after({"restapis"})) return std::pair{"RestApiId", *id};
    } else if (service == "elasticfilesystem") {
        if (auto id = after({"2015-02-01", "file-systems"})) return std::pair{"FileSystemId", *id};
    }
    return std::nullopt;
}

}  // namespace quoravin::services::observability::registry
