// Efs: the EFS service object. File systems are directories on the host below the EFS root
// (runtime::Root); the catalog document (State) is kept on the logged-state engine: every change
// is one record of the change log, durable before its caller hears of it, and the document is
// the checkpoint. Access points and mount targets are catalog records only; mount targets read
// their subnets and security groups from EC2. Built once at start, shared by reference counting
// with the endpoint; safe for concurrent calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/error.hpp"
#include "models/region.hpp"
#include "services/clock/clock.hpp"
#include "services/efs/host.hpp"
#include "services/efs/mounts.hpp"
#include "services/efs/values.hpp"
#include "services/efs/state.hpp"
#include "services/ids/id_source.hpp"
#include "services/invocation/file_system_mounts.hpp"
#include "services/invocation/vpc_networks.hpp"

namespace quoravin::services::efs {

using models::region::Region;

class Efs final : public invocation::FileSystemMounts {
  public:
    // The service on the EFS root `root` (created when missing), with an empty catalog held in
    // memory until `start_loading`. `ec2` may be null: the mount-target operations then refuse
    // ("UnsupportedOperation" "EC2 catalog unavailable"). `name_space` is the catalog's sealing
    // name space ("<account>/efs"). Throws AwsError: the host path rules (runtime::Root).
    Efs(std::string account, std::shared_ptr<const clock::Clock> clock, ids::IdSourceHandle ids,
        const std::filesystem::path& root, std::shared_ptr<const invocation::VpcNetworks> ec2,
        std::string name_space);
    ~Efs() override;

    // Loads the document and replays the change log on a thread of its own after `pause`;
    // calls wait for the load meanwhile, and `finished` hears how it ended. A loaded file
    // system whose backing directory is missing fails the load. Once, before the service is
    // shared.
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});

    const std::string& account() const { return account_; }
    const runtime::Root& root() const { return *root_; }

    // File systems. `create` answers the public view of the new record (the endpoint replies
    // 201); `describe` the described forms, live size and mount-target count included.
    nlohmann::json create(const Region& region, nlohmann::json body) const;
    std::vector<nlohmann::json> describe(const Region& region, std::optional<std::string> id,
                                         std::optional<std::string> token) const;
    nlohmann::json update(const Region& region, const std::string& id,
                          const Throughput& throughput) const;
    void remove(const Region& region, const std::string& id) const;

    // A setting of a file system ("Policy", "BackupPolicy", "LifecyclePolicies",
    // "FileSystemProtection"): read without a value, replaced with one; answers {member: value}.
    nlohmann::json setting(const Region& region, const std::string& id, const std::string& member,
                           std::optional<nlohmann::json> value) const;
    void delete_policy(const Region& region, const std::string& id) const;

    // Access points.
    nlohmann::json create_point(const Region& region, nlohmann::json body) const;
    std::vector<nlohmann::json> points(const Region& region, std::optional<std::string> point_id,
                                       std::optional<std::string> file_system_id) const;
    void delete_point(const Region& region, const std::string& id) const;

    // Mount targets.
    nlohmann::json create_target(const Region& region, nlohmann::json body) const;
    std::vector<nlohmann::json> targets(const Region& region,
                                        std::optional<std::string> file_system_id,
                                        std::optional<std::string> target_id,
                                        std::optional<std::string> point_id) const;
    void delete_target(const Region& region, const std::string& id) const;
    // Describes the target's security groups without `groups`, replaces them with it; answers
    // {"SecurityGroups": …}.
    nlohmann::json target_groups(const Region& region, const std::string& id,
                                 std::optional<std::vector<std::string>> groups) const;

    // Tags of file systems and access points.
    std::vector<nlohmann::json> get_tags(const Region& region, const std::string& id) const;
    void tag(const Region& region, const std::string& id, const nlohmann::json& add,
             const std::vector<std::string>& remove) const;

    // A container mount of the file system `file_system_id`, through the access point
    // `point_id` when given, for the container identity `uid`:`gid` (replaced by the access
    // point's POSIX user when it has one). Creates the access point's root directory on first
    // use with its CreationInfo (its node records durable before the directories exist), checks
    // that the identity may search the directory, and counts the mount until the handle is
    // dropped. Throws AwsError: "UnsupportedOperation" "TLS and IAM mounts require an NFS
    // authorization backend" (400) for `transit_encryption` or `iam`; "FileSystemNotFound",
    // "AccessPointNotFound", "RootDirectoryNotFound" (404); "BadRequest" (400) "Access point
    // belongs to another filesystem", "Access point root must be a directory", "Access point
    // root ancestors must be directories"; "InternalFailure" "Filesystem backing directory
    // missing" (500); the POSIX refusals of `EfsMount::check_node` and the host path rules. A
    // failure leaves nothing counted, created or recorded.
    runtime::EfsMount acquire_mount(const Region& region, const std::string& file_system_id,
                                    const std::optional<std::string>& point_id, std::uint32_t uid,
                                    std::uint32_t gid, bool transit_encryption, bool iam) const;
    // The same mount held for ECS's tasks.
    std::unique_ptr<invocation::FileSystemMount> mount(const Region& region,
                                                       const std::string& file_system_id,
                                                       const std::optional<std::string>& point_id,
                                                       std::uint32_t uid, std::uint32_t gid,
                                                       bool transit_encryption,
                                                       bool iam) const override;

    // The counts of container mounts now active, by file-system and access-point key; not
    // stored. Deleting a file system or an access point refuses while its key counts one.
    std::size_t mounts_of(const std::string& key) const;

    // Whether the catalog's indexes equal the ones built afresh from its records: a check for
    // tests.
    bool indexes_hold() const;

  private:
    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    ids::IdSourceHandle ids_;
    std::shared_ptr<const invocation::VpcNetworks> ec2_;
    std::shared_ptr<const runtime::Root> root_;
    std::shared_ptr<runtime::MountRegistry> mounts_;
    // Acquisitions one at a time: each stages, makes durable and then creates its directories.
    mutable std::mutex acquiring_;
    // The engine that keeps the catalog (engine.hpp), behind a pointer so that this header does
    // not carry it; shared with the mounts, which read the catalog through it.
    std::shared_ptr<runtime::Catalog> engine_;
};

}  // namespace quoravin::services::efs
