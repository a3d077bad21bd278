// The health-check records and the small changes made to them: a new check, one observation,
// the queued metric sample and whether a check is due.
#include "services/route53/checks.hpp"

#include <algorithm>

#include "services/route53/health.hpp"

namespace quoravin::services::route53::checks {
namespace {

using nlohmann::json;

// A non-negative count of the record; 0 when it is none.
std::int64_t count_of(const json& record, const char* name) {
    // Clamped from below, so a stored -4 reads as 0 and the next observation raises the count to
    // 1.
    return std::max<std::int64_t>(integer_or(record, name, 0), 0);
}

// The result refers into the record, or to one shared empty object, so callers look members up
// without a null test. In observe it stays valid while other members are assigned, because the
// default json object is a std::map, whose nodes do not move.
const json& config_of(const json& record) {
    static const json none = json::object();
    const auto found = record.find("HealthCheckConfig");
    return found != record.end() && found->is_object() ? *found : none;
}

}  // namespace

std::int64_t integer_or(const json& object, const char* name, std::int64_t fallback) {
    const auto found = object.find(name);
    if (found == object.end()) return fallback;
    // Unsigned comes first because is_number_integer is also true for unsigned numbers, and
    // reading one above INT64_MAX as signed would turn it negative.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? fallback
                                                             : static_cast<std::int64_t>(value);
    }
    return found->is_number_integer() ? found->get<std::int64_t>() : fallback;
}

AwsError no_such_check() {
    return AwsError("NoSuchHealthCheck", "Health check does not exist", 404);
}

json new_check(const std::string& id, const std::string& caller_reference, json config,
               const std::string& generation, std::int64_t now) {
    return json{{"Id", id},
                {"CallerReference", caller_reference},
                {"HealthCheckVersion", 1},
                {"HealthCheckConfig", std::move(config)},
                {"_generation", generation},
                {"_healthy", true},
                {"_successes", 0},
                {"_failures", 0},
                {"_next", 0},
                {"_tags", json::array()},
                {"_reason", "Initial local health; no observation yet"},
                {"_observed", now}};
}

void observe(json& record, const Observation& observation, std::int64_t now) {
    const auto& config = config_of(record);
    std::int64_t raised = 0;
    // Raising one count clears the other, so a count measures an unbroken run and not a total.
    if (observation.healthy) {
        raised = count_of(record, "_successes") + 1;
        record["_successes"] = raised;
        record["_failures"] = 0;
    } else {
        raised = count_of(record, "_failures") + 1;
        record["_failures"] = raised;
        record["_successes"] = 0;
    }
    // With a threshold of 2 and a healthy check, the first failure raises the count to 1 and
    // leaves "_healthy" alone; the second reaches 2 and sets it to false. A stored 0 lets each
    // observation decide at once, as the raised count is at least 1.
    auto threshold = integer_or(config, "FailureThreshold", 3);
    if (threshold < 0) threshold = 3;
    if (raised >= threshold) record["_healthy"] = observation.healthy;
    record["_reason"] = observation.reason;
    record["_observed"] = now;
    // Counted from this observation and not from the old "_next", so a late probe is not followed
    // by a burst of catch-up probes.
    record["_next"] = now + integer_or(config, "RequestInterval", 30);
}

std::string metric_key(const std::string& id, const std::string& generation, std::int64_t now) {
    return "route53:" + id + ":" + generation + ":" + std::to_string(now);
}

void queue_metric(zones::Book::Change& change, const std::string& id, std::int64_t now,
                  bool export_metrics) {
    if (!export_metrics) return;
    const auto& state = change.state();
    // Tested before the key is built, so at the limit even a sample that would replace a queued
    // one is refused.
    if (state.metric_work.size() >= outbox_limit) {
        throw AwsError("InternalFailure", "Health metric outbox is full", 500);
    }
    const auto* record = state.checks.find(id);
    if (record == nullptr) throw no_such_check();
    // A generation that is missing or not a string becomes empty, which leaves two colons side by
    // side in the key.
    const auto generation = record->value("_generation", json()).is_string()
                                ? (*record)["_generation"].get<std::string>()
                                : std::string();
    json datum{{"MetricName", "HealthCheckStatus"},
               {"Dimensions", json::array({json{{"Name", "HealthCheckId"}, {"Value", id}}})},
               {"Value", health::effective(*record) ? 1 : 0},
               {"Unit", "None"},
               {"Timestamp", now}};
    json request{{"Namespace", "AWS/Route53"}, {"MetricData", json::array({std::move(datum)})}};
    change.put_metric_work(metric_key(id, generation, now),
                           json{{"check", id}, {"request", std::move(request)}});
}

bool due(const json& record, std::int64_t now) {
    const auto& config = config_of(record);
    if (!health::is_endpoint(config)) return false;
    const auto disabled = config.find("Disabled");
    // A "Disabled" that is not a boolean counts as not set, so such a check stays due.
    if (disabled != config.end() && disabled->is_boolean() && disabled->get<bool>()) return false;
    return integer_or(record, "_next", 0) <= now;
}

}  // namespace quoravin::services::route53::checks
