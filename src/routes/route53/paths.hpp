// The paths of the Route 53 API: the method and segments that name each operation below the
// version "2013-04-01", and the splitting of a request path into its decoded segments. Pure
// functions and constant tables; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/observability/registry/path_rules.hpp"

namespace quoravin::routes::route53::paths {

// The one version of the API, the first segment of every path.
inline constexpr std::string_view version = "2013-04-01";

// The operation of each method and path below the version ("{x}": any one segment).
inline constexpr services::observability::registry::paths::Rule rules[] = {
    {"POST", "hostedzone", "CreateHostedZone"},
    {"GET", "hostedzone", "ListHostedZones"},
    {"GET", "hostedzonesbyname", "ListHostedZonesByName"},
    {"GET", "hostedzonecount", "GetHostedZoneCount"},
    {"GET", "hostedzone/{x}", "GetHostedZone"},
    {"POST", "hostedzone/{x}", "UpdateHostedZoneComment"},
    {"DELETE", "hostedzone/{x}", "DeleteHostedZone"},
    {"GET", "hostedzone/{x}/rrset", "ListResourceRecordSets"},
    {"POST", "hostedzone/{x}/rrset", "ChangeResourceRecordSets"},
    {"POST", "hostedzone/{x}/associatevpc", "AssociateVPCWithHostedZone"},
    {"POST", "hostedzone/{x}/disassociatevpc", "DisassociateVPCFromHostedZone"},
    {"GET", "change/{x}", "GetChange"},
    {"POST", "healthcheck", "CreateHealthCheck"},
    {"GET", "healthcheck", "ListHealthChecks"},
    {"GET", "healthcheckcount", "GetHealthCheckCount"},
    {"GET", "healthcheck/{x}", "GetHealthCheck"},
    {"POST", "healthcheck/{x}", "UpdateHealthCheck"},
    {"DELETE", "healthcheck/{x}", "DeleteHealthCheck"},
    {"GET", "healthcheck/{x}/status", "GetHealthCheckStatus"},
    {"GET", "tags/hostedzone/{x}", "ListTagsForResource"},
    {"POST", "tags/hostedzone/{x}", "ChangeTagsForResource"},
    {"GET", "tags/healthcheck/{x}", "ListTagsForResource"},
    {"POST", "tags/healthcheck/{x}", "ChangeTagsForResource"},
};

// The path without every leading and trailing "/", split at each "/" (inner empty segments
// kept; an empty path gives one empty segment), each segment percent-decoded on its own, bytes
// that are not UTF-8 replaced by U+FFFD.
std::vector<std::string> segments(std::string_view path);

// The operation that the method and path name: the version first, then the rule table; methods
// compared exactly. Nothing when no rule matches.
std::optional<std::string_view> operation(std::string_view method, std::string_view path);

// The same over segments already split.
std::optional<std::string_view> operation(std::string_view method,
                                          const std::vector<std::string>& segments);

// Whether split segments name a health-check path ("healthcheck…", "healthcheckcount" or
// "tags/healthcheck/{x}" below the version), whose operations the health checks serve.
bool health_path(const std::vector<std::string>& segments);

}  // namespace quoravin::routes::route53::paths
