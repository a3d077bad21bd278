// The tags of a user after its creation.
#include <algorithm>

#include "services/iam/directory.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using models::tag::Tag;

}  // namespace

void Iam::tag_user(std::string_view user_name, const std::vector<Tag>& tags) {
    principals::validate("user", user_name);
    validation::validate_tags(tags);
    catalog_.transact([&](IamState& state) {
        auto& merged = principals::require_user(state, user_name).tags;
        for (const auto& tag : tags) {
            std::erase_if(merged, [&](const Tag& held) { return held.key == tag.key; });
            merged.push_back(tag);
        }
        std::stable_sort(merged.begin(), merged.end(),
                         [](const Tag& left, const Tag& right) { return left.key < right.key; });
        validation::validate_tags(merged);
    });
}

void Iam::untag_user(std::string_view user_name, const std::vector<std::string>& keys) {
    principals::validate("user", user_name);
    std::vector<Tag> as_tags;
    for (const auto& key : keys) as_tags.push_back({key, ""});
    validation::validate_tags(as_tags);
    catalog_.transact([&](IamState& state) {
        std::erase_if(principals::require_user(state, user_name).tags, [&](const Tag& held) {
            return std::find(keys.begin(), keys.end(), held.key) != keys.end();
        });
    });
}

}  // namespace quoravin::services::iam::directory
