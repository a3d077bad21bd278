// The tags of a user after its creation.
#include <algorithm>

#include "models/tag.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/principals/principals.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam::directory {

namespace {

using catalog::IamState;
using models::tag::Tag;

}  // namespace

// Both checks run before the transaction, so malformed input is refused without touching the
// catalog, and a bad tag is reported ahead of an unknown user.
void Principals::tag_user(std::string_view user_name, const std::vector<Tag>& tags) {
    principals::validate("user", user_name);
    validation::validate_tags(tags);
    state_.catalog().transact([&](IamState& state) {
        auto& held = principals::require_user(state, user_name).tags;
        // validate_tags saw just the given tags, so 49 held plus 2 new ones passes there and can
        // be refused only once the held list is known. A throw from the merge skips the
        // assignment.
        held = role_extensions::merge_tags(held, tags);
    });
}

void Principals::untag_user(std::string_view user_name, const std::vector<std::string>& keys) {
    principals::validate("user", user_name);
    std::vector<Tag> as_tags;
    // Each key becomes a tag with an empty value so that validate_tags can check keys as it checks
    // tags.
    for (const auto& key : keys) as_tags.push_back({key, ""});
    validation::validate_tags(as_tags);
    state_.catalog().transact([&](IamState& state) {
        auto& held = principals::require_user(state, user_name).tags;
        held = role_extensions::without_keys(std::move(held), keys);
    });
}

}  // namespace quoravin::services::iam::directory
