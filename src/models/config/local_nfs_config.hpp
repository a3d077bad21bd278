// LocalNfsConfig and LocalSubnet: the local NFS export of S3 Files (`s3.files_nfs`). Plain
// values owned by the configuration; immutable once read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quoravin::models::config {

struct LocalSubnet {
    std::string vpc_id;
    std::string availability_zone_id;
    // Security-group identifier -> client IP addresses it admits.
    std::map<std::string, std::vector<std::string>> security_groups;

    bool operator==(const LocalSubnet&) const = default;
};

struct LocalNfsConfig {
    std::string bind_ip;
    std::string advertised_ipv4;
    std::map<std::string, LocalSubnet> subnets;
    std::uint64_t max_cache_bytes = 33554432;  // 32 MiB
    // With every connection slot of a mount target taken, a connection that has waited on its
    // client this long since its last call gives its slot to a new one.
    std::uint64_t client_idle_seconds = 30;

    bool operator==(const LocalNfsConfig&) const = default;
};

}  // namespace quoravin::models::config
