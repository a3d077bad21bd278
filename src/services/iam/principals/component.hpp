// Principals: users and groups: their records, group membership, inline and
// attached policies, user boundaries and user tags.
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

namespace quoravin::services::iam::directory {

class IamComponents;

class Principals : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Users and groups. `kind` is "user" or "group"; names are compared byte for byte, except
    // that a creation or rename also refuses a name equal to another ignoring ASCII case. Every
    // operation throws AwsError; a failure changes nothing.

    // A copy of the record.
    nlohmann::json principal(std::string_view kind, std::string_view name) const;
    // Copies of the records whose path begins with `path_prefix`, in name order.
    std::vector<nlohmann::json> principals(std::string_view kind,
                                           std::string_view path_prefix) const;
    // Creates the principal and returns a copy of its record.
    nlohmann::json create_principal(std::string_view kind, std::string_view name,
                                    std::string_view path,
                                    const std::vector<models::tag::Tag>& tags,
                                    const std::optional<std::string>& permissions_boundary);
    // Renames and/or moves the principal, rewriting its ARN, the other kind's membership lists
    // and, for a user, the credentials and account settings that name it.
    void update_principal(std::string_view kind, std::string_view name,
                          const std::optional<std::string>& new_name,
                          const std::optional<std::string>& new_path);
    // Removes the principal once nothing depends on it, and its name from every membership list
    // of the other kind.
    void delete_principal(std::string_view kind, std::string_view name);

    // Group membership, recorded on both sides.
    std::vector<nlohmann::json> group_users(std::string_view group_name) const;
    std::vector<nlohmann::json> groups_for_user(std::string_view user_name) const;
    void change_group_membership(std::string_view user_name, std::string_view group_name, bool add);

    // Inline and attached policies of users and groups, and the boundary of users.
    std::string principal_policy(std::string_view kind, std::string_view name,
                                 std::string_view policy_name) const;
    void put_principal_policy(std::string_view kind, std::string_view name,
                              std::string_view policy_name, std::string_view document);
    void delete_principal_policy(std::string_view kind, std::string_view name,
                                 std::string_view policy_name);
    void attach_principal_policy(std::string_view kind, std::string_view name,
                                 std::string_view policy_arn, bool attach);
    // {"arn", "name"} of each attached policy that exists, in the record's order.
    std::vector<nlohmann::json> attached_principal_policies(std::string_view kind,
                                                            std::string_view name) const;
    // Sets the user's boundary, or clears it without an ARN.
    void put_user_boundary(std::string_view user_name,
                           const std::optional<std::string>& policy_arn);

    // User tags: tag_user merges by key and sorts by key; untag_user keeps the order.
    void tag_user(std::string_view user_name, const std::vector<models::tag::Tag>& tags);
    void untag_user(std::string_view user_name, const std::vector<std::string>& keys);
};

}  // namespace quoravin::services::iam::directory
