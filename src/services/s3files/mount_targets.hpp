// What the mount-target operations and the start of an export share: the check of a list of
// security groups against a subnet's mapping. Pure; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/config/local_nfs_config.hpp"

namespace quoravin::services::s3files {

// Whether `groups` is a non-empty array of texts, each a security group the subnet maps.
bool mapped_groups(const nlohmann::json& groups, const models::config::LocalSubnet& subnet);

}  // namespace quoravin::services::s3files
