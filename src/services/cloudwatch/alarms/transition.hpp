// One state change of a metric alarm on a change of the monitoring catalog: the alarm's state
// members, one "CloudWatch Alarm State Change" event record and (actions enabled) one SNS action
// record per action of the new state in the outbox, and a "StateUpdate" history item. It sends
// nothing; the action drain does. Stateless; runs under the catalog lock its caller holds, and
// leaves no trace when the caller's commit fails.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "services/cloudwatch/catalog.hpp"
#include "services/ids/id_source.hpp"

namespace quoravin::services::cloudwatch::alarms {

// A transition is refused while the outbox holds more records than this.
inline constexpr std::size_t kMaxOutbox = 10000;

// What a transition is told besides the change: who, which alarm, to what, when.
struct StateChange {
    std::string_view account;
    std::string_view region;
    std::string key;  // the alarm key
    std::string_view state;
    std::string_view reason;
    CommitTime now;
};

// Applies the change. A state equal to the alarm's changes nothing. Refuses "ResourceNotFound"
// (no alarm under the key) and "InternalFailure" "Alarm delivery outbox is full" before writing.
void transition(CatalogBook::Change& change, const ids::IdSource& ids, const StateChange& to);

// The event envelope and the notification text of a transition of `alarm` (its record after
// the change) from `old_alarm`, with the delivery identifier `id`.
nlohmann::json state_change_event(const nlohmann::json& alarm, const nlohmann::json& old_alarm,
                                  const StateChange& to, const std::string& id);
std::string notification(const nlohmann::json& alarm, const nlohmann::json& old_alarm,
                         const StateChange& to);

// "ResourceNotFound" (400) "Alarm or dashboard does not exist".
models::error::AwsError not_found();

}  // namespace quoravin::services::cloudwatch::alarms
