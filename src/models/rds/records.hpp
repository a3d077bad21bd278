// The records of RDS: DB instances, DB subnet groups and DB snapshots, with the engine and status
// values they carry. They live in memory only (a restart starts with none). Plain values; copies
// are independent, safe to share read-only between threads.
//
// An instance's master password is kept for its container and for password changes; no reply,
// notice or log line carries it, and nothing here formats it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/date_time.hpp"
#include "models/tag.hpp"

namespace quoravin::models::rds {

using date_time::Instant;
using tag::Tag;

enum class DbEngine { postgres, mysql };

// "postgres" or "mysql".
std::string_view engine_text(DbEngine engine);
// The engine named exactly (case-sensitive) "postgres" or "mysql"; none otherwise.
std::optional<DbEngine> engine_named(std::string_view text);
// 5432 or 3306.
std::uint16_t default_port(DbEngine engine);

enum class DbStatus {
    creating,
    available,
    stopping,
    stopped,
    starting,
    rebooting,
    resetting_master_credentials,
    deleting,
    failed,
};

// The wire text: "creating", …, "resetting-master-credentials", "deleting", "failed".
std::string_view status_text(DbStatus status);

// Where a running instance is reached.
struct DbEndpoint {
    std::string address;
    std::uint16_t port = 0;

    bool operator==(const DbEndpoint&) const = default;
};

struct DbInstance {
    std::string identifier;   // lower case; the key within its region
    std::string arn;          // instance_arn (arns.hpp)
    std::string resource_id;  // "db-" and 17 upper-case characters
    std::string instance_class;
    DbEngine engine = DbEngine::postgres;
    std::string engine_version;
    std::string image;
    std::string master_username;
    std::string master_password;
    std::optional<std::string> db_name;
    std::int64_t allocated_storage = 0;  // GiB
    // The Port asked for at creation; none when the server's port is chosen when its container
    // is made.
    std::optional<std::uint16_t> port;
    std::vector<std::string> vpc_security_group_ids;
    std::optional<std::string> subnet_group_name;  // lower case
    std::vector<Tag> tags;
    DbStatus status = DbStatus::creating;
    // Set once the container has started and its endpoint is known; cleared when a start or a
    // reboot begins and when the container has been stopped.
    bool container_up = false;
    std::optional<DbEndpoint> endpoint;
    std::optional<std::string> container_id;
    // The host port the server of the present container listens on (`port`, or a free port
    // taken when the container was made); kept for that container's life.
    std::optional<std::uint16_t> host_port;
    std::optional<std::string> failure;  // the last failure of container work
    std::string container_name;          // "quoravin-rds-{region}-{identifier}"
    std::string volume_name;             // "quoravin-rds-{issued id}"
    Instant created;

    bool operator==(const DbInstance&) const = default;
};

struct SubnetGroup {
    std::string name;  // lower case; the key within its region
    std::string arn;   // subnet_group_arn (arns.hpp)
    std::string description;
    std::vector<std::string> subnet_ids;  // in request order, at least one
    std::vector<Tag> tags;

    bool operator==(const SubnetGroup&) const = default;
};

// The final snapshot of a deleted instance: its data volume outlives the instance.
struct DbSnapshot {
    std::string identifier;  // lower case; the key within its region
    std::string arn;         // snapshot_arn (arns.hpp)
    std::string instance_identifier;
    DbEngine engine = DbEngine::postgres;
    std::string engine_version;
    std::string master_username;
    std::int64_t allocated_storage = 0;
    std::uint16_t port = 0;  // the engine's default port
    std::string volume_name;
    std::vector<Tag> tags;  // empty when taken
    Instant created;
    Instant instance_created;

    bool operator==(const DbSnapshot&) const = default;
};

}  // namespace quoravin::models::rds
