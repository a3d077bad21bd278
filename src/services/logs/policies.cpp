// Account resource policies and the tags of log groups.
#include "models/error.hpp"
#include "services/logs/names.hpp"
#include "services/logs/operation_table.hpp"
#include "services/logs/paging.hpp"
#include "services/policy/resource_policy.hpp"

namespace quoravin::services::logs {

namespace {

constexpr std::size_t max_policies = 10;
constexpr std::size_t max_policy_document = 5120;

// The group a tagging call names by "resourceArn": the group ARN, with or without ":*".
const models::logs::LogGroup& group_by_arn(const Call& call) {
    auto arn = call.input.required("resourceArn");
    const auto prefix = group_arn_prefix(call.region, call.account);
    if (!arn.starts_with(prefix)) throw not_found();
    auto name = arn.substr(prefix.size());
    if (name.ends_with(":*")) name.resize(name.size() - 2);
    const auto& found = group(call.change.state(), call.region, name);
    if (found.settings.arn != arn && found.settings.arn + ":*" != arn) throw not_found();
    return found;
}

const models::logs::LogGroup& group_by_name(const Call& call) {
    return group(call.change.state(), call.region, group_name(call.input));
}

nlohmann::json tag(Call& call, const models::logs::LogGroup& found) {
    auto settings = found.settings;
    for (auto& [key, value] : tags(call.input)) settings.tags[key] = std::move(value);
    if (settings.tags.size() > tag_limits.most_tags) throw invalid_parameter("At most 50 tags");
    if (settings.tags != found.settings.tags) {
        call.change.set_group(std::string(call.region), settings);
    }
    return nlohmann::json::object();
}

nlohmann::json untag(Call& call, const models::logs::LogGroup& found, std::string_view member) {
    const auto keys = call.input.strings(member);
    if (keys.empty() || keys.size() > tag_limits.most_tags)
        throw invalid_parameter("Supply 1 to 50 tag keys");
    auto settings = found.settings;
    for (const auto& key : keys) settings.tags.erase(key);
    if (settings.tags != found.settings.tags) {
        call.change.set_group(std::string(call.region), settings);
    }
    return nlohmann::json::object();
}

nlohmann::json listed(const models::logs::LogGroup& found) {
    return {{"tags", nlohmann::json(found.settings.tags)}};
}

const std::map<std::string, PolicyPtr>* region_policies(const Call& call) {
    const auto& policies = call.change.state().policies;
    const auto found = policies.find(std::string(call.region));
    return found == policies.end() ? nullptr : &found->second;
}

}  // namespace

nlohmann::json tag_log_group(Call& call) { return tag(call, group_by_name(call)); }
nlohmann::json untag_log_group(Call& call) { return untag(call, group_by_name(call), "tags"); }
nlohmann::json list_tags_log_group(Call& call) { return listed(group_by_name(call)); }
nlohmann::json tag_resource(Call& call) { return tag(call, group_by_arn(call)); }
nlohmann::json untag_resource(Call& call) { return untag(call, group_by_arn(call), "tagKeys"); }
nlohmann::json list_tags_for_resource(Call& call) { return listed(group_by_arn(call)); }

nlohmann::json put_resource_policy(Call& call) {
    const auto& input = call.input;
    const auto name = input.required("policyName");
    if (name.empty() || name.size() > 255) throw invalid_parameter("Invalid policyName");
    if (input.has("resourceArn")) {
        throw AwsError::client("UnsupportedOperationException",
                               "Resource scoped policies are not implemented");
    }
    const auto text = input.required("policyDocument");
    services::policy::resource_policy::statement_list(
        text, {.most_bytes = max_policy_document,
               .unreadable = invalid_parameter("Invalid policy JSON"),
               .invalid = invalid_parameter("Invalid policy document")});
    if (const auto* policies = region_policies(call);
        policies != nullptr && !policies->contains(name) && policies->size() >= max_policies) {
        throw AwsError::client("LimitExceededException", "At most 10 resource policies");
    }
    auto policy =
        std::make_shared<const nlohmann::json>(nlohmann::json{{"lastUpdatedTime", call.now},
                                                              {"policyDocument", text},
                                                              {"policyName", name},
                                                              {"policyScope", "ACCOUNT"}});
    call.change.put_policy(std::string(call.region), name, policy);
    return {{"resourcePolicy", *policy}};
}

nlohmann::json describe_resource_policies(Call& call) {
    std::vector<const nlohmann::json*> items;
    if (const auto* policies = region_policies(call)) {
        for (const auto& [name, policy] : *policies) items.push_back(policy.get());
    }
    return list_page(
        items.size(), [&](std::size_t index) { return *items[index]; }, call.input,
        "resourcePolicies", 50, call.region, call.operation, call.now);
}

nlohmann::json delete_resource_policy(Call& call) {
    const auto name = call.input.required("policyName");
    const auto* policies = region_policies(call);
    if (policies == nullptr || !policies->contains(name)) throw not_found();
    call.change.remove_policy(std::string(call.region), name);
    return nlohmann::json::object();
}

}  // namespace quoravin::services::logs
