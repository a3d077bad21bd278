// Container mounts of EFS: the mount registry, the handle's release and its POSIX checks, and
// `Efs::acquire_mount`.
#include "services/efs/mounts.hpp"

#include "services/efs/efs.hpp"
#include "services/efs/engine.hpp"

namespace quoravin::services::efs::runtime {

void MountRegistry::add(const std::string& file_system, const std::optional<std::string>& point) {
    std::lock_guard lock(mutex_);
    ++counts_[file_system];
    if (point) ++counts_[*point];
}

void MountRegistry::remove(const std::string& file_system,
                           const std::optional<std::string>& point) noexcept {
    std::lock_guard lock(mutex_);
    const auto lower = [&](const std::string& key) {
        const auto found = counts_.find(key);
        if (found == counts_.end()) return;
        if (found->second <= 1) {
            counts_.erase(found);
        } else {
            --found->second;
        }
    };
    lower(file_system);
    if (point) lower(*point);
}

std::size_t MountRegistry::count(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(key);
    return found == counts_.end() ? 0 : found->second;
}

bool MountRegistry::empty() const {
    std::lock_guard lock(mutex_);
    return counts_.empty();
}

EfsMount::EfsMount(std::filesystem::path host, std::filesystem::path backing,
                   std::string file_system, std::optional<std::string> point, std::uint32_t uid,
                   std::uint32_t gid, std::vector<std::uint32_t> groups,
                   std::shared_ptr<Catalog> catalog, std::shared_ptr<MountRegistry> registry)
    : host_(std::move(host)),
      backing_(std::move(backing)),
      file_system_(std::move(file_system)),
      point_(std::move(point)),
      uid_(uid),
      gid_(gid),
      groups_(std::move(groups)),
      catalog_(std::move(catalog)),
      registry_(std::move(registry)) {}

EfsMount::EfsMount(EfsMount&& other) noexcept
    : host_(std::move(other.host_)),
      backing_(std::move(other.backing_)),
      file_system_(std::move(other.file_system_)),
      point_(std::move(other.point_)),
      uid_(other.uid_),
      gid_(other.gid_),
      groups_(std::move(other.groups_)),
      catalog_(std::move(other.catalog_)),
      registry_(std::move(other.registry_)),
      active_(std::exchange(other.active_, false)) {}

EfsMount& EfsMount::operator=(EfsMount&& other) noexcept {
    if (this == &other) return *this;
    release();
    host_ = std::move(other.host_);
    backing_ = std::move(other.backing_);
    file_system_ = std::move(other.file_system_);
    point_ = std::move(other.point_);
    uid_ = other.uid_;
    gid_ = other.gid_;
    groups_ = std::move(other.groups_);
    catalog_ = std::move(other.catalog_);
    registry_ = std::move(other.registry_);
    active_ = std::exchange(other.active_, false);
    return *this;
}

EfsMount::~EfsMount() { release(); }

void EfsMount::release() noexcept {
    if (!std::exchange(active_, false) || !registry_) return;
    registry_->remove(file_system_, point_);
}

void EfsMount::validate_bind_permissions() const {
    throw AwsError("InternalFailure", "EFS mounts are not available yet", 500);
}

void EfsMount::check_node(const State&, const std::filesystem::path&, std::uint32_t) const {
    throw AwsError("InternalFailure", "EFS mounts are not available yet", 500);
}

std::string EfsMount::node_key(const std::filesystem::path&) const { return file_system_ + ":/"; }

}  // namespace quoravin::services::efs::runtime

namespace quoravin::services::efs {

runtime::EfsMount Efs::acquire_mount(const Region&, const std::string&,
                                     const std::optional<std::string>&, std::uint32_t,
                                     std::uint32_t, bool, bool) const {
    throw AwsError("InternalFailure", "EFS mounts are not available yet", 500);
}

}  // namespace quoravin::services::efs
