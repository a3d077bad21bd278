#include "services/sns/permissions.hpp"

#include <algorithm>
#include <array>

#include "services/policy/resource_policy.hpp"
#include "services/sns/attributes.hpp"
#include "services/sns/context.hpp"
#include "services/sns/input.hpp"

namespace quoravin::services::sns {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 10> permission_actions{"*",
                                                              "Publish",
                                                              "Receive",
                                                              "Subscribe",
                                                              "DeleteTopic",
                                                              "AddPermission",
                                                              "RemovePermission",
                                                              "GetTopicAttributes",
                                                              "SetTopicAttributes",
                                                              "ListSubscriptionsByTopic"};

bool word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

void check_label(std::string_view label) {
    if (label.empty() || label.size() > 100 ||
        !std::all_of(label.begin(), label.end(), word_character)) {
        throw invalid("Invalid permission label");
    }
}

json statement_for(std::string_view topic_arn, std::string_view label,
                   const AddPermission& addition) {
    const auto& accounts = *addition.aws_account_id;
    json actions = json::array();
    for (const auto& name : *addition.action_name) actions.push_back("SNS:" + name);
    return json{{"Sid", label},
                {"Effect", "Allow"},
                {"Principal", {{"AWS", accounts}}},
                {"Action", std::move(actions)},
                {"Resource", topic_arn}};
}

// The topic of "TopicArn" and the checked "Label": the steps both operations begin with.
std::pair<const Topic*, std::string> target(const Context& context, const Change& change,
                                            std::string_view region, const Text& topic_arn,
                                            const Text& given_label) {
    const auto& topic = context.topic(change.state(), region, *topic_arn);
    auto label = *given_label;
    check_label(label);
    return {&topic, std::move(label)};
}

json edit(const Context& context, Change& change, std::string_view region, const Text& topic_arn,
          const Text& given_label, const AddPermission* addition) {
    const auto [topic, label] = target(context, change, region, topic_arn, given_label);
    const auto found = topic->attrs.find("Policy");
    const auto rewritten =
        edit_policy(found == topic->attrs.end() ? "" : found->second, topic->arn, label, addition);
    if (found == topic->attrs.end() || found->second != rewritten) {
        auto changed = std::make_shared<Topic>(*topic);
        changed->attrs["Policy"] = rewritten;
        change.set_topic(topic->arn, std::move(changed));
    }
    return json::object();
}

}  // namespace

std::string default_policy(std::string_view arn, std::string_view account) {
    const json statement{{"Sid", "__default_statement_ID"},
                         {"Effect", "Allow"},
                         {"Principal", {{"AWS", account}}},
                         {"Action", "SNS:*"},
                         {"Resource", arn}};
    return json{{"Version", "2012-10-17"}, {"Statement", json::array({statement})}}.dump();
}

bool permission_action(std::string_view name) {
    return std::find(permission_actions.begin(), permission_actions.end(), name) !=
           permission_actions.end();
}

std::string edit_policy(std::string_view policy, std::string_view topic_arn, std::string_view label,
                        const AddPermission* addition) {
    // Read with the nesting bound, so that writing it again stays shallow.
    auto document = services::policy::resource_policy::statement_list(
        policy, {.unreadable = invalid("Policy must be valid JSON"),
                 .invalid = invalid("Policy Statement must be an array")});
    const auto statements = document.find("Statement");
    const auto labelled = [&](const json& statement) {
        if (!statement.is_object()) return false;
        const auto sid = statement.find("Sid");
        return sid != statement.end() && sid->is_string() && *sid == label;
    };
    if (addition == nullptr) {
        auto& list = *statements;
        json kept = json::array();
        for (auto& statement : list) {
            if (!labelled(statement)) kept.push_back(std::move(statement));
        }
        list = std::move(kept);
    } else {
        if (std::any_of(statements->begin(), statements->end(), labelled)) {
            throw invalid("Permission label already exists");
        }
        statements->push_back(statement_for(topic_arn, label, *addition));
    }
    return document.dump();
}

json add_permission(const Context& context, Change& change, std::string_view region,
                    const AddPermission& input) {
    return edit(context, change, region, input.topic_arn, input.label, &input);
}

json remove_permission(const Context& context, Change& change, std::string_view region,
                       const RemovePermission& input) {
    return edit(context, change, region, input.topic_arn, input.label, nullptr);
}

}  // namespace quoravin::services::sns
