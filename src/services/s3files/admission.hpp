// The admission of NFS clients to mount targets, which the mount-target operations, the start of
// an export and its running share: the check of a list of security groups against a subnet's
// mapping and of a client against a saved mount target. Safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "models/config/local_nfs_config.hpp"
#include "models/ip_network.hpp"

namespace quoravin::services::s3files {

class Files;

// The text member `name` of a record; empty for anything else.
std::string record_text(const nlohmann::json& record, const char* name);

// Whether the NFS client `peer` may use mount target `id` of `store` now: the record is
// "available", its subnet is mapped and one of its security groups lists the peer's address
// exactly.
bool client_allowed(Files& store, const std::string& id, const models::ip_network::IpNetwork& peer);

// Whether `groups` is a non-empty array of texts, each a security group the subnet maps.
bool mapped_groups(const nlohmann::json& groups, const models::config::LocalSubnet& subnet);

}  // namespace quoravin::services::s3files
