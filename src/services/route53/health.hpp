// The shared rules of health checks and record policies: normalising a check's configuration,
// the graph of checks it depends on, the health and failover rules of a zone's record sets, a
// check's verdict, and the failover choice among the sets of one name. Functions without state
// of their own; they change nothing they are given.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "models/route53/records.hpp"
#include "services/invocation/alias_health.hpp"
#include "services/invocation/health_monitoring.hpp"

namespace quoravin::services::route53::health {

using models::route53::RecordSet;
using AliasHealth = invocation::AliasHealth;

// The hosted zone id that the balancers report for their aliases.
inline constexpr std::string_view balancer_zone_id = "ZLOCALALB";

// "InvalidInput" (400) with `message`: the refusal of a health check's configuration.
AwsError invalid_input(const std::string& message);

// Looks a stored check up by id; null when there is none.
using CheckLookup = std::function<const nlohmann::json*(const std::string& id)>;
// The verdict of the alias-health source for an alias DNS name; none: no verdict.
using AliasVerdicts = std::map<std::string, std::optional<bool>>;

// Why an endpoint check is refused, or its probe not made, for an address off this host: the
// probes connect only to 127.0.0.0/8 and ::1.
inline constexpr std::string_view off_host_message =
    "Health checks reach only addresses in 127.0.0.0/8 and ::1";

// The stored, normalised form of a client's "HealthCheckConfig" (null when missing), defaults
// filled. Throws AwsError "InvalidInput" (400) or DnsName::parse's error; an IPAddress off this
// host is refused with off_host_message.
nlohmann::json normalize_config(const nlohmann::json& config);

bool is_endpoint(const nlohmann::json& config);
// The health verdict of a stored check: ("Disabled" or "_healthy") xor "Inverted".
bool effective(const nlohmann::json& check);
// The check without its "_" members.
nlohmann::json public_view(const nlohmann::json& check);

// The alarm lookup of validate_dependencies: a copy of the alarm, or throws.
using AlarmLookup = std::function<nlohmann::json(std::string_view region, std::string_view name)>;
// Refuses a dependency cycle or a chain deeper than 16 from `id`, a missing child
// ("NoSuchHealthCheck", 404) and an alarm-based check whose alarm does not exist. `alarms` is
// empty when no CloudWatch is attached.
void validate_dependencies(const std::string& id, const nlohmann::json& config,
                           const std::map<std::string, nlohmann::json>& checks,
                           const AlarmLookup& alarms);
// The alarm lookup of a CloudWatch service held weakly: empty when it is gone.
AlarmLookup alarms_of(const std::weak_ptr<invocation::HealthMonitoring>& cloudwatch);

// Checks `subject` (the sets at the names and types a batch touched, in key order) against the
// checks, the alias verdicts (asked beforehand for every evaluate-target-health alias among them;
// null: no source attached) and the failover rules; `all` is the zone's whole new list in which
// sets of the same name and type are looked for. Throws the first broken rule's AwsError.
void validate_records(const std::vector<RecordSet>& subject, const std::vector<RecordSet>& all,
                      const CheckLookup& checks, const AliasVerdicts* verdicts);

// The names of the evaluate-target-health aliases among the sets.
std::vector<std::string> alias_names(const std::vector<RecordSet>& records);

// The sets to answer of one owner name: those without failover role in order, then per type (in
// byte order) the primary when healthy, else the healthy secondary, else the primary, else the
// secondary. `alias` asks the alias-health source (none: unhealthy).
std::vector<RecordSet> select_records(
    std::vector<RecordSet> records, const CheckLookup& checks,
    const std::function<std::optional<bool>(const std::string&)>& alias);

}  // namespace quoravin::services::route53::health
