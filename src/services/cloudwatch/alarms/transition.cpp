/*
 * Moves an alarm to a new state and, in the same catalog change, queues what the outside world is
 * to be told. `transition` keeps the old record beside an edited copy; the event and notification
 * builders read both, taking the configuration from the new one and the previous state from the
 * old one. The outbox records are put first, then the alarm, then the history item. The small
 * readers at the top turn absent members into fixed defaults, so an incomplete record still gives
 * a complete message.
 */
#include "services/cloudwatch/alarms/transition.hpp"

#include <cctype>

#include "models/error.hpp"
#include "services/cloudwatch/alarms/history.hpp"
#include "services/cloudwatch/alarms/records.hpp"

namespace quoravin::services::cloudwatch::alarms {

using models::error::AwsError;
using nlohmann::json;

namespace {

// A member of the record, null when absent.
json field(const json& record, const char* name) {
    // Looked up with `find` because `operator[]` on a const object must not be given an absent
    // key.
    const auto found = record.find(name);
    return found == record.end() ? json(nullptr) : *found;
}

// An absent description is sent as an empty string, where `field` would give null.
json description(const json& alarm) {
    const auto found = alarm.find("AlarmDescription");
    return found == alarm.end() ? json("") : *found;
}

// Returns a reference into the alarm, which must outlive its use. The static empty array gives the
// fallback a lifetime long enough to be returned the same way.
const json& dimension_list(const json& alarm) {
    static const json none = json::array();
    const auto found = alarm.find("Dimensions");
    return found != alarm.end() && found->is_array() ? *found : none;
}

// The cast to unsigned char is needed because `toupper` is undefined for negative values other
// than EOF, which a plain char may hold for non-ASCII bytes.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The text of a string member ("" otherwise).
std::string text_of(const json& record, const char* name) {
    const auto found = record.find(name);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

AwsError not_found() {
    return AwsError::client("ResourceNotFound", "Alarm or dashboard does not exist");
}

json state_change_event(const json& alarm, const json& old_alarm, const StateChange& to,
                        const std::string& id) {
    const std::string now = rfc3339(to.now.seconds);
    const auto old_stamp = old_alarm.find("StateUpdatedTimestamp");
    // Empty when the stamp is absent or not a 64-bit integer; the previous state then carries the
    // time of this change instead.
    const auto old_seconds = old_stamp == old_alarm.end() ? std::nullopt : integer_of(*old_stamp);
    // Here the dimensions form one object keyed by name, so a repeated name keeps its last value.
    // The notification lists them as name and value pairs, in order and with repeats.
    json dimensions = json::object();
    for (const json& dimension : dimension_list(alarm)) {
        if (!dimension.is_object()) continue;
        dimensions[text_of(dimension, "Name")] = field(dimension, "Value");
    }
    const json metric_stat = {{"metric",
                               {{"namespace", field(alarm, "Namespace")},
                                {"name", field(alarm, "MetricName")},
                                {"dimensions", std::move(dimensions)}}},
                              {"period", field(alarm, "Period")},
                              {"stat", field(alarm, "Statistic")}};
    const json detail = {
        {"alarmName", field(alarm, "AlarmName")},
        {"state", {{"value", to.state}, {"reason", to.reason}, {"timestamp", now}}},
        {"previousState",
         {{"value", field(old_alarm, "StateValue")},
          {"reason", field(old_alarm, "StateReason")},
          {"timestamp", old_seconds ? rfc3339(*old_seconds) : now}}},
        {"configuration",
         {{"description", description(alarm)},
          {"metrics", json::array({{{"id", "m1"}, {"metricStat", metric_stat}}})}}}};
    return {{"version", "0"},
            {"id", id},
            {"detail-type", "CloudWatch Alarm State Change"},
            {"source", "aws.cloudwatch"},
            {"account", to.account},
            {"time", now},
            {"region", to.region},
            {"resources", json::array({field(alarm, "AlarmArn")})},
            {"detail", detail}};
}

std::string notification(const json& alarm, const json& old_alarm, const StateChange& to) {
    json dimensions = json::array();
    for (const json& dimension : dimension_list(alarm)) {
        if (!dimension.is_object()) continue;
        dimensions.push_back(
            {{"name", field(dimension, "Name")}, {"value", field(dimension, "Value")}});
    }
    // Only this message has the statistic in capitals, "Average" becoming "AVERAGE"; the event
    // passes it on as stored.
    json trigger = {{"StatisticType", "Statistic"},
                    {"Statistic", upper(text_of(alarm, "Statistic"))},
                    {"Dimensions", std::move(dimensions)}};
    for (const char* name :
         {"MetricName", "Namespace", "Unit", "Period", "EvaluationPeriods", "DatapointsToAlarm",
          "ComparisonOperator", "Threshold", "TreatMissingData"}) {
        // Settings the alarm lacks, such as Unit, still appear in the trigger, with null as their
        // value.
        trigger[name] = field(alarm, name);
    }
    const json message = {{"AlarmName", field(alarm, "AlarmName")},
                          {"AlarmDescription", description(alarm)},
                          {"AWSAccountId", to.account},
                          {"AlarmArn", field(alarm, "AlarmArn")},
                          {"NewStateValue", to.state},
                          {"NewStateReason", to.reason},
                          {"OldStateValue", field(old_alarm, "StateValue")},
                          {"StateChangeTime", rfc3339(to.now.seconds)},
                          {"Region", to.region},
                          {"Trigger", std::move(trigger)}};
    return compact(message);
}

void transition(CatalogBook::Change& change, const ids::IdSource& ids, const StateChange& to) {
    const auto& state = change.state();
    const auto found = state.alarms.find(to.key);
    if (found == state.alarms.end()) throw not_found();
    // Holding the shared record keeps the old values readable after the catalog entry is replaced
    // below.
    const CatalogRecord old_alarm = found->second;
    // Leaves before anything is put, so repeating the current state queues no event and adds no
    // history.
    if (field(*old_alarm, "StateValue") == to.state) return;
    // Checked once, ahead of the writes. With 10000 pending records the transition still goes
    // through and may add several; at 10001 it is refused.
    if (state.pending.size() > kMaxOutbox) {
        throw AwsError::internal("Alarm delivery outbox is full");
    }
    // Edits go to a private copy because the stored record is shared with readers that took it
    // earlier.
    auto alarm = std::make_shared<json>(*old_alarm);
    (*alarm)["StateValue"] = to.state;
    (*alarm)["StateReason"] = to.reason;
    (*alarm)["StateUpdatedTimestamp"] = to.now.seconds;
    (*alarm)["StateTransitionedTimestamp"] = to.now.seconds;

    // One identifier serves the whole transition. It is the event's own id and the prefix of each
    // outbox key, as in id + ":event" and id + ":sns:0", so the suffixes keep the records apart.
    const std::string id = ids.uuid();
    // Adds the members common to both kinds of record; `next` starts at the second of the change
    // and `attempts` at zero.
    const auto outbox = [&](const std::string& suffix, json record) {
        record["alarmKey"] = to.key;
        record["region"] = to.region;
        record["attempts"] = 0;
        record["next"] = to.now.seconds;
        change.put(Shelf::pending, id + suffix, std::make_shared<const json>(std::move(record)));
    };
    outbox(":event", {{"event", state_change_event(*alarm, *old_alarm, to, id)}});
    // An absent ActionsEnabled reads as null, which is not equal to true, so such an alarm gets
    // the event record but no action records.
    if (field(*alarm, "ActionsEnabled") == true) {
        // Any state other than ALARM or OK selects the insufficient data list.
        const char* list_name = to.state == "ALARM" ? "AlarmActions"
                                : to.state == "OK"  ? "OKActions"
                                                    : "InsufficientDataActions";
        const json actions = field(*alarm, list_name);
        if (actions.is_array() && !actions.empty()) {
            const std::string message = notification(*alarm, *old_alarm, to);
            // Each publication is decided for the alarm's maker when it is made.
            const auto maker = alarm->find(std::string(maker_member));
            // The index is part of the outbox key, so a topic listed twice gets two records rather
            // than one overwriting the other.
            for (std::size_t i = 0; i < actions.size(); ++i) {
                json record = {{"topic", actions[i]}, {"message", message}};
                if (maker != alarm->end()) record["maker"] = *maker;
                outbox(":sns:" + std::to_string(i), std::move(record));
            }
        }
    }
    const json data = {{"version", "1.0"},
                       {"oldState",
                        {{"stateValue", field(*old_alarm, "StateValue")},
                         {"stateReason", field(*old_alarm, "StateReason")}}},
                       {"newState", {{"stateValue", to.state}, {"stateReason", to.reason}}}};
    const std::string summary =
        "Alarm updated from " + text_of(*old_alarm, "StateValue") + " to " + std::string(to.state);
    // Read now because the next line moves `alarm` away and leaves the pointer empty.
    const json alarm_name = field(*alarm, "AlarmName");
    change.put(Shelf::alarms, to.key, std::move(alarm));
    append_history(
        change,
        history_item(alarm_name, "StateUpdate", summary, compact(data), to.region, to.now.millis),
        to.now.seconds);
}

}  // namespace quoravin::services::cloudwatch::alarms
