#include "main/pending_paths.hpp"

#include "services/observability/registry/path_rules.hpp"

namespace quoravin::pending_paths {

namespace {

namespace paths = services::observability::registry::paths;

// Below "2013-04-01".
constexpr paths::Rule route53_rules[] = {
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

// The operation of the rules below a version prefix; only reads use GET.
std::optional<Operation> versioned(std::span<const paths::Rule> rules, std::string_view version,
                                   std::string_view method, std::string_view path) {
    auto rest = paths::below(paths::split(path), version);
    if (!rest) return std::nullopt;
    auto name = paths::find(rules, method, *rest);
    if (!name) return std::nullopt;
    return Operation{std::string(*name), method == "GET", true};
}

}  // namespace

std::optional<Operation> route53_operation(std::string_view method, std::string_view path) {
    return versioned(route53_rules, "2013-04-01", method, path);
}

}  // namespace quoravin::pending_paths
