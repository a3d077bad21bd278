// Container mounts of EFS: the handle a task keeps for each EFS volume it binds, and the counts of
// the mounts now active by file-system and access-point key. A handle names the host directory
// to bind (the file system's backing directory, or an access point's root inside it) and the
// numeric identity the container uses it as; while it lives, the file system and the access
// point it names refuse deletion. Not stored: a restart begins with no mount counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/error.hpp"
#include "services/efs/state.hpp"
#include "services/invocation/file_system_mounts.hpp"

namespace quoravin::services::efs {
class Efs;
}

namespace quoravin::services::efs::runtime {

// The active-mount counts: a key is present only while it counts at least one. Its lock is a
// leaf, taken after the catalog's when both are held.
class MountRegistry {
  public:
    // Adds one to the file-system key and, when given, to the access-point key.
    void add(const std::string& file_system, const std::optional<std::string>& point);
    // Lowers each key present by one, removing it at the last; a key absent is passed over.
    void remove(const std::string& file_system, const std::optional<std::string>& point) noexcept;
    std::size_t count(const std::string& key) const;
    // Whether no key counts a mount.
    bool empty() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::size_t> counts_;
};

// What the handle reads the catalog through: the service's engine, kept alive by the handle.
struct Catalog;

// One active mount of a file system, optionally through an access point. Move-only; its
// destruction (or the move-assignment over it) releases it: the counts it raised go down.
class EfsMount final : public invocation::FileSystemMount {
  public:
    EfsMount(EfsMount&& other) noexcept;
    EfsMount& operator=(EfsMount&& other) noexcept;
    EfsMount(const EfsMount&) = delete;
    EfsMount& operator=(const EfsMount&) = delete;
    ~EfsMount() override;

    // The directory to bind into the container.
    const std::filesystem::path& host_directory() const override { return host_; }
    // The file system's backing directory, {EFS root}/{region}/{id}.
    const std::filesystem::path& backing_directory() const { return backing_; }
    const std::string& file_system_key() const { return file_system_; }
    const std::optional<std::string>& access_point_key() const { return point_; }
    // The identity the container uses the directory as: the access point's POSIX user when it
    // has one, else the container's own.
    std::uint32_t uid() const override { return uid_; }
    std::uint32_t gid() const override { return gid_; }
    const std::vector<std::uint32_t>& secondary_gids() const { return groups_; }
    // Whether the mount is counted (false once moved from).
    bool active() const { return active_; }

    // The last check before binding the directory for a uid other than 0 (uid 0 passes): every
    // catalogued directory at or below the host directory must have on the host the owner and
    // group of its record and no permission bit the record lacks, else "UnsupportedOperation"
    // "EFS bind mounts require host ownership and permissions matching the catalog" (400).
    // Directories without a record are not examined. Throws AwsError (also the path rules).
    void validate_bind_permissions() const override;

    // The POSIX check of this identity wanting `wanted` (4 read, 2 write, 1 search) on the
    // directory `path` (inside the backing directory) against its record in `state`: no record
    // "AccessDenied" "Unknown ownership" (403) for every uid; uid 0 then passes; else the owner,
    // group (the gid or a secondary group) or other bits must hold every wanted bit, else
    // "AccessDenied" "POSIX permissions deny this operation" (403).
    void check_node(const State& state, const std::filesystem::path& path,
                    std::uint32_t wanted) const;

    // The node key of `path`, a path at or below the backing directory:
    // "{file-system key}:/{relative path}", invalid UTF-8 replaced.
    std::string node_key(const std::filesystem::path& path) const;

  private:
    friend class efs::Efs;
    EfsMount(std::filesystem::path host, std::filesystem::path backing, std::string file_system,
             std::optional<std::string> point, std::uint32_t uid, std::uint32_t gid,
             std::vector<std::uint32_t> groups, std::shared_ptr<Catalog> catalog,
             std::shared_ptr<MountRegistry> registry);
    void release() noexcept;

    std::filesystem::path host_;
    std::filesystem::path backing_;
    std::string file_system_;
    std::optional<std::string> point_;
    std::uint32_t uid_ = 0;
    std::uint32_t gid_ = 0;
    std::vector<std::uint32_t> groups_;
    std::shared_ptr<Catalog> catalog_;
    std::shared_ptr<MountRegistry> registry_;
    bool active_ = false;
};

}  // namespace quoravin::services::efs::runtime
