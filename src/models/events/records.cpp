#include "models/events/records.hpp"

namespace quoravin::models::events {

using json::Fields;
using nlohmann::json;

namespace {

json optional_json(const std::optional<std::string>& value) {
    return value ? json(*value) : json(nullptr);
}

Region region_of(const Fields& fields) { return Region(fields.text("region")); }

}  // namespace

const char* state_name(RuleState state) {
    return state == RuleState::Enabled ? "Enabled" : "Disabled";
}

json target_json(const Target& target) {
    json out = {{"id", target.id},
                {"arn", target.arn},
                {"input", optional_json(target.input)},
                {"input_path", optional_json(target.input_path)},
                {"sqs_message_group_id", optional_json(target.sqs_message_group_id)}};
    // Written only when known, so that a target put without one reads as before.
    if (target.maker) out["maker"] = *target.maker;
    return out;
}

json rule_json(const Rule& rule) {
    json targets = json::array();
    for (const auto& target : rule.targets) targets.push_back(target_json(target));
    return {{"name", rule.name},
            {"arn", rule.arn},
            {"bus", rule.bus},
            {"region", rule.region.name()},
            {"event_pattern", optional_json(rule.event_pattern)},
            {"schedule_expression", optional_json(rule.schedule_expression)},
            {"state", state_name(rule.state)},
            {"description", optional_json(rule.description)},
            {"role_arn", optional_json(rule.role_arn)},
            {"targets", std::move(targets)}};
}

json bus_json(const EventBus& bus) {
    return {{"name", bus.name}, {"arn", bus.arn}, {"region", bus.region.name()}};
}

Target target_from(const json& value) {
    const Fields fields(value, "target");
    return {fields.text("id"),
            fields.text("arn"),
            fields.optional_text("input"),
            fields.optional_text("input_path"),
            fields.optional_text("sqs_message_group_id"),
            fields.optional_text("maker")};
}

Rule rule_from(const json& value) {
    const Fields fields(value, "rule");
    Rule rule;
    rule.name = fields.text("name");
    rule.arn = fields.text("arn");
    rule.bus = fields.text("bus");
    rule.region = region_of(fields);
    rule.event_pattern = fields.optional_text("event_pattern");
    rule.schedule_expression = fields.optional_text("schedule_expression");
    const auto state = fields.text("state");
    if (state == "Enabled") {
        rule.state = RuleState::Enabled;
    } else if (state == "Disabled") {
        rule.state = RuleState::Disabled;
    } else {
        fields.fail("member state is neither Enabled nor Disabled");
    }
    rule.description = fields.optional_text("description");
    rule.role_arn = fields.optional_text("role_arn");
    for (const auto& target : fields.array("targets")) rule.targets.push_back(target_from(target));
    return rule;
}

EventBus bus_from(const json& value) {
    const Fields fields(value, "bus");
    return {fields.text("name"), fields.text("arn"), region_of(fields)};
}

}  // namespace quoravin::models::events
