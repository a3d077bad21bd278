/*
 * Reads the rule parameters of a request into plain values and writes a stored rule back as XML.
 * The readers throw at the first group or value they refuse, so a caller gets a complete result or
 * none. They check the form of the request; limits on the number of conditions or values are not
 * applied here.
 */
#include "routes/elbv2/rules.hpp"

namespace quoravin::routes::elbv2::rules {

namespace {

using models::xml::XmlNode;

// Fits in 16 bits (at most 65535), which the cast in priority() relies on.
constexpr std::int64_t max_priority = 50000;

// The text values of a list, each as a `member`.
XmlNode texts(std::string wrapper, const std::vector<std::string>& values) {
    XmlNode out(std::move(wrapper));
    for (const auto& value : values) out.add_child(XmlNode::leaf("member", value));
    return out;
}

}  // namespace

std::vector<models::elbv2::RuleCondition> conditions(const Params& params) {
    std::vector<models::elbv2::RuleCondition> out;
    for (const auto& group : params.nested("Conditions")) {
        auto field = group.required("Field");
        auto values = group.list("Values");
        if (field != "host-header" && field != "path-pattern") {
            throw validation("Unsupported rule condition");
        }
        // The field was checked above, so the second choice can only mean "path-pattern". A
        // configuration that belongs to the other field is not read.
        const auto config =
            group.structure(field == "host-header" ? "HostHeaderConfig" : "PathPatternConfig");
        auto configured = config.list("Values");
        if (!values.empty() && !configured.empty()) {
            throw validation("Specify Values or condition config");
        }
        if (!config.list("RegexValues").empty()) {
            throw validation("Regex rule conditions are unsupported");
        }
        // At most one of the two lists has entries by now, so this either fills an empty list or
        // adds nothing. Both may be empty, and the condition then goes out without values.
        values.insert(values.end(), configured.begin(), configured.end());
        models::elbv2::RuleCondition condition;
        condition.field = std::move(field);
        condition.values = std::move(values);
        out.push_back(std::move(condition));
    }
    return out;
}

std::string forward(const Params& params) {
    const auto actions = params.nested("Actions");
    const auto refused = [] {
        return validation("Exactly one forward action with TargetGroupArn is supported");
    };
    // The size test must come first: front() on an empty list is undefined.
    if (actions.size() != 1 || actions.front().get("Type") != "forward") throw refused();
    const auto& action = actions.front();
    const auto order = action.integer("Order");
    // Any parameter under ForwardConfig refuses the action, even beside a valid TargetGroupArn.
    if ((order && *order != 1) || !action.structure("ForwardConfig").pairs().empty()) {
        throw refused();
    }
    return action.required("TargetGroupArn");
}

std::uint16_t priority(const Params& params) {
    const auto value = params.integer("Priority");
    // The range is checked before narrowing: 65541 cast first would wrap to 5 and pass.
    if (!value || *value < 1 || *value > max_priority) {
        throw validation("Priority must be 1-50000");
    }
    return static_cast<std::uint16_t>(*value);
}

XmlNode rule(const models::elbv2::ListenerRule& rule) {
    XmlNode conditions("Conditions");
    for (const auto& condition : rule.conditions) {
        conditions.add_child(XmlNode("member")
                                 .text("Field", condition.field)
                                 .child(texts("Values", condition.values)));
    }
    // One missing priority drives both fields: Priority becomes "default" and IsDefault true.
    return XmlNode("member")
        .text("RuleArn", rule.arn)
        .text("Priority", rule.priority ? std::to_string(*rule.priority) : std::string("default"))
        .text("IsDefault", !rule.priority)
        .child(std::move(conditions))
        .child(XmlNode("Actions").child(XmlNode("member")
                                            .text("Type", "forward")
                                            .text("TargetGroupArn", rule.target_group_arn)
                                            .text("Order", 1)));
}

std::vector<std::pair<std::string, std::uint16_t>> rule_priorities(const Params& params) {
    std::vector<std::pair<std::string, std::uint16_t>> out;
    for (const auto& group : params.nested("RulePriorities")) {
        // Reading the ARN in its own statement fixes the order, so a missing RuleArn is reported
        // before a bad Priority. Repeated ARNs or priorities pass through unchanged.
        auto arn = group.required("RuleArn");
        out.emplace_back(std::move(arn), priority(group));
    }
    return out;
}

}  // namespace quoravin::routes::elbv2::rules
