// The EFS catalog document: every file system, access point and mount target of the account in
// all regions, and the owner and permission bits recorded for the host directories inside file
// systems. Plain values; the service's engine keeps the live one behind its lock.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quoravin::services::efs {

// The owner, group and permission bits (at most 0777) a host directory stands for.
struct Node {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t mode = 0;

    bool operator==(const Node&) const = default;
};

// Records are JSON objects in their wire form (members in byte order), each with the internal
// member "Region"; access points and mount targets also name their "FileSystemId".
struct State {
    std::map<std::string, nlohmann::json> files;    // "{region}:{fs-id}"
    std::map<std::string, nlohmann::json> points;   // "{region}:{fsap-id}"
    std::map<std::string, nlohmann::json> targets;  // "{region}:{fsmt-id}"
    std::map<std::string, Node> nodes;              // "{region}:{fs-id}:{absolute path}"

    bool operator==(const State&) const = default;
};

// "{region}:{id}": the key of a file system, access point or mount target.
inline std::string key_of(std::string_view region, std::string_view id) {
    std::string out(region);
    out += ':';
    out += id;
    return out;
}

// The node of a file system's own root directory: "{region}:{fs-id}:/".
inline std::string root_node_key(std::string_view region, std::string_view id) {
    return key_of(region, id) + ":/";
}

}  // namespace quoravin::services::efs
