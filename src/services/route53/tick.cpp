/*
 * Derives the stored health of calculated and alarm-based checks and moves queued metric samples
 * into the metric store. Control enters at probe_tick, which fills the pool, derives health inside
 * one zones transaction, and starts the export only after that transaction has returned.
 * Derivation repeats over snapshots of the check records until no `_healthy` value moves or the
 * pass limit is reached, and one AlarmMemo serves all passes so that they see the same alarm
 * states. Between ticks the state lives in the records themselves, where `_next` decides when a
 * sample is due.
 */
#include "models/json/members.hpp"
#include "services/route53/tick.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "services/route53/health_checks.hpp"

namespace quoravin::services::route53::tick {
namespace {

using nlohmann::json;

constexpr std::string_view derived_reason = "Derived from local child health or alarm measurements";
constexpr std::string_view metrics_region = "us-east-1";

// A missing or non-integer `_next` reads as 0, which makes the record due at once wherever it is
// compared with the clock.
std::int64_t next_of(const json& record) {
    const auto& next = models::json::member_or_null(record, "_next");
    return next.is_number_integer() ? next.get<std::int64_t>() : 0;
}

// Only a JSON true disables a check; a missing member, null or the string "true" leaves it
// enabled.
bool disabled(const json& config) {
    return models::json::member_or_null(config, "Disabled") == json(true);
}

// The alarms a tick looks up and evaluates, each (region, name) once.
class AlarmMemo {
  public:
    explicit AlarmMemo(const Monitoring& monitoring) : monitoring_(monitoring) {}

    // The returned function captures `this`, so it must not outlive the memo. Without monitoring
    // the result is an empty function, not one that throws.
    health::AlarmLookup lookup() {
        if (!monitoring_.attached()) return {};
        return
            [this](std::string_view region, std::string_view name) { return *found(region, name); };
    }
    // The alarm, or throws its lookup's error.
    const json* found(std::string_view region, std::string_view name) {
        auto& entry = alarms_[{std::string(region), std::string(name)}];
        if (!entry.done) {
            // Set before the call so that a failure is remembered too: later callers get the
            // stored AwsError again without a second lookup.
            entry.done = true;
            try {
                entry.alarm = monitoring_.alarms(region, name);
            } catch (const AwsError& error) {
                entry.error = error;
            }
        }
        if (entry.error) throw *entry.error;
        // The pointer stays valid while further alarms are added, because std::map does not move
        // its nodes.
        return &entry.alarm;
    }
    // The state the alarm evaluates to now; none when it cannot be evaluated.
    std::optional<std::string> state(std::string_view region, std::string_view name) {
        const auto key = std::make_pair(std::string(region), std::string(name));
        if (const auto known = states_.find(key); known != states_.end()) return known->second;
        std::optional<std::string> state;
        try {
            // A copy, so the memoized alarm keeps the StateValue it was fetched with while the
            // evaluation is given INSUFFICIENT_DATA instead.
            auto alarm = *found(region, name);
            alarm["StateValue"] = "INSUFFICIENT_DATA";
            state = monitoring_.evaluate(region, alarm);
        } catch (const std::exception&) {
        }
        // An empty result is stored as well, so an alarm that could not be evaluated is not tried
        // again by a later pass.
        states_.emplace(key, state);
        return state;
    }

  private:
    struct Entry {
        bool done = false;
        json alarm;
        std::optional<AwsError> error;
    };
    const Monitoring& monitoring_;
    std::map<std::pair<std::string, std::string>, Entry> alarms_;
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> states_;
};

// The health of a calculated check over the snapshot.
bool calculated(const json& config, const std::map<std::string, json>& snapshot) {
    std::int64_t healthy = 0;
    const auto& children = models::json::member_or_null(config, "ChildHealthChecks");
    if (children.is_array()) {
        for (const auto& child : children) {
            if (!child.is_string()) continue;
            const auto found = snapshot.find(child.get<std::string>());
            // A child absent from the snapshot adds nothing, the same as an unhealthy one; an id
            // listed twice counts twice.
            if (found != snapshot.end() && health::effective(found->second)) ++healthy;
        }
    }
    const auto& threshold = models::json::member_or_null(config, "HealthThreshold");
    // With three children and a threshold of 2, one failing child leaves 2 >= 2, healthy; a second
    // failure gives 1 >= 2, unhealthy. A threshold of 0 is met even without children.
    return healthy >= (threshold.is_number_integer() ? threshold.get<std::int64_t>() : 1);
}

// The health of an alarm-based check; its current "_healthy" (or healthy) when data are short.
bool alarm_based(const std::string& id, const json& record,
                 const std::map<std::string, json>& snapshot, AlarmMemo& memo,
                 const Monitoring& monitoring) {
    const auto& config = models::json::member_or_null(record, "HealthCheckConfig");
    // Stays empty unless the alarm evaluates to exactly OK or ALARM. A failed validation, a
    // missing Region or Name and an alarm that cannot be evaluated all end in the fallback below.
    std::optional<bool> verdict;
    if (monitoring.attached()) {
        try {
            health::validate_dependencies(id, config, snapshot, memo.lookup());
            const auto& alarm = models::json::member_or_null(config, "AlarmIdentifier");
            const auto region = models::json::member_or_null(alarm, "Region").get<std::string>();
            const auto name = models::json::member_or_null(alarm, "Name").get<std::string>();
            const auto state = memo.state(region, name);
            if (state == "OK") verdict = true;
            if (state == "ALARM") verdict = false;
        } catch (const std::exception&) {
        }
    }
    if (verdict) return *verdict;
    const auto& fallback = models::json::member_or_null(config, "InsufficientDataHealthStatus");
    if (fallback == json("Healthy")) return true;
    if (fallback == json("Unhealthy")) return false;
    const auto& current = models::json::member_or_null(record, "_healthy");
    return current.is_boolean() ? current.get<bool>() : true;
}

// Matched by message text alone, so the text must stay identical to the one thrown for a full
// outbox; otherwise probe_tick rethrows before the export that makes room.
bool outbox_full(const AwsError& error) { return error.message == "Health metric outbox is full"; }

}  // namespace

Monitoring monitoring_of(const std::weak_ptr<invocation::HealthMonitoring>& cloudwatch) {
    Monitoring monitoring;
    monitoring.alarms = health::alarms_of(cloudwatch);
    // `evaluate` and `write` are left empty here, so callers must test attached() before using
    // them.
    if (!monitoring.alarms) return monitoring;
    // Locks anew on each call; the returned shared pointer keeps the service alive until that call
    // ends.
    const auto alive = [cloudwatch] {
        auto service = cloudwatch.lock();
        if (!service) throw AwsError("InvalidInput", "Monitoring service required", 400);
        return service;
    };
    monitoring.evaluate = [alive](std::string_view region, const json& alarm) {
        return alive()->evaluate_alarm(region, alarm).first;
    };
    monitoring.write = [alive](const std::string& key, const json& metric_data, std::int64_t now) {
        alive()->put_internal_metrics(metrics_region, metric_data, key, now);
    };
    return monitoring;
}

void observe_derived(zones::HostedZones& zones, const Monitoring& monitoring, std::int64_t now,
                     bool export_metrics) {
    AlarmMemo memo(monitoring);
    zones.transact([&](zones::HostedZones::Transaction& txn) {
        // A change climbs one level of nesting per pass: if a child turns `calc` unhealthy in the
        // first pass, an `outer` check over `calc` follows in the second, and the third finds
        // nothing changed and stops. The limit ends the loop even if values keep flipping.
        for (int pass = 0; pass < 17; ++pass) {
            // Copied so that results within a pass do not depend on the order in which ids are
            // visited.
            std::map<std::string, json> snapshot;
            txn.state().checks.for_each(
                [&](const std::string& id, const json& record) { snapshot.emplace(id, record); });
            for (const auto& [id, before] : snapshot) {
                const auto* live = txn.state().checks.find(id);
                if (live == nullptr) continue;
                const auto& config = models::json::member_or_null(*live, "HealthCheckConfig");
                const auto& type = models::json::member_or_null(config, "Type");
                if (disabled(config)) continue;
                bool healthy = false;
                if (type == json("CALCULATED")) {
                    healthy = calculated(config, snapshot);
                } else if (type == json("CLOUDWATCH_METRIC")) {
                    healthy = alarm_based(id, *live, snapshot, memo, monitoring);
                } else {
                    continue;
                }
                auto record = *live;
                record["_healthy"] = healthy;
                record["_reason"] = derived_reason;
                // `_observed` moves only when the health changes or a sample is due. Otherwise the
                // record usually equals the live one and the comparison below skips the write.
                if (models::json::member_or_null(before, "_healthy") != json(healthy) ||
                    next_of(record) <= now) {
                    record["_observed"] = now;
                }
                if (record != *live) txn.put_check(id, std::move(record));
            }
            // Only `_healthy` is compared, since a new `_reason` or `_observed` cannot alter a
            // parent's result.
            bool changed = false;
            txn.state().checks.for_each([&](const std::string& id, const json& record) {
                const auto found = snapshot.find(id);
                if (found == snapshot.end() ||
                    models::json::member_or_null(found->second, "_healthy") !=
                        models::json::member_or_null(record, "_healthy")) {
                    changed = true;
                }
            });
            if (!changed) break;
        }
        // Ids are collected first because the loop after this one writes to the same collection.
        // Disabled checks of every type are included, while enabled endpoint checks are left out.
        std::vector<std::string> sampled;
        txn.state().checks.for_each([&](const std::string& id, const json& record) {
            const auto& config = models::json::member_or_null(record, "HealthCheckConfig");
            if ((!health::is_endpoint(config) || disabled(config)) && next_of(record) <= now) {
                sampled.push_back(id);
            }
        });
        for (const auto& id : sampled) {
            auto record = *txn.state().checks.find(id);
            // Counted from now, not from the old `_next`, so a late tick causes no burst of
            // catch-up samples: sampled at 1000, a check is next due at 1030.
            record["_next"] = now + 30;
            txn.put_check(id, std::move(record));
            checks::queue_metric(txn, id, now, export_metrics);
        }
    });
}

void export_samples(zones::HostedZones& zones, const Monitoring& monitoring, std::int64_t now) {
    if (!monitoring.attached()) {
        throw AwsError("InvalidInput", "Metric export requires monitoring", 400);
    }
    for (const auto& [key, entry] : zones.health_checks().queued_metrics(exports_per_tick)) {
        try {
            monitoring.write(key, models::json::member_or_null(entry, "request"), now);
        } catch (const AwsError& error) {
            // Refused for good (a timestamp out of the window, say): dropped, or it would hold up
            // every entry after it. A server fault is tried again in the next tick.
            if (error.status >= 500) throw;
            spdlog::warn("Route 53 health metric {} dropped: {}: {}", key, error.code,
                         error.message);
        }
        // Reached after a successful write or a refusal below 500. Removal follows the write, so
        // an interruption between them leaves the entry queued to be written again under the same
        // key.
        zones.health_checks().remove_metric(key);
    }
}

void probe_tick(zones::HostedZones& zones, ProbePool& pool, const Monitoring& monitoring,
                bool export_metrics) {
    // Read once, so the derived health, the sample times and the export of one tick share the same
    // time.
    const auto now = zones.now_seconds();
    // A full outbox ends the observations, never the export: only the export empties it.
    std::optional<AwsError> full;
    try {
        pool.fill();
        observe_derived(zones, monitoring, now, export_metrics);
    } catch (const AwsError& error) {
        if (!outbox_full(error)) throw;
        full = error;
    }
    // An error thrown here replaces a saved outbox error, which is rethrown only once the export
    // has finished or was not requested.
    if (export_metrics) export_samples(zones, monitoring, now);
    if (full) throw *full;
}

}  // namespace quoravin::services::route53::tick
