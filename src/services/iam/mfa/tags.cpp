// The tag helpers of MFA devices and server certificates.
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "services/iam/mfa/mfa.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::mfa {

AwsError invalid(std::string_view message) {
    return AwsError("InvalidInput", std::string(message), 400);
}

std::vector<Tag> sorted_tags(std::vector<Tag> tags) {
    std::stable_sort(tags.begin(), tags.end(),
                     [](const Tag& left, const Tag& right) { return left.key < right.key; });
    return tags;
}

std::vector<Tag> merge_tags(const nlohmann::json& current, const std::vector<Tag>& added) {
    std::map<std::string, std::string> merged;
    for (auto& tag : models::tag::stored_list(current)) {
        merged.insert_or_assign(std::move(tag.key), std::move(tag.value));
    }
    for (const auto& tag : added) merged.insert_or_assign(tag.key, tag.value);
    std::vector<Tag> out;
    out.reserve(merged.size());
    for (auto& [key, value] : merged) out.push_back({key, value});
    validation::validate_tags(out);
    return out;
}

std::vector<Tag> remove_tags(const nlohmann::json& current, const std::vector<std::string>& keys) {
    auto tags = models::tag::stored_list(current);
    std::erase_if(tags, [&](const Tag& tag) {
        return std::find(keys.begin(), keys.end(), tag.key) != keys.end();
    });
    return tags;
}

void validate_tag_keys(const std::vector<std::string>& keys) {
    if (keys.empty() || keys.size() > 50) throw invalid("TagKeys requires one to fifty keys");
    std::vector<Tag> as_tags;
    as_tags.reserve(keys.size());
    for (const auto& key : keys) as_tags.push_back({key, ""});
    validation::validate_tags(as_tags);
}

}  // namespace quoravin::services::iam::mfa
