// The tags of a user after its creation.
#include <algorithm>

#include "services/iam/directory.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using models::tag::Tag;
using nlohmann::json;

// The record's "tags" list; InternalFailure when it is not a list of {"key", "value"} texts.
std::vector<Tag> stored_tags(const json& record) {
    const auto invalid = [] { return AwsError("InternalFailure", "Invalid IAM tags", 500); };
    const auto found = record.find("tags");
    if (found == record.end() || !found->is_array()) throw invalid();
    std::vector<Tag> tags;
    for (const json& entry : *found) {
        if (!entry.is_object()) throw invalid();
        const auto key = entry.find("key");
        const auto value = entry.find("value");
        if (key == entry.end() || value == entry.end() || !key->is_string() ||
            !value->is_string()) {
            throw invalid();
        }
        tags.push_back({key->get<std::string>(), value->get<std::string>()});
    }
    return tags;
}

}  // namespace

void Iam::tag_user(std::string_view user_name, const std::vector<Tag>& tags) {
    principals::validate("user", user_name);
    validation::validate_tags(tags);
    catalog_.transact([&](IamState& state) {
        json& record = principals::require_mut(state, "user", user_name);
        auto merged = stored_tags(record);
        for (const auto& tag : tags) {
            std::erase_if(merged, [&](const Tag& held) { return held.key == tag.key; });
            merged.push_back(tag);
        }
        std::stable_sort(merged.begin(), merged.end(),
                         [](const Tag& left, const Tag& right) { return left.key < right.key; });
        validation::validate_tags(merged);
        record["tags"] = merged;
    });
}

void Iam::untag_user(std::string_view user_name, const std::vector<std::string>& keys) {
    principals::validate("user", user_name);
    std::vector<Tag> as_tags;
    for (const auto& key : keys) as_tags.push_back({key, ""});
    validation::validate_tags(as_tags);
    catalog_.transact([&](IamState& state) {
        json& record = principals::require_mut(state, "user", user_name);
        auto remaining = stored_tags(record);
        std::erase_if(remaining, [&](const Tag& held) {
            return std::find(keys.begin(), keys.end(), held.key) != keys.end();
        });
        record["tags"] = remaining;
    });
}

}  // namespace quoravin::services::iam::directory
