// InstanceProfileStore: instance profiles and the role each holds.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/tag.hpp"
#include "services/engine/component.hpp"
#include "services/invocation/instance_profiles.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class InstanceProfileStore final : public invocation::InstanceProfiles,
                                   private engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Instance profiles: JSON records by exact name {"arn", "created", "id", "name", "path",
    // "roles", "tags"}, each holding at most one role. Every operation throws AwsError and checks
    // its input before it takes the catalog; a failure changes nothing.

    // Creates the profile (at most 1000) and returns a copy of its record.
    nlohmann::json create_instance_profile(std::string_view name, std::string_view path,
                                           std::vector<models::tag::Tag> tags);
    // A copy of the record.
    nlohmann::json instance_profile(std::string_view name) const;
    // Copies of the records whose path begins with `path_prefix`, in name order.
    std::vector<nlohmann::json> instance_profiles(std::string_view path_prefix) const;
    // Deletes a profile that holds no role ("DeleteConflict" otherwise).
    void delete_instance_profile(std::string_view name);
    // Puts the role (which must exist and not be service-linked) into an empty profile.
    void add_role_to_instance_profile(std::string_view profile_name, std::string_view role_name);
    // Takes the role out of the profile; a role the profile does not hold is no error.
    void remove_role_from_instance_profile(std::string_view profile_name,
                                           std::string_view role_name);
    // Copies of the records of the profiles that hold the (existing) role, in name order.
    std::vector<nlohmann::json> instance_profiles_for_role(std::string_view role_name) const;
    // InstanceProfiles: the profile's ARN and id, by name or by exact ARN.
    models::ec2::instance::IamInstanceProfile resolve(
        const std::optional<std::string>& name,
        const std::optional<std::string>& arn) const override;
    // Profile tags: tagging merges (an empty list only re-sorts), untagging checks its keys as
    // tags; both leave the list in key order. Listing gives the stored order.
    void tag_instance_profile(std::string_view name, std::vector<models::tag::Tag> tags);
    void untag_instance_profile(std::string_view name, const std::vector<std::string>& keys);
    std::vector<models::tag::Tag> instance_profile_tags(std::string_view name) const;
};

}  // namespace quoravin::services::iam::directory
