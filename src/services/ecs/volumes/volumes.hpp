// Task volumes: the EFS volumes of a task definition turned into bind mounts of the containers
// that mount them. For each mount point the start acquires one EFS mount
// (services/invocation/file_system_mounts.hpp),
// opens its host directory (or the volume's root directory inside it) by descriptor, stages that
// directory for the engine (staging.hpp) and runs the container as the numeric uid:gid the mount
// was granted for. Functions over the definition and the host; the handles they return are the
// caller's to keep. Safe to call from many threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "clients/containers.hpp"
#include "clients/unique_fd.hpp"
#include "models/ecs/records.hpp"
#include "models/error.hpp"
#include "models/region.hpp"
#include "services/ecs/volumes/staging.hpp"
#include "services/invocation/file_system_mounts.hpp"

namespace quoravin::services::ecs::volumes {

using clients::containers::ContainerSpec;

// "ClientException" (400) with this message: every refusal of this step but those of EFS.
AwsError refused(std::string message);

// The numeric identity a container with mount points runs as.
struct ContainerUser {
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;

    bool operator==(const ContainerUser&) const = default;
};

// The container definition's `user` ("uid" or "uid:gid"; "0:0" when absent or not a text), the
// uid and the gid each an unsigned 32-bit decimal number with an optional "+". Throws `refused`:
// "EFS containers require numeric uid:gid" for one that is none (uid judged first, then gid),
// then "Invalid container user" for a third ":"-separated field.
ContainerUser container_user(const nlohmann::json* user);

// The directory the volume's `rootDirectory` names below `base` (the mount's host directory):
// "/", "." and empty components passed over, ".." (or a NUL byte) "EFS rootDirectory traversal
// prohibited"; every component, `base`'s own from "/" down, opened with O_NOFOLLOW|O_DIRECTORY
// from its parent's descriptor: a missing one "EFS rootDirectory does not exist", a link or a
// non-directory "EFS rootDirectory must be a directory without symlinks". Any other host failure
// is `invocation::file_system_failure`. Throws AwsError.
std::filesystem::path root_directory(const std::filesystem::path& base, std::string_view root);
// The same walk, answering the directory it ends at, open (O_PATH).
clients::UniqueFd open_root_directory(const std::filesystem::path& base, std::string_view root);

// A bind whose root directory the start walks again right before the container runs: what a
// workload changed in between is refused with the same messages. (The engine binds the staged
// directory, which no change of a name reaches.)
struct RootWalk {
    // The container's position among the `ContainerSpec`s.
    std::size_t container = 0;
    std::filesystem::path base;
    std::string root;
};

struct Prepared {
    // In the order of the mount points: containers in order, each one's in array order.
    std::vector<std::unique_ptr<invocation::FileSystemMount>> mounts;
    std::vector<RootWalk> walks;
    // One per mount point, in the same order. After the mounts: it is destroyed first, so no
    // bind outlasts the mount it binds.
    StagedBinds binds;
};

// Validates every container's mount points against the definition's volumes, acquires one EFS
// mount for each through `efs` (null: EFS is not attached, "EFS runtime unavailable" once the
// first mount point names an EFS volume), stages the directory it opened in `binds`, adds the
// staged path's bind mount to `specs` and sets the user of each container that has one to
// "uid:gid". Containers and `ContainerSpec`s pair by position. Throws AwsError: `refused`, the
// staging's refusals, or EFS's refusal unchanged; whatever was acquired and bound is released
// first, and `specs` may then be partly amended.
Prepared prepare(const invocation::FileSystemMounts* efs, const models::region::Region& region,
                 const models::ecs::NewTaskDefinition& definition,
                 std::vector<ContainerSpec>& specs, StagedBinds binds);

// Walks again the root directories bound into the container at `container`. Throws as
// `root_directory`.
void recheck(const std::vector<RootWalk>& walks, std::size_t container);

}  // namespace quoravin::services::ecs::volumes
