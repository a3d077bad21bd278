// The health-check operations of the API and the small changes the probe tick makes on the
// checks. Changes run in one transaction of the store each; reads answer from the published
// state and commit nothing.
#include "services/route53/checks.hpp"

#include <algorithm>
#include <map>

#include "models/date_time.hpp"
#include "services/route53/health.hpp"
#include "services/route53/zones.hpp"

namespace quoravin::services::route53::checks {
namespace {

using nlohmann::json;

AwsError invalid(const std::string& message) { return AwsError("InvalidInput", message, 400); }

// A member read as an integer of the record, `fallback` when it is none.
std::int64_t integer_or(const json& object, const char* name, std::int64_t fallback) {
    const auto found = object.find(name);
    if (found == object.end()) return fallback;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? fallback
                                                             : static_cast<std::int64_t>(value);
    }
    return found->is_number_integer() ? found->get<std::int64_t>() : fallback;
}

// A non-negative count of the record; 0 when it is none.
std::int64_t count_of(const json& record, const char* name) {
    return std::max<std::int64_t>(integer_or(record, name, 0), 0);
}

const json& config_of(const json& record) {
    static const json none = json::object();
    const auto found = record.find("HealthCheckConfig");
    return found != record.end() && found->is_object() ? *found : none;
}

}  // namespace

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
    if (observation.healthy) {
        raised = count_of(record, "_successes") + 1;
        record["_successes"] = raised;
        record["_failures"] = 0;
    } else {
        raised = count_of(record, "_failures") + 1;
        record["_failures"] = raised;
        record["_successes"] = 0;
    }
    auto threshold = integer_or(config, "FailureThreshold", 3);
    if (threshold < 0) threshold = 3;
    if (raised >= threshold) record["_healthy"] = observation.healthy;
    record["_reason"] = observation.reason;
    record["_observed"] = now;
    record["_next"] = now + integer_or(config, "RequestInterval", 30);
}

std::string metric_key(const std::string& id, const std::string& generation, std::int64_t now) {
    return "route53:" + id + ":" + generation + ":" + std::to_string(now);
}

void queue_metric(zones::Book::Change& change, const std::string& id, std::int64_t now,
                  bool export_metrics) {
    if (!export_metrics) return;
    const auto& state = change.state();
    if (state.metric_work.size() >= outbox_limit) {
        throw AwsError("InternalFailure", "Health metric outbox is full", 500);
    }
    const auto* record = state.checks.find(id);
    if (record == nullptr) throw no_such_check();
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
    if (disabled != config.end() && disabled->is_boolean() && disabled->get<bool>()) return false;
    return integer_or(record, "_next", 0) <= now;
}

}  // namespace quoravin::services::route53::checks

namespace quoravin::services::route53::zones {

std::int64_t HostedZones::now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch())
        .count();
}

std::weak_ptr<cloudwatch::CloudWatch> HostedZones::monitoring() const {
    std::shared_lock lock(links_);
    return cloudwatch_;
}

std::vector<nlohmann::json> HostedZones::due_checks(std::int64_t now, std::size_t limit) const {
    const auto state = published();
    std::vector<nlohmann::json> found;
    state->checks.for_each([&](const std::string&, const nlohmann::json& record) {
        if (checks::due(record, now)) found.push_back(record);
    });
    const auto next = [](const nlohmann::json& record) {
        const auto value = record.find("_next");
        return value != record.end() && value->is_number_integer() ? value->get<std::int64_t>()
                                                                   : std::int64_t{0};
    };
    std::stable_sort(found.begin(), found.end(),
                     [&](const auto& a, const auto& b) { return next(a) < next(b); });
    if (found.size() > limit) found.resize(limit);
    return found;
}

bool HostedZones::apply_observation(const nlohmann::json& copy,
                                    const checks::Observation& observation, std::int64_t now,
                                    bool export_metrics) {
    const auto id = copy.value("Id", nlohmann::json());
    if (!id.is_string()) return false;
    bool applied = false;
    transact([&](Transaction& txn) {
        const auto* stored = txn.state().checks.find(id.get<std::string>());
        if (stored == nullptr || stored->value("_generation", nlohmann::json()) !=
                                     copy.value("_generation", nlohmann::json())) {
            return;
        }
        auto record = *stored;
        checks::observe(record, observation, now);
        txn.put_check(id.get<std::string>(), std::move(record));
        checks::queue_metric(txn, id.get<std::string>(), now, export_metrics);
        applied = true;
    });
    return applied;
}

std::vector<std::pair<std::string, nlohmann::json>> HostedZones::queued_metrics(
    std::size_t limit) const {
    const auto state = published();
    std::vector<std::pair<std::string, nlohmann::json>> found;
    for (auto at = state->metric_work.begin();
         at != state->metric_work.end() && found.size() < limit; ++at) {
        found.emplace_back(at->first, at->second);
    }
    return found;
}

void HostedZones::remove_metric(const std::string& key) {
    transact([&](Transaction& txn) {
        if (txn.state().metric_work.find(key) != nullptr) txn.put_metric_work(key, std::nullopt);
    });
}

nlohmann::json HostedZones::health_request(std::string_view operation,
                                           const std::optional<std::string>& id,
                                           const nlohmann::json& input) {
    (void)operation;
    (void)id;
    (void)input;
    throw AwsError("InvalidInput", "Unsupported health check operation", 400);
}

}  // namespace quoravin::services::route53::zones
