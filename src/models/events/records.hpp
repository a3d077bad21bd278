// The EventBridge records: rules with their targets, custom event buses and a rule's state, with
// their JSON form in the "events" catalog document and the change log's records (every field
// written, absent optional values as null; required keys must be there when read, optional ones
// may be missing or null, unknown keys are skipped, a value of the wrong type fails). Plain values,
// copied freely and safe to share between threads.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "models/json/fields.hpp"
#include "models/region.hpp"

namespace quoravin::models::events {

using region::Region;

enum class RuleState { Enabled, Disabled };

struct Target {
    std::string id;
    std::string arn;
    std::optional<std::string> input;
    std::optional<std::string> input_path;
    std::optional<std::string> sqs_message_group_id;

    bool operator==(const Target&) const = default;
};

struct Rule {
    std::string name;
    std::string arn;
    std::string bus;  // "default" for the default bus
    Region region;
    std::optional<std::string> event_pattern;
    std::optional<std::string> schedule_expression;
    RuleState state = RuleState::Enabled;
    std::optional<std::string> description;
    std::optional<std::string> role_arn;
    std::vector<Target> targets;

    bool operator==(const Rule&) const = default;
};

struct EventBus {
    std::string name;
    std::string arn;
    Region region;

    bool operator==(const EventBus&) const = default;
};

// "Enabled" or "Disabled".
const char* state_name(RuleState state);

nlohmann::json target_json(const Target& target);
nlohmann::json rule_json(const Rule& rule);
nlohmann::json bus_json(const EventBus& bus);

// Each throws json::RecordError naming what does not read.
Target target_from(const nlohmann::json& value);
Rule rule_from(const nlohmann::json& value);
EventBus bus_from(const nlohmann::json& value);

}  // namespace quoravin::models::events
