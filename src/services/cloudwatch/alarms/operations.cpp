// The alarm operations of the CloudWatch API: PutMetricAlarm and its commit, DescribeAlarms,
// DescribeAlarmsForMetric, DescribeAlarmHistory, and the changes of named alarms (DeleteAlarms,
// EnableAlarmActions, DisableAlarmActions, SetAlarmState).
#include <algorithm>
#include <limits>
#include <set>

#include "models/cloudwatch/arns.hpp"
#include "models/error.hpp"
#include "services/cloudwatch/alarms/definition.hpp"
#include "services/cloudwatch/alarms/history.hpp"
#include "services/cloudwatch/alarms/records.hpp"
#include "services/cloudwatch/alarms/transition.hpp"
#include "services/cloudwatch/catalog.hpp"
#include "services/cloudwatch/cloudwatch.hpp"
#include "services/cloudwatch/input.hpp"
#include "services/cloudwatch/paging.hpp"

namespace quoravin::services::cloudwatch {

using models::error::AwsError;
using nlohmann::json;

namespace {

// Compared with the size of the whole alarm map in transact, so the alarms of all regions count
// together.
constexpr std::size_t kMaxAlarms = 500;

// A value that is not text never matches, while an empty prefix matches any text.
bool begins_with(const json& value, const std::string& prefix) {
    return value.is_string() && value.get_ref<const std::string&>().starts_with(prefix);
}

// Whether the alarm passes the filters of DescribeAlarms (and, `metric` given, those of
// DescribeAlarmsForMetric, whose dimensions are `dimensions`).
bool passes_filters(const json& alarm, const DescribeAlarms& filters,
                    const DescribeAlarmsForMetric* metric, const metrics::Dimensions* dimensions) {
    if (filters.alarm_name_prefix) {
        if (!begins_with(member_or_null(alarm, "AlarmName"), *filters.alarm_name_prefix)) {
            return false;
        }
    }
    // Once a state filter is given, an alarm without a text StateValue fails it, whatever the
    // filter asks for.
    if (filters.state_value.given) {
        const json& state = member_or_null(alarm, "StateValue");
        if (!state.is_string() ||
            !filters.state_value.passes(state.get_ref<const std::string&>())) {
            return false;
        }
    }
    // One matching ARN in any of the three lists is enough, and a list that is missing or not an
    // array is skipped rather than refused.
    if (filters.action_prefix) {
        const std::string& prefix = *filters.action_prefix;
        bool any = false;
        for (const char* list_name : {"AlarmActions", "OKActions", "InsufficientDataActions"}) {
            const json& list = member_or_null(alarm, list_name);
            if (!list.is_array()) continue;
            any = any || std::any_of(list.begin(), list.end(),
                                     [&](const json& arn) { return begins_with(arn, prefix); });
        }
        if (!any) return false;
    }
    // DescribeAlarms is done here. Past this point `dimensions` is dereferenced, so it must be set
    // whenever `metric` is; describe_alarms derives one from the other.
    if (metric == nullptr) return true;
    // An absent `wanted` makes this false, so Namespace and MetricName must both be given for any
    // alarm to match. Statistic, Unit and Period further down are skipped when absent instead.
    const auto same_text = [&](const char* name, const std::optional<std::string>& wanted) {
        const json& value = member_or_null(alarm, name);
        return wanted && value.is_string() && value.get_ref<const std::string&>() == *wanted;
    };
    if (!same_text("Namespace", metric->namespace_)) return false;
    if (!same_text("MetricName", metric->metric_name)) return false;
    // The dimensions must be equal, not merely contained: an alarm on Host=a is not found by a
    // query that names no dimensions.
    if (metrics::dimensions(alarm) != *dimensions) return false;
    const std::pair<const char*, const std::optional<json>*> compared[] = {
        {"Statistic", &metric->statistic}, {"Unit", &metric->unit}, {"Period", &metric->period}};
    // Compared as JSON values, so an alarm that lacks the member reads as null and differs from a
    // wanted text or number.
    for (const auto& [name, wanted] : compared) {
        if (*wanted && **wanted != member_or_null(alarm, name)) return false;
    }
    return true;
}

// The record of a put: the input, with what the commit sets, over what an existing record keeps.
json alarm_record(std::string_view region, std::string_view account, const json& configuration,
                  const alarms::AlarmDefinition& definition, const CatalogRecord& existing,
                  const std::string& generation, std::int64_t now) {
    // Members beginning with "_" are the service's own: never taken from a request.
    json record = alarms::public_alarm(configuration);
    // Tags are kept only as "_tags", written from the checked definition when the alarm is
    // created. Leaving the input member in would store a second copy that a later put could make
    // disagree.
    record.erase("Tags");
    record["AlarmName"] = definition.name;
    record["AlarmArn"] = models::cloudwatch::alarm_arn(region, account, definition.name);
    json dimensions = json::array();
    // Written back from the checked definition, so a request without Dimensions stores an empty
    // array.
    for (const auto& [name, value] : definition.dimensions) {
        dimensions.push_back({{"Name", name}, {"Value", value}});
    }
    record["Dimensions"] = std::move(dimensions);
    // Defaults fill only what the input lacks; an explicit false stays false.
    if (member(configuration, "ActionsEnabled") == nullptr) record["ActionsEnabled"] = true;
    record["TreatMissingData"] = definition.treat_missing;
    record["AlarmConfigurationUpdatedTimestamp"] = now;
    for (const char* list_name : {"AlarmActions", "OKActions", "InsufficientDataActions"}) {
        if (member(configuration, list_name) == nullptr) record[list_name] = json::array();
    }
    // A put over an existing alarm changes its definition, not its state. Tags sent with such a
    // put are ignored, since `definition.tags` is read only in the other branch.
    if (existing) {
        record["StateValue"] = member_or_null(*existing, "StateValue");
        // Copied only when present, so no null members appear. Other members of the old record are
        // not carried over, StateTransitionedTimestamp among them.
        for (const char* kept_member : {"StateReason", "StateUpdatedTimestamp", "_tags"}) {
            if (const json* value = member(*existing, kept_member)) record[kept_member] = *value;
        }
    } else {
        record["StateValue"] = "INSUFFICIENT_DATA";
        record["StateReason"] = "Unchecked: Initial alarm creation";
        record["StateUpdatedTimestamp"] = now;
        record["_tags"] = definition.tags;
    }
    // New with every put, even one that repeats the same configuration, so two definitions under
    // one name can be told apart.
    record["_generation"] = generation;
    return record;
}

// SetAlarmState on the change: the transition, then the reason and its time in any case.
void set_state(CatalogBook::Change& change, const ids::IdSource& ids, std::string_view account,
               std::string_view region, const std::string& key, const SetAlarmState& asked,
               CommitTime now) {
    // Reading a field raises the refusal it holds. All three are read before the first change, but
    // after the caller has found the alarm: a missing alarm asked for the state "Alarm" is
    // answered with ResourceNotFound, not with a StateValue refusal.
    const std::string& state = *asked.state_value;
    const std::string& reason = *asked.state_reason;
    const auto& data = *asked.state_reason_data;
    alarms::transition(change, ids, {account, region, key, state, reason, now});
    // Copied after the transition, which may have stored a new record under this key; a copy taken
    // earlier would overwrite its changes with old values.
    auto alarm = std::make_shared<json>(*change.state().alarms.at(key));
    (*alarm)["StateReason"] = reason;
    (*alarm)["StateUpdatedTimestamp"] = now.seconds;
    // Without new data, the member stays as the transition left it.
    if (data) (*alarm)["StateReasonData"] = *data;
    change.put(Shelf::alarms, key, std::move(alarm));
}

}  // namespace

// The definition is checked before the commit starts, so a refused request leaves neither an alarm
// nor a history item behind.
json CloudWatch::put_metric_alarm(std::string_view region, const PutMetricAlarm& alarm,
                                  std::string_view maker) {
    const auto definition = alarms::check_alarm(region, account_, alarm);
    transact(region, alarm, definition, maker);
    return json::object();
}

// Whatever depends on the stored alarms is decided inside the commit: whether the name exists,
// whether the quota allows one more and what state carries over. The generation and the key need
// no catalog and are made beforehand.
void CloudWatch::transact(std::string_view region, const PutMetricAlarm& alarm,
                          const alarms::AlarmDefinition& definition, std::string_view maker) {
    const json& configuration = *alarm.configuration;
    const std::string generation = ids()->uuid();
    const std::string key = alarms::key(region, definition.name);
    catalog_->commit([&](CatalogBook::Change& change, CommitTime now) {
        const auto& stored = change.state().alarms;
        const auto found = stored.find(key);
        // Null stands for a new alarm, and alarm_record picks its branch by that. Holding the
        // record itself, not the iterator, keeps it usable whatever the put does to the map.
        const CatalogRecord existing = found == stored.end() ? nullptr : found->second;
        // The quota stops new names only: with 500 alarms stored, a put of one of them still
        // passes and a 501st name is refused. This throws before the change has been touched.
        if (!existing && stored.size() >= kMaxAlarms) {
            throw AwsError::client("LimitExceeded", "Local alarm quota is 500");
        }
        // The record is built anew and takes only state and tags from the old one, so the maker of
        // an earlier put does not carry over when this put has none.
        auto record = alarm_record(region, account_, configuration, definition, existing,
                                   generation, now.seconds);
        // The one whose rights its actions publish with: the last maker of its configuration.
        if (!maker.empty()) record[std::string(alarms::maker_member)] = maker;
        change.put(Shelf::alarms, key, std::make_shared<const json>(std::move(record)));
        // Belongs to the same commit as the alarm, so the two are stored together. The data is the
        // configuration as requested, not the record with its defaults.
        alarms::append_history(
            change,
            alarms::history_item(definition.name, "ConfigurationUpdate",
                                 "Alarm configuration updated", alarms::compact(configuration),
                                 region, now.millis),
            now.seconds);
    });
}

// Serves both describe operations; `metric` is null for DescribeAlarms. The two bare dereferences
// discard their values: they are there to raise a refusal those fields hold, such as the one for
// composite alarms, before the catalog is read. Removing them would let such requests through.
json CloudWatch::describe_alarms(std::string_view region, const DescribeAlarms& filters,
                                 const DescribeAlarmsForMetric* metric) {
    *filters.alarm_types;
    *filters.unsupported;
    const auto& names = *filters.alarm_names;
    // Points into `metric`, which outlives the view below.
    const metrics::Dimensions* wanted = metric == nullptr ? nullptr : &*metric->dimensions;
    // The matches are copied out as public alarms, so paging works on its own data after the view
    // has ended.
    json listed = catalog_->view([&](const CatalogState& state) {
        json out = json::array();
        const auto keep = [&](const CatalogRecord& alarm) {
            if (passes_filters(*alarm, filters, metric, wanted)) {
                out.push_back(alarms::public_alarm(*alarm));
            }
        };
        if (names) {
            // Named alarms are looked up, then answered in key order.
            std::set<std::string> keys;
            // The set also folds duplicates, so a name asked for twice is answered once. Names
            // without an alarm are left out silently.
            for (const auto& name : *names) keys.insert(alarms::key(region, name));
            for (const auto& key : keys) {
                const auto found = state.alarms.find(key);
                if (found != state.alarms.end()) keep(found->second);
            }
            return out;
        }
        // The key of an empty name is the common start of the region's keys. As the map is
        // ordered, the walk begins at the first key with that start and ends at the first without
        // it, never visiting the other regions.
        const std::string scope = alarms::key(region, "");
        for (auto it = state.alarms.lower_bound(scope);
             it != state.alarms.end() && it->first.starts_with(scope); ++it) {
            keep(it->second);
        }
        return out;
    });
    json result = page(filters.page, std::move(listed), "MetricAlarms");
    result["CompositeAlarms"] = json::array();
    return result;
}

json CloudWatch::set_alarm_state(std::string_view region, const SetAlarmState& state) {
    const std::string key = alarms::key(region, *state.alarm_name);
    const auto id_source = ids();
    catalog_->commit([&](CatalogBook::Change& change, CommitTime now) {
        // Tested inside the commit, because set_state looks the key up with at() and needs the
        // alarm to be there still. It also comes before the fields of the request are read.
        if (!change.state().alarms.contains(key)) throw alarms::not_found();
        set_state(change, *id_source, account_, region, key, state, now);
    });
    return json::object();
}

// Runs three operations told apart by name: anything other than "DeleteAlarms" and
// "EnableAlarmActions" disables the actions.
json CloudWatch::change_alarms(std::string_view region, std::string_view operation,
                               const Texts& alarm_names) {
    const std::vector<std::string>& names = *alarm_names;
    catalog_->commit([&](CatalogBook::Change& change, CommitTime) {
        const auto& state = change.state();
        // A pass of its own, before anything is put, so that {"a", "missing"} is refused without
        // touching "a". Deletion skips it, since names without an alarm are ignored there.
        if (operation != "DeleteAlarms") {
            for (const auto& name : names) {
                if (!state.alarms.contains(alarms::key(region, name))) throw alarms::not_found();
            }
        }
        std::set<std::string> deleted;
        for (const auto& name : names) {
            const std::string key = alarms::key(region, name);
            if (operation == "DeleteAlarms") {
                // Only alarms that were really there enter `deleted`, which decides below whether
                // the queue has to be searched at all.
                if (state.alarms.contains(key)) {
                    change.put(Shelf::alarms, key, nullptr);
                    deleted.insert(key);
                }
            } else {
                const bool enabled = operation == "EnableAlarmActions";
                // Cannot throw: the first pass has found every name, and this branch removes
                // nothing.
                const auto& alarm = state.alarms.at(key);
                // An alarm that already has the wanted value is not written again.
                if (member_or_null(*alarm, "ActionsEnabled") == enabled) continue;
                auto changed = std::make_shared<json>(*alarm);
                (*changed)["ActionsEnabled"] = enabled;
                change.put(Shelf::alarms, key, std::move(changed));
            }
        }
        if (deleted.empty()) return;
        // Undelivered actions of a deleted alarm are dropped with it.
        std::vector<std::string> dropped;
        // Keys are gathered first and removed afterwards, as removing entries from the map during
        // this walk could invalidate its iterator. The match is on the full key, so an alarm of
        // the same name in another region keeps its queued actions.
        for (const auto& [record_key, record] : state.pending) {
            const json& alarm_key = member_or_null(*record, "alarmKey");
            if (alarm_key.is_string() && deleted.contains(alarm_key.get<std::string>())) {
                dropped.push_back(record_key);
            }
        }
        for (const auto& record_key : dropped) change.put(Shelf::pending, record_key, nullptr);
    });
    return json::object();
}

json CloudWatch::describe_alarm_history(std::string_view region,
                                        const DescribeAlarmHistory& filters) {
    // An absent bound becomes the extreme of the type, so one comparison covers every case. Both
    // bounds are in milliseconds and inclusive; a start after the end matches nothing.
    const std::int64_t start =
        filters.start_date->value_or(std::numeric_limits<std::int64_t>::min());
    const std::int64_t end = filters.end_date->value_or(std::numeric_limits<std::int64_t>::max());
    // A filter that was not given passes everything, even a missing member; one that was given
    // fails any value that is not text.
    const auto passes = [](const TextFilter& filter, const json& value) {
        return !filter.given ||
               (value.is_string() && filter.passes(value.get_ref<const std::string&>()));
    };
    std::vector<std::pair<std::int64_t, json>> items =
        catalog_->view([&](const CatalogState& state) {
            std::vector<std::pair<std::int64_t, json>> out;
            // Newest written first, so that a stable sort by time lists items of one moment newest
            // first too.
            for (auto it = state.history.rbegin(); it != state.history.rend(); ++it) {
                const json& item = *it->second;
                if (member_or_null(item, "_region") != region) continue;
                if (!passes(filters.alarm_name, member_or_null(item, "AlarmName"))) continue;
                if (!passes(filters.history_item_type, member_or_null(item, "HistoryItemType"))) {
                    continue;
                }
                const auto stamp = alarms::history_millis(item);
                // An item without a readable time is never listed, not even when no dates were
                // asked for.
                if (!stamp || *stamp < start || *stamp > end) continue;
                // The stored item is shared and const, so the region mark is removed from a copy.
                json copy = item;
                copy.erase("_region");
                out.emplace_back(*stamp, std::move(copy));
            }
            return out;
        });
    // Must be stable: items with equal milliseconds keep the newest-written-first order of the
    // walk above.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Reversing the finished list, rather than sorting the other way, also turns items of one
    // moment around, so ascending is the exact mirror of the default order.
    if (filters.ascending) std::reverse(items.begin(), items.end());
    json listed = json::array();
    for (auto& [_, item] : items) listed.push_back(std::move(item));
    return page(filters.page, std::move(listed), "AlarmHistoryItems");
}

}  // namespace quoravin::services::cloudwatch
