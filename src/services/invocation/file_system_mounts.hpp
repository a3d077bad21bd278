// FileSystemMounts: how ECS binds EFS file systems into task containers. A task start acquires one
// held mount per mount point, which names the host directory to bind and the identity the
// container uses it as, and keeps it until the task's containers are gone. Implemented by the EFS
// service (services/efs/efs.hpp, its mounts in services/efs/mounts.hpp) and handed to ECS at
// assembly when EFS is built. Safe for concurrent calls; a held mount belongs to one holder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "models/error.hpp"
#include "models/region.hpp"

namespace quoravin::services::invocation {

// "InternalFailure" "EFS filesystem operation failed" (500): a host failure while a mount is
// acquired or bound, the host's own error dropped.
inline AwsError file_system_failure() {
    return AwsError("InternalFailure", "EFS filesystem operation failed", 500);
}

// One active mount; dropping it releases it (the file system and access point it names may then
// be deleted again).
class FileSystemMount {
  public:
    virtual ~FileSystemMount() = default;
    // The directory to bind into the container.
    virtual const std::filesystem::path& host_directory() const = 0;
    // The identity the container uses the directory as.
    virtual std::uint32_t uid() const = 0;
    virtual std::uint32_t gid() const = 0;
    // The last check before binding the directory for the mount's identity; throws AwsError.
    virtual void validate_bind_permissions() const = 0;
};

class FileSystemMounts {
  public:
    virtual ~FileSystemMounts() = default;
    // A mount of the file system `file_system_id` of `region`, through the access point
    // `point_id` when given, for the container identity `uid`:`gid`. Throws the file system's
    // refusals (AwsError); a failure leaves nothing held.
    virtual std::unique_ptr<FileSystemMount> mount(const models::region::Region& region,
                                                   const std::string& file_system_id,
                                                   const std::optional<std::string>& point_id,
                                                   std::uint32_t uid, std::uint32_t gid,
                                                   bool transit_encryption, bool iam) const = 0;
};

}  // namespace quoravin::services::invocation
