// The tags of roles and managed policies after their creation, and the merge that every IAM
// tag request shares.
#include <algorithm>
#include <map>

#include "models/aws/tags.hpp"
#include "models/tag.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/policies/component.hpp"
#include "services/iam/policies/policies.hpp"
#include "services/iam/roles/component.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/roles/roles.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam {

namespace role_extensions {

// Collects both lists in a map, so a key in `added` replaces the stored value and the result comes
// out sorted by key, whatever the stored order was. Stored c=3, a=1, b=2 with a=9 added gives a=9,
// b=2, c=3. A key repeated within `added` would silently keep its last value, so callers run
// validate_tags on the request first.
std::vector<models::tag::Tag> merge_tags(const std::vector<models::tag::Tag>& existing,
                                         const std::vector<models::tag::Tag>& added) {
    std::map<std::string, std::string> by_key;
    for (const auto& tag : existing) by_key.insert_or_assign(tag.key, tag.value);
    for (const auto& tag : added) by_key.insert_or_assign(tag.key, tag.value);
    std::vector<models::tag::Tag> merged;
    merged.reserve(by_key.size());
    for (auto& [key, value] : by_key) merged.push_back({key, std::move(value)});
    // The request alone may fit while the total doesn't: 3 stored tags and 48 new ones make 51,
    // which is refused here.
    validation::validate_tags(merged);
    return merged;
}

// Refuses an empty list, but lets through repeated keys and keys that no tag has. The loop stops
// at the first key that doesn't fit.
void validate_untag_keys(const std::vector<std::string>& keys) {
    const auto& limits = validation::tag_limits;
    bool valid = !keys.empty() && keys.size() <= limits.most_tags;
    for (const auto& key : keys) {
        if (!valid) break;
        valid = models::aws::tags::key_fits(key, limits);
    }
    if (!valid) throw AwsError("ValidationError", "Invalid IAM tag keys", 400);
}

// Takes the tags by value so that callers can move the stored list in and assign the result back.
// The remaining tags keep their order, unlike after merge_tags.
std::vector<models::tag::Tag> without_keys(std::vector<models::tag::Tag> tags,
                                           const std::vector<std::string>& keys) {
    return models::aws::tags::without(std::move(tags), keys);
}

}  // namespace role_extensions

namespace directory {

namespace {

using catalog::IamState;
using models::tag::Tag;

void require_some_tags(const std::vector<Tag>& tags) {
    if (tags.empty()) {
        throw AwsError("ValidationError", "Tags must contain at least one member", 400);
    }
}

// The customer managed policy under exactly this ARN, open for change: NoSuchEntity when
// there is none, "UnmodifiableEntity" for an AWS managed one.
models::iam::ManagedPolicy& customer_policy(IamState& state, std::string_view arn) {
    // Existence comes first, so an unknown ARN of the AWS managed form gives NoSuchEntity, not
    // UnmodifiableEntity. It also means edit below has an entry to return.
    if (!state.policies.contains(arn)) throw no_such("policy", arn);
    if (policies::aws_managed(arn)) {
        throw AwsError("UnmodifiableEntity", "AWS managed policies cannot be modified", 400);
    }
    return *state.policies.edit(arn);
}

}  // namespace

void Roles::tag_role(std::string_view name, const std::vector<Tag>& tags) {
    validation::validate_tags(tags);
    require_some_tags(tags);
    role(name);  // checks the name and that the role exists before the transaction
    state_.catalog().transact([&](IamState& state) {
        // Looked up again in the state being changed, because the check above ran outside this
        // transaction.
        auto& stored = roles::require_mut(state, name);
        // merge_tags throws before the assignment, so a refused total leaves the stored tags
        // alone.
        stored.tags = role_extensions::merge_tags(stored.tags, tags);
    });
}

void Roles::untag_role(std::string_view name, const std::vector<std::string>& keys) {
    role_extensions::validate_untag_keys(keys);
    // Only the form of the name is checked here; a missing role is reported by require_mut inside
    // the transaction.
    validation::validate_name(name, roles::max_role_name);
    state_.catalog().transact([&](IamState& state) {
        auto& stored = roles::require_mut(state, name);
        stored.tags = role_extensions::without_keys(std::move(stored.tags), keys);
    });
}

void Policies::tag_policy(std::string_view arn, const std::vector<Tag>& tags) {
    // The temporary is built only for its check: a malformed ARN throws here, before the tags are
    // looked at.
    validation::PolicyArn{arn};
    validation::validate_tags(tags);
    require_some_tags(tags);
    state_.catalog().transact([&](IamState& state) {
        auto& stored = customer_policy(state, arn);
        stored.tags = role_extensions::merge_tags(stored.tags, tags);
    });
}

void Policies::untag_policy(std::string_view arn, const std::vector<std::string>& keys) {
    validation::PolicyArn{arn};
    role_extensions::validate_untag_keys(keys);
    state_.catalog().transact([&](IamState& state) {
        auto& stored = customer_policy(state, arn);
        stored.tags = role_extensions::without_keys(std::move(stored.tags), keys);
    });
}

}  // namespace directory

}  // namespace quoravin::services::iam
