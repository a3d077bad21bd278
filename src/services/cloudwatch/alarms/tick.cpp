// The alarm engine's clock-driven side: the evaluation pass over the alarms not yet evaluated in
// this wall-clock minute, the evaluation of one alarm against the metric store, and the lookup
// of one stored alarm.
#include <spdlog/spdlog.h>

#include <map>

#include "models/error.hpp"
#include "services/cloudwatch/alarms/evaluation.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "services/cloudwatch/alarms/transition.hpp"
#include "services/cloudwatch/catalog.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/metrics/store.hpp"

namespace quoravin::services::cloudwatch {

using models::error::AwsError;
using nlohmann::json;

namespace {

constexpr std::int64_t kLongestPeriod = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// An alarm to evaluate as the pass found it, and what its evaluation said.
struct Evaluated {
    std::string key;
    CatalogRecord record;
    std::string state;
    std::string reason;
};

}  // namespace

std::pair<std::string, std::string> CloudWatch::evaluate_alarm(std::string_view region,
                                                               const json& alarm) {
    const std::int64_t period = integer(alarm, "Period", 60);
    alarms::Tally tally;
    tally.periods = integer(alarm, "EvaluationPeriods", 1);
    tally.needed = integer(alarm, "DatapointsToAlarm", tally.periods);
    // Records the API could not have stored are refused before they reach the arithmetic.
    if (period < 1 || period > kLongestPeriod) throw invalid_value("Period");
    if (tally.periods < 1 || tally.periods > kLongestPeriod)
        throw invalid_value("EvaluationPeriods");
    const std::int64_t current = now();
    const std::int64_t open = floor_div(current, period);
    const metrics::Sample identity = metrics::identity(region, text(alarm, "Namespace"), alarm);
    const std::optional<std::string> unit =
        member(alarm, "Unit") == nullptr ? std::nullopt : std::optional(identity.unit);
    const auto rows = store_->query(identity, period * (open - tally.periods - 2), period * open,
                                    period, unit, current);
    // One datapoint per period, whatever units the rows have.
    std::map<std::int64_t, metrics::Aggregate> merged;
    for (const auto& row : rows) {
        auto [entry, fresh] = merged.try_emplace(row.start, row.aggregate);
        if (!fresh) entry->second = entry->second.merged(row.aggregate);
    }
    for (auto it = merged.rbegin(); it != merged.rend() && tally.real < tally.periods; ++it) {
        const double value = it->second.statistic(text(alarm, "Statistic"));
        const json* threshold = member(alarm, "Threshold");
        if (threshold == nullptr || !threshold->is_number()) throw invalid_value("Threshold");
        ++tally.real;
        if (alarms::breaches(text(alarm, "ComparisonOperator"), value, threshold->get<double>())) {
            ++tally.breaching;
        }
    }
    const json* treat = member(alarm, "TreatMissingData");
    const std::string treat_missing =
        treat != nullptr && treat->is_string() ? treat->get<std::string>() : std::string("missing");
    const json* current_state = member(alarm, "StateValue");
    return {alarms::decide(tally, treat_missing, current_state ? *current_state : json()),
            alarms::reason(tally)};
}

json CloudWatch::alarm(std::string_view region, std::string_view name) {
    const std::string key = alarms::key(region, name);
    CatalogRecord found = catalog_->read([&](const CatalogState& state) -> CatalogRecord {
        const auto at = state.alarms.find(key);
        return at == state.alarms.end() ? nullptr : at->second;
    });
    if (!found) throw alarms::not_found();
    return *found;
}

std::uint64_t CloudWatch::tick() {
    const std::int64_t current = now();
    const std::int64_t minute = floor_div(current, 60);
    // Only the alarms without this minute's mark are taken; the records are shared, not copied.
    const auto due = catalog_->read([&](const CatalogState& state) {
        std::vector<std::pair<std::string, CatalogRecord>> out;
        for (const auto& [key, record] : state.alarms) {
            const json* mark = member(*record, "_lastEvaluatedMinute");
            if (mark == nullptr || alarms::integer_of(*mark) != minute)
                out.emplace_back(key, record);
        }
        return out;
    });
    if (due.empty()) return 0;
    // The retention sweep, once a minute while alarms exist (every write sweeps too).
    store_->write({}, std::nullopt, current);
    // Evaluated with the catalog's lock released: requests do not wait for the metric queries.
    std::vector<Evaluated> evaluated;
    evaluated.reserve(due.size());
    for (const auto& [key, record] : due) {
        try {
            auto [state, reason] = evaluate_alarm(alarms::region_of(key), *record);
            evaluated.push_back({key, record, std::move(state), std::move(reason)});
        } catch (const AwsError& error) {
            spdlog::warn("Alarm {} not evaluated, tried again at the next step: {}", key,
                         error.to_string());
        } catch (const std::exception& error) {
            spdlog::warn("Alarm {} not evaluated, tried again at the next step: {}", key,
                         error.what());
        }
    }
    if (evaluated.empty()) return 0;
    const auto id_source = ids();
    std::uint64_t changed = 0;
    catalog_->commit([&](CatalogBook::Change& change, CommitTime now) {
        changed = 0;
        for (const auto& outcome : evaluated) {
            const auto& stored = change.state().alarms;
            const auto found = stored.find(outcome.key);
            // Changed or deleted since it was read: the next pass evaluates what is stored then.
            if (found == stored.end() || found->second != outcome.record) continue;
            if (member(*outcome.record, "StateValue") == nullptr ||
                *member(*outcome.record, "StateValue") != outcome.state) {
                alarms::transition(change, *id_source,
                                   {account_, alarms::region_of(outcome.key), outcome.key,
                                    outcome.state, outcome.reason, now});
                ++changed;
            }
            auto marked = std::make_shared<json>(*change.state().alarms.at(outcome.key));
            (*marked)["StateReason"] = outcome.reason;
            marked->erase("StateReasonData");
            (*marked)["_lastEvaluatedMinute"] = minute;
            change.put(Shelf::alarms, outcome.key, std::move(marked));
        }
    });
    return changed;
}

}  // namespace quoravin::services::cloudwatch
