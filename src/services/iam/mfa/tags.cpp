// The tag helpers of MFA devices and server certificates.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "services/iam/mfa/mfa.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::mfa {

AwsError invalid(std::string_view message) {
    return AwsError("InvalidInput", std::string(message), 400);
}

std::vector<Tag> sorted_tags(std::vector<Tag> tags) {
    // Keys compare as unsigned bytes, so "B" sorts before "a".
    std::stable_sort(tags.begin(), tags.end(),
                     [](const Tag& left, const Tag& right) { return left.key < right.key; });
    return tags;
}

// The stored JSON is first read into a tag list; replacing, ordering and checking the limits are
// left to the merge shared with roles.
std::vector<Tag> merge_tags(const nlohmann::json& current, const std::vector<Tag>& added) {
    return role_extensions::merge_tags(models::tag::stored_list(current), added);
}

std::vector<Tag> remove_tags(const nlohmann::json& current, const std::vector<std::string>& keys) {
    return role_extensions::without_keys(models::tag::stored_list(current), keys);
}

// The count is checked first because it has its own message; an empty list is refused too.
void validate_tag_keys(const std::vector<std::string>& keys) {
    if (keys.empty() || keys.size() > validation::tag_limits.most_tags) {
        throw invalid("TagKeys requires one to fifty keys");
    }
    // Each key is wrapped in a tag with an empty value so that the common tag rules can judge it,
    // repeated keys included.
    std::vector<Tag> as_tags;
    as_tags.reserve(keys.size());
    for (const auto& key : keys) as_tags.push_back({key, ""});
    validation::validate_tags(as_tags);
}

}  // namespace quoravin::services::iam::mfa
