// Account resource policies and the tags of log groups.
#include "models/error.hpp"
#include "services/logs/dispatch.hpp"
#include "services/logs/names.hpp"
#include "services/logs/paging.hpp"
#include "services/policy/resource_policy.hpp"

namespace quoravin::services::logs {

namespace {

// Counted per region. The refusal in PutResourcePolicy spells the number out in its message, so
// change both together.
constexpr std::size_t max_policies = 10;
// In bytes, passed on to the policy checker.
constexpr std::size_t max_policy_document = 5120;

// The group a tagging call names by "resourceArn": the group ARN, with or without ":*".
const models::logs::LogGroup& group_by_arn(const Call& call, const Text& resource_arn) {
    const auto& arn = *resource_arn;
    // The prefix is made from the caller's own region and account, so an ARN of another region or
    // account ends as not found.
    const auto prefix = group_arn_prefix(call.region, call.account);
    if (!arn.starts_with(prefix)) throw not_found();
    auto name = arn.substr(prefix.size());
    // What follows the prefix is the group name, perhaps with the two characters ":*" behind it:
    // "app:*" becomes "app".
    if (name.ends_with(":*")) name.resize(name.size() - 2);
    const auto& found = group(call.change.state(), call.region, name);
    // The name found the group, but the stored ARN decides: the text given must equal it, or equal
    // it with ":*" added.
    if (found.settings.arn != arn && found.settings.arn + ":*" != arn) throw not_found();
    return found;
}

const models::logs::LogGroup& group_by_name(const Call& call, const Text& log_group_name) {
    return group(call.change.state(), call.region, group_name(log_group_name));
}

// Works on a copy of the settings and hands the whole copy to set_group, so a refusal on the way
// leaves the group as it was.
nlohmann::json tag(Call& call, const models::logs::LogGroup& found, const TagMap& given) {
    auto settings = found.settings;
    for (auto& [key, value] : tags(given)) settings.tags[key] = std::move(value);
    // Counted after merging, so new values for existing keys cost nothing. A group with 49 tags
    // can take one new key, while two new keys make 51 and are refused.
    if (settings.tags.size() > tag_limits.most_tags) throw invalid_parameter("At most 50 tags");
    // Tags that come out the same cause no write.
    if (settings.tags != found.settings.tags) {
        call.change.set_group(std::string(call.region), settings);
    }
    return nlohmann::json::object();
}

nlohmann::json untag(Call& call, const models::logs::LogGroup& found, const Texts& given) {
    const auto& keys = *given;
    if (keys.empty() || keys.size() > tag_limits.most_tags)
        throw invalid_parameter("Supply 1 to 50 tag keys");
    auto settings = found.settings;
    // A key the group does not carry is skipped without an error. If none of the keys was there,
    // the tags stay equal and nothing is written.
    for (const auto& key : keys) settings.tags.erase(key);
    if (settings.tags != found.settings.tags) {
        call.change.set_group(std::string(call.region), settings);
    }
    return nlohmann::json::object();
}

nlohmann::json listed(const models::logs::LogGroup& found) {
    return {{"tags", nlohmann::json(found.settings.tags)}};
}

// Null when the region has no entry yet, which callers treat as no policies. The pointer leads
// into the call's state, so use it before writing a change.
const std::map<std::string, PolicyPtr>* region_policies(const Call& call) {
    const auto& policies = call.change.state().policies;
    const auto found = policies.find(std::string(call.region));
    return found == policies.end() ? nullptr : &found->second;
}

}  // namespace

// The six tagging calls differ in how they find the group, by name or by ARN, and then share tag,
// untag and listed. Note that UntagLogGroup carries its keys in tags, but UntagResource in
// tag_keys.
nlohmann::json run(Call& call, const TagLogGroup& input) {
    return tag(call, group_by_name(call, input.log_group_name), input.tags);
}
nlohmann::json run(Call& call, const UntagLogGroup& input) {
    return untag(call, group_by_name(call, input.log_group_name), input.tags);
}
nlohmann::json run(Call& call, const ListTagsLogGroup& input) {
    return listed(group_by_name(call, input.log_group_name));
}
nlohmann::json run(Call& call, const TagResource& input) {
    return tag(call, group_by_arn(call, input.resource_arn), input.tags);
}
nlohmann::json run(Call& call, const UntagResource& input) {
    return untag(call, group_by_arn(call, input.resource_arn), input.tag_keys);
}
nlohmann::json run(Call& call, const ListTagsForResource& input) {
    return listed(group_by_arn(call, input.resource_arn));
}

nlohmann::json run(Call& call, const PutResourcePolicy& input) {
    const auto& name = *input.policy_name;
    if (name.empty() || name.size() > 255) throw invalid_parameter("Invalid policyName");
    if (input.resource_arn) {
        throw AwsError::client("UnsupportedOperationException",
                               "Resource scoped policies are not implemented");
    }
    const auto& text = *input.policy_document;
    // Called for its checks alone; the result is dropped. The two errors passed in are the ones
    // the client gets for unreadable JSON and for an invalid document.
    services::policy::resource_policy::statement_list(
        text, {.most_bytes = max_policy_document,
               .unreadable = invalid_parameter("Invalid policy JSON"),
               .invalid = invalid_parameter("Invalid policy document")});
    // Replacing a policy is allowed at the limit, because the name is already there. With 10
    // stored, an eleventh name is refused.
    if (const auto* policies = region_policies(call);
        policies != nullptr && !policies->contains(name) && policies->size() >= max_policies) {
        throw AwsError::client("LimitExceededException", "At most 10 resource policies");
    }
    // One immutable record serves both the store and the answer. The document is kept as the text
    // that was sent, not as parsed JSON.
    auto policy =
        std::make_shared<const nlohmann::json>(nlohmann::json{{"lastUpdatedTime", call.now},
                                                              {"policyDocument", text},
                                                              {"policyName", name},
                                                              {"policyScope", "ACCOUNT"}});
    call.change.put_policy(std::string(call.region), name, policy);
    return {{"resourcePolicy", *policy}};
}

nlohmann::json run(Call& call, const DescribeResourcePolicies& input) {
    // Gives the map, which is ordered by policy name, access by index. The pointers stay good
    // because this call changes nothing.
    std::vector<const nlohmann::json*> items;
    if (const auto* policies = region_policies(call)) {
        for (const auto& [name, policy] : *policies) items.push_back(policy.get());
    }
    // The scope is a temporary string that lives until list_page returns. With 10 policies and a
    // limit of 4, the pages hold 4, 4 and 2.
    return list_page(
        items.size(), [&](std::size_t index) { return *items[index]; }, input.page,
        scope(call.region, "DescribeResourcePolicies", selecting(input)), "resourcePolicies", 50,
        call.now);
}

nlohmann::json run(Call& call, const DeleteResourcePolicy& input) {
    const auto& name = *input.policy_name;
    const auto* policies = region_policies(call);
    // A region without policies and an unknown name get the same answer, and nothing is removed.
    if (policies == nullptr || !policies->contains(name)) throw not_found();
    call.change.remove_policy(std::string(call.region), name);
    return nlohmann::json::object();
}

}  // namespace quoravin::services::logs
