// The alarm operations of the CloudWatch API: PutMetricAlarm and its commit, DescribeAlarms,
// DescribeAlarmsForMetric, DescribeAlarmHistory, and the changes of named alarms (DeleteAlarms,
// EnableAlarmActions, DisableAlarmActions, SetAlarmState).
#include <algorithm>
#include <limits>
#include <set>

#include "models/cloudwatch/arns.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"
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

constexpr std::size_t kMaxAlarms = 500;
constexpr std::size_t kMaxNames = 100;
constexpr std::size_t kAlarmPage = 100;
constexpr std::size_t kMaxStateReason = 1023;

// The text of a prefix filter; one that is not text acts as ".".
std::string prefix_filter(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string(".");
}

bool begins_with(const json& value, const std::string& prefix) {
    return value.is_string() && value.get_ref<const std::string&>().starts_with(prefix);
}

// The AlarmNames of DeleteAlarms, EnableAlarmActions and DisableAlarmActions.
std::vector<std::string> alarm_names(const json& input) {
    const json& names = array(input, "AlarmNames");
    if (names.empty() || !text_list(names, kMaxNames))
        throw invalid_value("AlarmNames requires 1..100 names");
    return names.get<std::vector<std::string>>();
}

// Whether the alarm passes the filters of DescribeAlarms (and, `dimensions` given, those of
// DescribeAlarmsForMetric).
bool passes_filters(const json& alarm, const json& input, const metrics::Dimensions* dimensions) {
    if (const json* prefix = member(input, "AlarmNamePrefix")) {
        if (!begins_with(member_or_null(alarm, "AlarmName"), prefix_filter(*prefix))) return false;
    }
    if (const json* state = member(input, "StateValue")) {
        if (member_or_null(alarm, "StateValue") != *state) return false;
    }
    if (const json* action = member(input, "ActionPrefix")) {
        const std::string prefix = prefix_filter(*action);
        bool any = false;
        for (const char* list_name : {"AlarmActions", "OKActions", "InsufficientDataActions"}) {
            const json& list = member_or_null(alarm, list_name);
            if (!list.is_array()) continue;
            any = any || std::any_of(list.begin(), list.end(),
                                     [&](const json& arn) { return begins_with(arn, prefix); });
        }
        if (!any) return false;
    }
    if (dimensions == nullptr) return true;
    for (const char* name : {"Namespace", "MetricName"}) {
        if (member_or_null(alarm, name) != member_or_null(input, name)) return false;
    }
    if (metrics::dimensions(alarm) != *dimensions) return false;
    for (const char* name : {"Statistic", "Unit", "Period"}) {
        const json* wanted = member(input, name);
        if (wanted != nullptr && *wanted != member_or_null(alarm, name)) return false;
    }
    return true;
}

// The record of a put: the input, with what the commit sets, over what an existing record keeps.
json alarm_record(std::string_view region, std::string_view account, const json& input,
                  const alarms::AlarmDefinition& definition, const CatalogRecord& existing,
                  const std::string& generation, std::int64_t now) {
    // Members beginning with "_" are the service's own: never taken from a request.
    json record = alarms::public_alarm(input);
    record.erase("Tags");
    record["AlarmName"] = definition.name;
    record["AlarmArn"] = models::cloudwatch::alarm_arn(region, account, definition.name);
    json dimensions = json::array();
    for (const auto& [name, value] : definition.dimensions) {
        dimensions.push_back({{"Name", name}, {"Value", value}});
    }
    record["Dimensions"] = std::move(dimensions);
    if (member(input, "ActionsEnabled") == nullptr) record["ActionsEnabled"] = true;
    record["TreatMissingData"] = definition.treat_missing;
    record["AlarmConfigurationUpdatedTimestamp"] = now;
    for (const char* list_name : {"AlarmActions", "OKActions", "InsufficientDataActions"}) {
        if (member(input, list_name) == nullptr) record[list_name] = json::array();
    }
    if (existing) {
        record["StateValue"] = member_or_null(*existing, "StateValue");
        for (const char* kept_member : {"StateReason", "StateUpdatedTimestamp", "_tags"}) {
            if (const json* value = member(*existing, kept_member)) record[kept_member] = *value;
        }
    } else {
        record["StateValue"] = "INSUFFICIENT_DATA";
        record["StateReason"] = "Unchecked: Initial alarm creation";
        record["StateUpdatedTimestamp"] = now;
        record["_tags"] = definition.tags;
    }
    record["_generation"] = generation;
    return record;
}

// SetAlarmState on the change: the transition, then the reason and its time in any case.
void set_alarm_state(CatalogBook::Change& change, const ids::IdSource& ids,
                     std::string_view account, std::string_view region, const std::string& key,
                     const json& input, CommitTime now) {
    const std::string_view state = text(input, "StateValue");
    if (state != "OK" && state != "ALARM" && state != "INSUFFICIENT_DATA") {
        throw invalid_value("StateValue");
    }
    const std::string reason = string(input, "StateReason", kMaxStateReason);
    const json* data = member(input, "StateReasonData");
    if (data != nullptr) {
        if (!data->is_string()) throw invalid_value("StateReasonData");
        try {
            models::json::parse(data->get_ref<const std::string&>());
        } catch (const std::exception&) {
            throw invalid_value("StateReasonData must encode JSON");
        }
    }
    alarms::transition(change, ids, {account, region, key, state, reason, now});
    auto alarm = std::make_shared<json>(*change.state().alarms.at(key));
    (*alarm)["StateReason"] = reason;
    (*alarm)["StateUpdatedTimestamp"] = now.seconds;
    if (data != nullptr) (*alarm)["StateReasonData"] = *data;
    change.put(Shelf::alarms, key, std::move(alarm));
}

}  // namespace

json CloudWatch::put_metric_alarm(std::string_view region, const json& input,
                                  std::string_view maker) {
    const auto definition = alarms::check_alarm(region, account_, input);
    transact(region, input, definition, maker);
    return json::object();
}

void CloudWatch::transact(std::string_view region, const json& input,
                          const alarms::AlarmDefinition& definition, std::string_view maker) {
    const std::string generation = ids()->uuid();
    const std::string key = alarms::key(region, definition.name);
    catalog_->commit([&](CatalogBook::Change& change, CommitTime now) {
        const auto& stored = change.state().alarms;
        const auto found = stored.find(key);
        const CatalogRecord existing = found == stored.end() ? nullptr : found->second;
        if (!existing && stored.size() >= kMaxAlarms) {
            throw AwsError::client("LimitExceeded", "Local alarm quota is 500");
        }
        auto record =
            alarm_record(region, account_, input, definition, existing, generation, now.seconds);
        // The one whose rights its actions publish with: the last maker of its configuration.
        if (!maker.empty()) record[std::string(alarms::maker_member)] = maker;
        change.put(Shelf::alarms, key, std::make_shared<const json>(std::move(record)));
        alarms::append_history(change,
                               alarms::history_item(definition.name, "ConfigurationUpdate",
                                                    "Alarm configuration updated",
                                                    alarms::compact(input), region, now.millis),
                               now.seconds);
    });
}

json CloudWatch::describe_alarms(std::string_view region, const json& input, bool for_metric) {
    if (const json* types = member(input, "AlarmTypes")) {
        const bool metric_only =
            types->is_array() && std::all_of(types->begin(), types->end(), [](const json& type) {
                return type == "MetricAlarm";
            });
        if (!metric_only) throw invalid_value("Composite alarms are not supported");
    }
    reject(input, {"ChildrenOfAlarmName", "ParentsOfAlarmName"});
    const json* names = member(input, "AlarmNames");
    if (names != nullptr && !text_list(*names, kMaxNames)) throw invalid_value("AlarmNames");
    std::optional<metrics::Dimensions> dimensions;
    if (for_metric) dimensions = metrics::dimensions(input);
    const metrics::Dimensions* wanted = dimensions ? &*dimensions : nullptr;
    json listed = catalog_->view([&](const CatalogState& state) {
        json out = json::array();
        const auto keep = [&](const CatalogRecord& alarm) {
            if (passes_filters(*alarm, input, wanted)) out.push_back(alarms::public_alarm(*alarm));
        };
        if (names != nullptr) {
            // Named alarms are looked up, then answered in key order.
            std::set<std::string> keys;
            for (const json& name : *names) {
                keys.insert(alarms::key(region, name.get_ref<const std::string&>()));
            }
            for (const auto& key : keys) {
                const auto found = state.alarms.find(key);
                if (found != state.alarms.end()) keep(found->second);
            }
            return out;
        }
        const std::string scope = alarms::key(region, "");
        for (auto it = state.alarms.lower_bound(scope);
             it != state.alarms.end() && it->first.starts_with(scope); ++it) {
            keep(it->second);
        }
        return out;
    });
    json result = page(input, std::move(listed), "MetricAlarms", kAlarmPage);
    result["CompositeAlarms"] = json::array();
    return result;
}

json CloudWatch::change_alarms(std::string_view region, std::string_view operation,
                               const json& input) {
    const bool setting = operation == "SetAlarmState";
    const std::vector<std::string> names =
        setting ? std::vector<std::string>{std::string(text(input, "AlarmName"))}
                : alarm_names(input);
    const auto id_source = setting ? ids() : nullptr;
    catalog_->commit([&](CatalogBook::Change& change, CommitTime now) {
        const auto& state = change.state();
        if (operation != "DeleteAlarms") {
            for (const auto& name : names) {
                if (!state.alarms.contains(alarms::key(region, name))) throw alarms::not_found();
            }
        }
        std::set<std::string> deleted;
        for (const auto& name : names) {
            const std::string key = alarms::key(region, name);
            if (operation == "DeleteAlarms") {
                if (state.alarms.contains(key)) {
                    change.put(Shelf::alarms, key, nullptr);
                    deleted.insert(key);
                }
            } else if (setting) {
                set_alarm_state(change, *id_source, account_, region, key, input, now);
            } else {
                const bool enabled = operation == "EnableAlarmActions";
                const auto& alarm = state.alarms.at(key);
                if (member_or_null(*alarm, "ActionsEnabled") == enabled) continue;
                auto changed = std::make_shared<json>(*alarm);
                (*changed)["ActionsEnabled"] = enabled;
                change.put(Shelf::alarms, key, std::move(changed));
            }
        }
        if (deleted.empty()) return;
        // Undelivered actions of a deleted alarm are dropped with it.
        std::vector<std::string> dropped;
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

json CloudWatch::describe_alarm_history(std::string_view region, const json& input) {
    const json* start_member = member(input, "StartDate");
    const json* end_member = member(input, "EndDate");
    const std::int64_t start = start_member == nullptr ? std::numeric_limits<std::int64_t>::min()
                                                       : time_millis(*start_member);
    const std::int64_t end =
        end_member == nullptr ? std::numeric_limits<std::int64_t>::max() : time_millis(*end_member);
    const json* name = member(input, "AlarmName");
    const json* type = member(input, "HistoryItemType");
    std::vector<std::pair<std::int64_t, json>> items =
        catalog_->view([&](const CatalogState& state) {
            std::vector<std::pair<std::int64_t, json>> out;
            // Newest written first, so that a stable sort by time lists items of one moment newest
            // first too.
            for (auto it = state.history.rbegin(); it != state.history.rend(); ++it) {
                const json& item = *it->second;
                if (member_or_null(item, "_region") != region) continue;
                if (name != nullptr && member_or_null(item, "AlarmName") != *name) continue;
                if (type != nullptr && member_or_null(item, "HistoryItemType") != *type) continue;
                const auto stamp = alarms::history_millis(item);
                if (!stamp || *stamp < start || *stamp > end) continue;
                json copy = item;
                copy.erase("_region");
                out.emplace_back(*stamp, std::move(copy));
            }
            return out;
        });
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (member_or_null(input, "ScanBy") == "TimestampAscending")
        std::reverse(items.begin(), items.end());
    json listed = json::array();
    for (auto& [_, item] : items) listed.push_back(std::move(item));
    return page(input, std::move(listed), "AlarmHistoryItems", kAlarmPage);
}

}  // namespace quoravin::services::cloudwatch
