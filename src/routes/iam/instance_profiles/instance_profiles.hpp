// The operation table of the IAM instance-profile actions, and the XML element of an instance
// profile, which ListInstanceProfilesForRole reuses. Stateless functions over the shared IAM
// directory; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "routes/iam/iam.hpp"

namespace quoravin::routes::iam::instance_profiles {

// Get/Create/Delete/ListInstanceProfiles, Tag/Untag/ListInstanceProfileTags and
// Add/RemoveRoleFromInstanceProfile.
std::span<const Operation> operations();

// The element `element` of a stored profile: Path, InstanceProfileName, InstanceProfileId, Arn,
// CreateDate (as stored), Roles (each role read again from the catalog) and Tags. Throws
// "InternalFailure" (500) "Invalid profile tags" / "Invalid profile roles" for a record that
// does not read, and the lookup's error for a listed role that is gone.
XmlNode profile_node(const IamComponents& iam, std::string element, const nlohmann::json& profile);

}  // namespace quoravin::routes::iam::instance_profiles
