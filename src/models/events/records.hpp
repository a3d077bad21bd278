// The EventBridge records: rules with their targets, custom event buses and a rule's state, with
// their JSON form in the "events" catalog document and the change log's records (every field
// written, absent optional values as null; required keys must be there when read, optional ones
// may be missing or null, unknown keys are skipped, a value of the wrong type fails). Plain values,
// copied freely and safe to share between threads.
#pragma once

#include <cstdint>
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
    // The principal whose rights each send to the target is decided for (who put it: the role of
    // her session, else her ARN); none for a target put while nothing enforced it.
    std::optional<std::string> maker = std::nullopt;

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

// One PutEvents entry as the request layer read it.
struct EventEntry {
    std::optional<std::string> source;
    std::optional<std::string> detail_type;
    std::optional<std::string> detail;  // JSON text, as the client wrote it
    std::string bus = "default";        // a name or an ARN
    std::vector<std::string> resources;
    std::optional<std::int64_t> time_ms;  // milliseconds since the epoch, years 0000 to 9999
};

// The failure of one PutEvents entry: its position in the request, and what reaches the client.
struct FailedEntry {
    std::string id;
    std::string code;
    std::string message;

    bool operator==(const FailedEntry&) const = default;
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
