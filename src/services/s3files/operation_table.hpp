// The operation table of S3 Files and the handlers it names, each defined in the file of its
// family (file_systems.cpp, access_points.cpp, mount_targets.cpp, policies.cpp,
// synchronization.cpp). A handler runs on the calling thread with the request's `Call`: its
// checks and the calls to S3 and the authorizer first, then one `FileStore::transact` or one
// `FileStore::read`. Constant data; safe to share between threads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "models/operation_table.hpp"
#include "models/request.hpp"

namespace quoravin::services::s3files {

class FileStore;

// One API request as its handler sees it: the store, the operation, the request's region, its
// time (whole seconds since the epoch, read once) and its decoded input.
struct Call {
    FileStore& store;
    std::string_view operation;
    const AwsRequest& request;
    const std::string& region;
    std::int64_t now;
    const nlohmann::json& input;

    // The principal the call counts to (principal_of the verified caller's ARN); empty when no
    // caller was verified.
    std::string principal() const;
};

using Handler = nlohmann::json (*)(const Call& call);

// What `FileStore::execute` does before the handler: `resolves`, run `resource` for the request
// (every operation on an existing resource); `file_system`, also read "fileSystemId" through
// `req`.
struct Terms {
    bool resolves = false;
    bool file_system = false;
};

using Operation = models::operation_table::Operation<Handler, Terms>;

// The row of `name`, compared exactly; null for a name S3 Files does not serve.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// File systems (file_systems.cpp).
nlohmann::json create_file_system(const Call& call);
nlohmann::json get_file_system(const Call& call);
nlohmann::json list_file_systems(const Call& call);
nlohmann::json delete_file_system(const Call& call);
// Access points (access_points.cpp).
nlohmann::json create_access_point(const Call& call);
nlohmann::json get_access_point(const Call& call);
nlohmann::json list_access_points(const Call& call);
nlohmann::json delete_access_point(const Call& call);
// Mount targets (mount_targets.cpp).
nlohmann::json create_mount_target(const Call& call);
nlohmann::json get_mount_target(const Call& call);
nlohmann::json list_mount_targets(const Call& call);
nlohmann::json update_mount_target(const Call& call);
nlohmann::json delete_mount_target(const Call& call);
// File-system policies and tags (policies.cpp).
nlohmann::json put_policy(const Call& call);
nlohmann::json get_policy(const Call& call);
nlohmann::json delete_policy(const Call& call);
nlohmann::json tag_resource(const Call& call);
nlohmann::json untag_resource(const Call& call);
nlohmann::json list_tags(const Call& call);
// Synchronisation (synchronization.cpp).
nlohmann::json get_synchronization(const Call& call);
nlohmann::json put_synchronization(const Call& call);

}  // namespace quoravin::services::s3files
