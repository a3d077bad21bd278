// LocalRegionalConfig, LocalRoute and LocalOutpost: local S3 on Outposts sites and routes to
// other regions (`s3.regional`). Plain values owned by the configuration; immutable once read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quoravin::models::config {

struct LocalRoute {
    std::string origin;

    bool operator==(const LocalRoute&) const = default;
};

struct LocalOutpost {
    std::string region;
    std::string owner_account;
    std::uint64_t capacity_bytes = 0;
    std::string vpc_id;
    std::string subnet_id;
    std::string security_group_id;
    std::string cidr_block;
    LocalRoute route;
    std::vector<std::string> shared_accounts;

    bool operator==(const LocalOutpost&) const = default;
};

struct LocalRegionalConfig {
    std::map<std::string, LocalRoute> regions;
    std::map<std::string, LocalOutpost> outposts;

    bool operator==(const LocalRegionalConfig&) const = default;
};

}  // namespace quoravin::models::config
