// Instance profiles: creation, lookup, listing, deletion, their one role, their tags, and their
// resolution for EC2.
#include "services/iam/instance_profiles/instance_profiles.hpp"

#include <map>

#include "models/date_time.hpp"
#include "models/iam/arns.hpp"
#include "models/tag.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/instance_profiles/component.hpp"
#include "services/iam/policies/role_extensions.hpp"
#include "services/iam/roles/roles.hpp"
#include "services/iam/validation.hpp"

namespace quoravin::services::iam {

namespace instance_profiles {

using nlohmann::json;

// The reference points into the given state, so it is good only inside the read or transaction
// that supplied that state; a caller that needs the record longer copies it there.
const json& require(const catalog::IamState& state, std::string_view name) {
    const json* record = state.instance_profiles.find(name);
    if (record == nullptr) throw directory::no_such("instance profile", name);
    return *record;
}

// One bad element rejects the whole list, while an empty array is a valid list without tags.
// Repeated keys come back as they are stored, since elements are not compared with one another.
std::vector<models::tag::Tag> stored_tags(const json& record) {
    const AwsError unreadable("InternalFailure", "Invalid instance profile tags", 500);
    if (!record.is_object()) throw unreadable;
    const auto member = record.find("tags");
    if (member == record.end() || !member->is_array()) throw unreadable;
    std::vector<models::tag::Tag> tags;
    tags.reserve(member->size());
    for (const json& element : *member) {
        if (!element.is_object()) throw unreadable;
        const auto key = element.find("key");
        const auto value = element.find("value");
        if (key == element.end() || !key->is_string() || value == element.end() ||
            !value->is_string()) {
            throw unreadable;
        }
        tags.push_back({key->get<std::string>(), value->get<std::string>()});
    }
    return tags;
}

json tags_json(const std::vector<models::tag::Tag>& tags) {
    // The explicit array matters for an empty list: a default json is null, which stored_tags
    // would refuse on the next read, whereas this stores [].
    json out = json::array();
    for (const auto& tag : tags) out.push_back(json(tag));
    return out;
}

// Lenient where profile_roles is strict: a record of the wrong shape counts as not holding the
// role, so one broken record does not make instance_profiles_for_role fail for the others.
bool holds_role(const json& record, std::string_view role_name) {
    if (!record.is_object()) return false;
    const auto roles = record.find("roles");
    if (roles == record.end() || !roles->is_array()) return false;
    for (const json& element : *roles) {
        if (element.is_string() && element.get_ref<const std::string&>() == role_name) return true;
    }
    return false;
}

AwsError invalid_reference() {
    return AwsError("InvalidParameterValue", "Invalid IAM instance profile name or ARN", 400);
}

}  // namespace instance_profiles

namespace directory {

namespace {

using catalog::IamState;
using models::tag::Tag;
using nlohmann::json;
namespace profiles = instance_profiles;

// The record open for change, whose "roles" must be an array: "InternalFailure" (500) "Invalid
// instance profile" otherwise.
json& profile_roles(IamState& state, std::string_view profile_name) {
    // Called only for its throw: a missing name ends here as NoSuchEntity, before the pointer from
    // edit is dereferenced.
    profiles::require(state, profile_name);
    json& record = *state.instance_profiles.edit(profile_name);
    if (!record.is_object()) throw AwsError("InternalFailure", "Invalid instance profile", 500);
    const auto roles = record.find("roles");
    if (roles == record.end() || !roles->is_array()) {
        throw AwsError("InternalFailure", "Invalid instance profile", 500);
    }
    // Callers change the stored array in place through this reference, so it must not be kept
    // beyond the transaction.
    return *roles;
}

// The role checks that adding and removing share: the role must exist and not be
// service-linked.
void require_ordinary_role(const IamState& state, std::string_view role_name) {
    const models::iam::Role* role = state.roles.find(role_name);
    if (role == nullptr) throw no_such("role", role_name);
    // The path decides, not the name: a role under /aws-service-role/ecs.amazonaws.com/ is
    // refused.
    roles::refuse_service_linked(role->path);
}

// The stored tags of the profile (which must exist) by key.
std::map<std::string, std::string> tags_by_key(const IamState& state, std::string_view name) {
    std::map<std::string, std::string> by_key;
    for (auto& tag : profiles::stored_tags(profiles::require(state, name))) {
        // If a stored list repeats a key, the later value wins: a=1 followed by a=2 gives a=2.
        // Moving out of the tags is fine because stored_tags returned a list of its own.
        by_key.insert_or_assign(std::move(tag.key), std::move(tag.value));
    }
    return by_key;
}

// Tags in ascending key order, then the tag rules.
std::vector<Tag> sorted_checked(const std::map<std::string, std::string>& by_key) {
    // The map yields its keys in byte order, so "B" comes before "a".
    std::vector<Tag> tags;
    tags.reserve(by_key.size());
    for (const auto& [key, value] : by_key) tags.push_back({key, value});
    validation::validate_tags(tags);
    return tags;
}

}  // namespace

json InstanceProfileStore::create_instance_profile(std::string_view name, std::string_view path,
                                  std::vector<Tag> tags) {
    validation::validate_name(name, profiles::max_profile_name);
    // Built only so that its constructor can refuse a bad path. The braces matter: with
    // parentheses the statement would declare a variable named path instead of checking the
    // argument.
    validation::IamPath{path};
    validation::validate_tags(tags);
    return state_.catalog().transact([&](IamState& state) {
        // Tested before the limit, so a name already in use is reported as such even when the
        // directory is full.
        if (state.instance_profiles.contains(name)) throw entity_exists("Instance profile", name);
        // The count is taken before the insert: with 999 profiles the new one becomes the 1000th,
        // with 1000 it is refused.
        if (state.instance_profiles.size() >= profiles::max_profiles) {
            throw AwsError("LimitExceeded", "IAM instance profile account limit exceeded", 409);
        }
        // The id is drawn after both refusals, so a refused creation uses none up. For path
        // "/ops/" and name "web" the ARN ends in instance-profile/ops/web, the path supplying both
        // slashes.
        json record{
            {"name", name},
            {"path", path},
            {"id", validation::entity_id(*state_.ids(), "AIPA")},
            {"arn", models::iam::entity_arn(state_.account(), "instance-profile", path, name)},
            {"created",
             models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Z)},
            {"tags", profiles::tags_json(tags)},
            {"roles", json::array()},
        };
        // The key is an owned string because the name is only a view of the caller's text.
        state.instance_profiles.put(std::string(name), record);
        return record;
    });
}

json InstanceProfileStore::instance_profile(std::string_view name) const {
    validation::validate_name(name, profiles::max_profile_name);
    // With no declared return type the lambda returns by value, so the record is copied while the
    // state is still held and no reference escapes.
    return state_.catalog().read(
        [&](const IamState& state) { return profiles::require(state, name); });
}

std::vector<json> InstanceProfileStore::instance_profiles(std::string_view path_prefix) const {
    // The prefix must itself be a full IAM path, closing slash included. "/a/" therefore finds
    // "/a/" and "/a/x/" but not "/ab/", and "/a" is refused.
    const validation::IamPath prefix(path_prefix);
    return state_.catalog().read([&](const IamState& state) {
        std::vector<json> out;
        for (const auto& [name, record] : state.instance_profiles) {
            if (!record->is_object()) continue;
            const auto path = record->find("path");
            if (path == record->end() || !path->is_string()) continue;
            if (path->get_ref<const std::string&>().starts_with(prefix.text())) {
                out.push_back(*record);
            }
        }
        return out;
    });
}

void InstanceProfileStore::delete_instance_profile(std::string_view name) {
    validation::validate_name(name, profiles::max_profile_name);
    state_.catalog().transact([&](IamState& state) {
        const json& record = profiles::require(state, name);
        // A record without a readable "roles" array counts as holding no role, so a damaged
        // profile can still be deleted, though adding a role to it fails.
        if (record.is_object()) {
            const auto roles = record.find("roles");
            if (roles != record.end() && roles->is_array() && !roles->empty()) {
                throw AwsError("DeleteConflict",
                               "Remove roles before deleting the instance profile", 409);
            }
        }
        // The erase ends the life of the record referred to above; nothing may read it afterwards.
        state.instance_profiles.erase(name);
    });
}

void InstanceProfileStore::add_role_to_instance_profile(std::string_view profile_name, std::string_view role_name) {
    validation::validate_name(profile_name, profiles::max_profile_name);
    validation::validate_name(role_name, roles::max_role_name);
    state_.catalog().transact([&](IamState& state) {
        // The role is checked before the profile, so when both are missing the error names the
        // role.
        require_ordinary_role(state, role_name);
        json& roles = profile_roles(state, profile_name);
        // This search comes before the limit check, otherwise adding the held role again would be
        // reported as LimitExceeded instead of EntityAlreadyExists.
        for (const json& held : roles) {
            if (held.is_string() && held.get_ref<const std::string&>() == role_name) {
                throw entity_exists("Instance profile role", role_name);
            }
        }
        // Any element fills the single place, even one that is not a string.
        if (!roles.empty()) {
            throw AwsError("LimitExceeded", "An instance profile can contain only one role", 409);
        }
        roles.push_back(role_name);
    });
}

void InstanceProfileStore::remove_role_from_instance_profile(std::string_view profile_name,
                                            std::string_view role_name) {
    validation::validate_name(profile_name, profiles::max_profile_name);
    validation::validate_name(role_name, roles::max_role_name);
    state_.catalog().transact([&](IamState& state) {
        require_ordinary_role(state, role_name);
        json& roles = profile_roles(state, profile_name);
        // Starts as an array so that removing the last role stores [] and not null, which
        // profile_roles would refuse later.
        json kept = json::array();
        for (json& held : roles) {
            // The name is compared before the element is moved; elements that are not strings are
            // kept.
            if (!(held.is_string() && held.get_ref<const std::string&>() == role_name)) {
                kept.push_back(std::move(held));
            }
        }
        // Writes through the reference into the stored record. If the role was not held, the same
        // elements go back in the same order.
        roles = std::move(kept);
    });
}

std::vector<json> InstanceProfileStore::instance_profiles_for_role(std::string_view role_name) const {
    validation::validate_name(role_name, roles::max_role_name);
    return state_.catalog().read([&](const IamState& state) {
        // Tells an unknown role, an error, from a role that no profile holds, an empty list.
        // Service-linked roles are accepted here, as nothing is changed.
        if (!state.roles.contains(role_name)) throw no_such("role", role_name);
        std::vector<json> out;
        for (const auto& [name, record] : state.instance_profiles) {
            if (profiles::holds_role(*record, role_name)) out.push_back(*record);
        }
        return out;
    });
}

models::ec2::instance::IamInstanceProfile InstanceProfileStore::resolve(
    const std::optional<std::string>& name, const std::optional<std::string>& arn) const {
    // Equal flags mean both or neither were given; exactly one is required.
    if (name.has_value() == arn.has_value()) throw profiles::invalid_reference();
    std::optional<json> record;
    if (name) {
        // A malformed name and a missing profile both become the one 400 refusal, so the caller
        // does not see the 404 of instance_profile.
        try {
            record = instance_profile(*name);
        } catch (const AwsError&) {
            throw profiles::invalid_reference();
        }
    } else {
        // Records are keyed by name, so an ARN needs a scan, bounded by the profile limit. The
        // return type is spelled out because the branches return a record and nullopt.
        record = state_.catalog().read([&](const IamState& state) -> std::optional<json> {
            for (const auto& [key, stored] : state.instance_profiles) {
                if (!stored->is_object()) continue;
                const auto stored_arn = stored->find("arn");
                if (stored_arn != stored->end() && stored_arn->is_string() &&
                    stored_arn->get_ref<const std::string&>() == *arn) {
                    return *stored;
                }
            }
            return std::nullopt;
        });
    }
    if (!record || !record->is_object()) throw profiles::invalid_reference();
    const auto found_arn = record->find("arn");
    const auto found_id = record->find("id");
    if (found_arn == record->end() || !found_arn->is_string() || found_id == record->end() ||
        !found_id->is_string()) {
        throw profiles::invalid_reference();
    }
    return {found_arn->get<std::string>(), found_id->get<std::string>()};
}

void InstanceProfileStore::tag_instance_profile(std::string_view name, std::vector<Tag> tags) {
    validation::validate_tags(tags);
    validation::validate_name(name, profiles::max_profile_name);
    state_.catalog().transact([&](IamState& state) {
        // The full merged list is ready before the record is opened for change, so a missing
        // profile or unreadable tags throw first.
        const auto merged = role_extensions::merge_tags(
            profiles::stored_tags(profiles::require(state, name)), tags);
        (*state.instance_profiles.edit(name))["tags"] = profiles::tags_json(merged);
    });
}

void InstanceProfileStore::untag_instance_profile(std::string_view name, const std::vector<std::string>& keys) {
    std::vector<Tag> as_tags;
    as_tags.reserve(keys.size());
    // The keys are wrapped as tags only so that validate_tags can check them; the wrapped list has
    // no other use.
    for (const auto& key : keys) as_tags.push_back({key, ""});
    validation::validate_tags(as_tags);
    validation::validate_name(name, profiles::max_profile_name);
    state_.catalog().transact([&](IamState& state) {
        auto by_key = tags_by_key(state, name);
        // Erasing an absent key does nothing, but the list is still rewritten in key order: stored
        // b, a with key c removed becomes a, b.
        for (const auto& key : keys) by_key.erase(key);
        (*state.instance_profiles.edit(name))["tags"] = profiles::tags_json(sorted_checked(by_key));
    });
}

std::vector<Tag> InstanceProfileStore::instance_profile_tags(std::string_view name) const {
    validation::validate_name(name, profiles::max_profile_name);
    // Only the copy is made inside the read; the tags are parsed from it afterwards.
    const json record = state_.catalog().read(
        [&](const IamState& state) { return profiles::require(state, name); });
    return profiles::stored_tags(record);
}

}  // namespace directory

}  // namespace quoravin::services::iam
