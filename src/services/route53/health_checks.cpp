// The health-check operations of the API and the small changes the probe tick makes on the
// checks. Changes run in one transaction of the store each; reads answer from the published
// state once the stored state is loaded and commit nothing.
#include "services/route53/health_checks.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "models/aws/idempotency.hpp"
#include "models/aws/tags.hpp"
#include "models/date_time.hpp"
#include "models/iam/principal.hpp"
#include "services/route53/health.hpp"
#include "services/route53/probe.hpp"

namespace quoravin::services::route53::zones {

// Returns copies of the checks that are due, so a probe can run on them without holding the state.
// Nothing is marked as taken here: until an observation is applied or the check changes, a later
// call with the same time finds the same checks again.
std::vector<nlohmann::json> HealthChecks::due_checks(std::int64_t now, std::size_t limit) const {
    // The tick does not wait for the load: no stored check is due before it.
    if (!zones_.loaded()) return {};
    const auto state = zones_.published();
    std::vector<nlohmann::json> found;
    state->checks.for_each([&](const std::string&, const nlohmann::json& record) {
        if (checks::due(record, now)) found.push_back(record);
    });
    // Checks due at the same second keep the order they were created in.
    const auto order = [](const nlohmann::json& record) {
        // Sorts by due time first, then by creation number. For the pairs (100, 7), (100, 3) and
        // (90, 9) the order becomes (90, 9), (100, 3), (100, 7). A missing member is read as 0 and
        // so sorts early.
        return std::pair(checks::integer_or(record, "_next", 0),
                         checks::integer_or(record, "_sequence", 0));
    };
    std::stable_sort(found.begin(), found.end(),
                     [&](const auto& a, const auto& b) { return order(a) < order(b); });
    // Cut only after sorting, so the checks that stay are those waiting longest. With a limit of
    // 2, the example above leaves out (100, 7).
    if (found.size() > limit) found.resize(limit);
    return found;
}

// Writes a probe's outcome to the stored check, but only if the check is still the one that was
// probed. `copy` serves just for its "Id" and "_generation". Returns false, with nothing written,
// when the id is not a string, the check has been deleted, or its generation has changed.
bool HealthChecks::apply_observation(const nlohmann::json& copy,
                                     const checks::Observation& observation, std::int64_t now,
                                     bool export_metrics) {
    const auto id = copy.value("Id", nlohmann::json());
    if (!id.is_string()) return false;
    bool applied = false;
    zones_.transact([&](HostedZones::Transaction& txn) {
        const auto* stored = txn.state().checks.find(id.get<std::string>());
        // An update gives the check a new "_generation", so the result of a probe begun under the
        // earlier configuration is dropped here and does not count towards the new one.
        if (stored == nullptr || stored->value("_generation", nlohmann::json()) !=
                                     copy.value("_generation", nlohmann::json())) {
            return;
        }
        // Starts from the stored record, not from the probe's copy, so tags changed while the
        // probe was running are kept.
        auto record = *stored;
        checks::observe(record, observation, now);
        txn.put_check(id.get<std::string>(), std::move(record));
        // Takes the id and not the record, which was moved into the transaction by the line
        // before. The observation and its metric work belong to one transaction.
        checks::queue_metric(txn, id.get<std::string>(), now, export_metrics);
        applied = true;
    });
    return applied;
}

// Copies the first `limit` entries of the metric queue and leaves them queued. An entry goes away
// through remove_metric or with the deletion of its check, so one that is not removed is returned
// again by the next call.
std::vector<std::pair<std::string, nlohmann::json>> HealthChecks::queued_metrics(
    std::size_t limit) const {
    if (!zones_.loaded()) return {};
    const auto state = zones_.published();
    std::vector<std::pair<std::string, nlohmann::json>> found;
    for (auto at = state->metric_work.begin();
         at != state->metric_work.end() && found.size() < limit; ++at) {
        found.emplace_back(at->first, at->second);
    }
    return found;
}

void HealthChecks::remove_metric(const std::string& key) {
    zones_.transact([&](HostedZones::Transaction& txn) {
        // Removing a key that is already gone changes nothing, as when the check was deleted
        // between queued_metrics and this call.
        if (txn.state().metric_work.find(key) != nullptr) txn.put_metric_work(key, std::nullopt);
    });
}

namespace {

namespace aws_tags = models::aws::tags;

using nlohmann::json;

// The stored record of the id; NoSuchHealthCheck when there is none.
const json& stored_check(const ZoneState& state, const std::optional<std::string>& id) {
    // A request without an id is refused in the same way as one with an unknown id. Callers rely
    // on this: once this function has returned, they dereference the id without testing it.
    const auto* record = id ? state.checks.find(*id) : nullptr;
    if (record == nullptr) throw checks::no_such_check();
    return *record;
}

// Copies every check into the map type that validate_dependencies takes, so the cost grows with
// the number of checks.
std::map<std::string, json> all_checks(const ZoneState& state) {
    std::map<std::string, json> all;
    state.checks.for_each([&](const std::string& id, const json& record) { all[id] = record; });
    return all;
}

// Returns one page of checks, beginning at the marker itself. With checks a, b and c and a size of
// 2, the first page holds a and b and names c as "NextMarker"; the second call starts at c. If c
// has been deleted meanwhile, lower_bound moves on to the next id. `max_items` must be set.
json list_checks(const ZoneState& state, const ListHealthChecks& input) {
    const auto size = *input.max_items;
    const auto& marker = input.marker;
    auto at = marker ? state.checks.lower_bound(*marker) : state.checks.begin();
    auto page = json::array();
    for (; at != state.checks.end() && page.size() < size; ++at) {
        page.push_back(health::public_view(at->second));
    }
    json result{{"HealthChecks", std::move(page)},
                {"IsTruncated", at != state.checks.end()},
                {"MaxItems", std::to_string(size)},
                {"Marker", marker ? json(*marker) : json("")}};
    if (at != state.checks.end()) result["NextMarker"] = at->first;
    return result;
}

// The configuration an update makes of the stored check's; refuses a change of the immutable
// members.
json merged_config(const json& record, const Member<json>& changes) {
    const auto& given = *changes;
    auto merged = record.value("HealthCheckConfig", json::object());
    // The merge is shallow: a given member replaces the stored one whole, lists included, and
    // members not given stay. An immutable member may be sent as long as it equals the stored
    // value, where a missing one counts as null. With "Type" stored as "HTTP", sending "HTTP"
    // passes and "TCP" is refused.
    for (const auto& [name, value] : given.items()) {
        if (name == "Type" || name == "RequestInterval" || name == "MeasureLatency") {
            const auto found = merged.find(name);
            if ((found == merged.end() ? json(nullptr) : *found) != value) {
                throw health::invalid_input(
                    "Type, RequestInterval and MeasureLatency are immutable");
            }
        }
        merged[name] = value;
    }
    return merged;
}

json status_of(const json& record) {
    const auto reason = record.value("_reason", json());
    const auto observed = record.value("_observed", json());
    // The time stays 0, the epoch, when the check has not been observed or the value is not an
    // integer. An unsigned value above INT64_MAX is also left out, since it has no signed
    // counterpart.
    std::int64_t seconds = 0;
    if (observed.is_number_integer() &&
        (!observed.is_number_unsigned() ||
         observed.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
        seconds = observed.get<std::int64_t>();
    }
    // The word before the colon is the effective verdict, after "Disabled" and "Inverted", while
    // the reason is the stored text as it is. An inverted check that is healthy therefore reads
    // "Failure" followed by the reason of a good observation.
    const auto status = std::string(health::effective(record) ? "Success" : "Failure") + ": " +
                        (reason.is_string() ? reason.get<std::string>() : "No observation");
    json report{{"Status", status},
                {"CheckedTime", models::date_time::rfc3339_offset({{seconds, 0}, 0})}};
    return json{
        {"HealthCheckObservations", json::array({json{{"Region", "local"},
                                                      {"IPAddress", "127.0.0.1"},
                                                      {"StatusReport", std::move(report)}}})}};
}

// The tags after the change; the record is untouched when a tag is refused.
json changed_tags(const json& record, const ChangeTagsForResource& input) {
    // Removals come before additions, so a key named in both ends up with the added value.
    // `add_tags` must be set, while `remove_tag_keys` may be missing.
    auto tags = record.value("_tags", json::array());
    if (!tags.is_array()) tags = json::array();
    if (input.remove_tag_keys) {
        tags = aws_tags::list_without(std::move(tags), *input.remove_tag_keys, "Key");
    }
    for (const auto& tag : *input.add_tags) {
        tags = aws_tags::merged_list(std::move(tags), json::array({tag}), "Key");
    }
    // Counts the finished list, so a resource with 50 tags can swap one for another in a single
    // request.
    aws_tags::check_count(tags.size(), {}, health::invalid_input("At most 50 tags"));
    return tags;
}

// Reads: the published state once the stored state is loaded, nothing committed.
json handle(const CheckCall& call, const GetHealthCheck& input) {
    return json{
        {"HealthCheck", health::public_view(stored_check(*call.zones.published(), input.id))}};
}

json handle(const CheckCall& call, const ListHealthChecks& input) {
    return list_checks(*call.zones.published(), input);
}

json handle(const CheckCall& call, const GetHealthCheckCount&) {
    return json{{"HealthCheckCount", call.zones.published()->checks.size()}};
}

json handle(const CheckCall& call, const GetHealthCheckStatus& input) {
    return status_of(stored_check(*call.zones.published(), input.id));
}

json handle(const CheckCall& call, const ListTagsForResource& input) {
    const auto& record = stored_check(*call.zones.published(), input.id);
    auto tags = record.value("_tags", json::array());
    // A stored "_tags" that is not a list is answered as an empty one.
    return json{{"ResourceTagSet",
                 {{"ResourceType", "healthcheck"},
                  {"ResourceId", *input.id},
                  {"Tags", tags.is_array() ? tags : json::array()}}}};
}

// Changes: one transaction each.
json handle(const CheckCall& call, const CreateHealthCheck& input) {
    auto& zones = call.zones;
    json result = json::object();
    const json reference = *input.caller_reference;
    const auto& config = *input.health_check_config;
    zones.refuse_off_host(config);
    const auto alarms = health::alarms_of(zones.monitoring());
    zones.transact([&](HostedZones::Transaction& txn) {
        const auto& state = txn.state();
        const json* same = nullptr;
        for (auto at = state.checks.begin(); at != state.checks.end() && same == nullptr; ++at) {
            if (at->second.value("CallerReference", json()) == reference) same = &at->second;
        }
        // A repeated creation with the same reference and configuration gets the existing check
        // back and writes nothing; a different configuration is a conflict. The comparison is with
        // the configuration stored now, including later updates. This comes before the quota, so a
        // repeat still succeeds when the quota is full.
        if (models::aws::idempotency::replayed(
                same,
                [&](const json& earlier) {
                    return earlier.value("HealthCheckConfig", json()) == config;
                },
                AwsError("HealthCheckAlreadyExists",
                         "CallerReference already used with a different configuration", 409))) {
            result = json{{"HealthCheck", health::public_view(*same)}};
            return;
        }
        if (state.checks.size() >= checks::check_quota) {
            throw AwsError("TooManyHealthChecks", "Local health check quota is 200", 400);
        }
        const auto check_id = zones.ids()->uuid();
        // Children are looked up in the same transaction that stores the check. The new check is
        // not in the map yet, which is why its id and configuration are passed separately.
        health::validate_dependencies(check_id, config, all_checks(state), alarms);
        auto record = checks::new_check(check_id, reference.get<std::string>(), config,
                                        zones.ids()->uuid(), zones.now_seconds());
        // The next number is one above the highest still stored: 1, 2 and 5 give 6, and an empty
        // store gives 1. After 5 is deleted the next is 3, which is still unique and in creation
        // order among the remaining checks, as due_checks needs.
        std::int64_t last = 0;
        state.checks.for_each([&](const std::string&, const json& other) {
            last = std::max(last, checks::integer_or(other, "_sequence", 0));
        });
        record["_sequence"] = last + 1;
        record["_owner"] = std::string(call.owner);
        // The answer is built before the record is moved into the store, and public_view keeps
        // "_owner" and "_sequence" out of it.
        result = json{{"HealthCheck", health::public_view(record)}};
        txn.put_check(check_id, std::move(record));
    });
    return result;
}

json handle(const CheckCall& call, const UpdateHealthCheck& input) {
    auto& zones = call.zones;
    const auto& id = input.id;
    json result = json::object();
    // The endpoint's name is resolved before the lock, on the loaded check (the probes
    // check the addresses again); the update's other refusals come from the transaction.
    if (const auto* seen = id ? zones.published()->checks.find(*id) : nullptr; seen != nullptr) {
        std::optional<json> config;
        try {
            // An error in the merged configuration is swallowed here because the transaction
            // merges and normalises again. There the version is compared first, so a request with
            // both an outdated version and a bad configuration is answered with the version
            // mismatch.
            config = health::normalize_config(merged_config(*seen, input.changes));
        } catch (const AwsError&) {
        }
        if (config) zones.refuse_off_host(*config);
    }
    const auto alarms = health::alarms_of(zones.monitoring());
    zones.transact([&](HostedZones::Transaction& txn) {
        auto record = stored_check(txn.state(), id);
        const auto& version = input.health_check_version;
        // The version is optional: null skips the comparison and the update applies to whatever is
        // stored.
        if (!version.is_null() && version != record.value("HealthCheckVersion", json())) {
            throw AwsError("HealthCheckVersionMismatch", "Health check version does not match",
                           409);
        }
        // Merged again from the record inside the transaction, since another update may have been
        // committed after the earlier look.
        const auto config = health::normalize_config(merged_config(record, input.changes));
        health::validate_dependencies(*id, config, all_checks(txn.state()), alarms);
        const auto stored_version = record.value("HealthCheckVersion", json(0));
        record["HealthCheckConfig"] = config;
        // Version 3 becomes 4; a stored version that is not an integer counts as 0 and becomes 1.
        record["HealthCheckVersion"] =
            (stored_version.is_number_integer() ? stored_version.get<std::int64_t>() : 0) + 1;
        // The new generation makes apply_observation drop probes already under way. The counters
        // restart, and a "_next" of 0 puts the check at the front of the order in due_checks.
        // "_healthy" is not touched, so the former verdict stands until something is observed.
        record["_generation"] = zones.ids()->uuid();
        record["_successes"] = 0;
        record["_failures"] = 0;
        record["_next"] = 0;
        result = json{{"HealthCheck", health::public_view(record)}};
        txn.put_check(*id, std::move(record));
    });
    return result;
}

json handle(const CheckCall& call, const DeleteHealthCheck& input) {
    const auto& id = input.id;
    call.zones.transact([&](HostedZones::Transaction& txn) {
        const auto& state = txn.state();
        // Called only for its refusal of an unknown or missing id; the lines below dereference
        // `id` on the strength of it.
        stored_check(state, id);
        bool used = false;
        for (auto at = state.records.begin(); at != state.records.end() && !used; ++at) {
            used = at->second.health_check_id == *id;
        }
        // Calculated checks name their children in "ChildHealthChecks"; deleting a child would
        // leave them with a dependency that validate_dependencies refuses as missing.
        state.checks.for_each([&](const std::string&, const json& other) {
            const auto children = other.value("HealthCheckConfig", json::object())
                                      .value("ChildHealthChecks", json::array());
            if (children.is_array() &&
                std::find(children.begin(), children.end(), json(*id)) != children.end()) {
                used = true;
            }
        });
        if (used) {
            throw AwsError("HealthCheckInUse",
                           "Health check is referenced by a DNS record or calculated check", 400);
        }
        // The keys are collected first, so the walk over the queue is finished before the
        // transaction changes it.
        std::vector<std::string> work;
        state.metric_work.for_each([&](const std::string& key, const json& entry) {
            if (entry.is_object() && entry.value("check", json()) == *id) work.push_back(key);
        });
        // The check and its queued metrics go in one transaction, so no queue entry is left naming
        // a deleted check.
        txn.put_check(*id, std::nullopt);
        for (const auto& key : work) txn.put_metric_work(key, std::nullopt);
    });
    return json::object();
}

json handle(const CheckCall& call, const ChangeTagsForResource& input) {
    call.zones.transact([&](HostedZones::Transaction& txn) {
        auto record = stored_check(txn.state(), input.id);
        auto tags = changed_tags(record, input);
        // An unchanged list stores nothing. A record without "_tags" compares as null, so even an
        // empty result is written once as an empty list. Neither the version nor the generation
        // changes, so a running probe stays valid.
        if (record.value("_tags", json()) == tags) return;
        record["_tags"] = std::move(tags);
        txn.put_check(*input.id, std::move(record));
    });
    return json::object();
}

}  // namespace

std::string owner_of(std::string_view caller_arn) { return models::iam::principal_of(caller_arn); }

nlohmann::json HealthChecks::health_request(const Member<HealthRequest>& input,
                                            std::string_view owner) {
    const auto& request = *input;
    const CheckCall call{zones_, owner};
    // The type held by the variant selects the `handle` overload at compile time, so a request
    // type without an overload does not build. `input` must hold a request.
    return std::visit([&](const auto& decoded) { return handle(call, decoded); }, request);
}

}  // namespace quoravin::services::route53::zones
