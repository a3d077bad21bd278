// Container mounts of EFS: the mount registry, the handle's release and its POSIX checks.
#include "services/efs/mounts.hpp"

#include <algorithm>
#include <set>

#include "models/utf8.hpp"
#include "services/efs/engine.hpp"

namespace quoravin::services::efs::runtime {

// Both keys go up under one lock, so the file system and its access point are raised as one step.
void MountRegistry::add(const std::string& file_system, const std::optional<std::string>& point) {
    std::lock_guard lock(mutex_);
    ++counts_[file_system];
    if (point) ++counts_[*point];
}

// Expects the same pair of keys that add() was given. With the file system at 2 and the point at
// 1, one call leaves the file system at 1 and drops the point's key.
void MountRegistry::remove(const std::string& file_system,
                           const std::optional<std::string>& point) noexcept {
    std::lock_guard lock(mutex_);
    const auto lower = [&](const std::string& key) {
        const auto found = counts_.find(key);
        if (found == counts_.end()) return;
        // No entry is left at 0: the last mount erases its key, which is what lets empty() ask
        // only whether the map has entries.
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

// Raises no count itself: active_ keeps its default of false, so a handle destroyed in this state
// lowers nothing.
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
    // The old count is given back before file_system_, point_ and registry_ are overwritten, since
    // release() needs them to find the right keys. Without the self check above, assigning a
    // handle to itself would release it.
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
    // The exchange clears the flag before the count is lowered, so a second release(), or one on a
    // moved-from handle, does nothing.
    if (!std::exchange(active_, false) || !registry_) return;
    registry_->remove(file_system_, point_);
}

namespace {
namespace mountfs {

namespace fs = std::filesystem;

AwsError unknown_ownership() { return AwsError("AccessDenied", "Unknown ownership", 403); }

// `path` relative to `base` when it lies at or below it (the empty path for `base` itself).
std::optional<fs::path> below(const fs::path& path, const fs::path& base) {
    // Works on the text of the paths alone, without reading the host or resolving links. For base
    // /r, /r/a/b gives a/b, while /r/a/../.. normalises to /, whose relative form .. is refused.
    auto part = path.lexically_normal().lexically_relative(base.lexically_normal());
    if (part.empty()) return std::nullopt;
    if (part == ".") return fs::path();
    const auto first = part.begin()->string();
    // The whole first component is compared, so a directory named ..a still counts as inside.
    if (first == "..") return std::nullopt;
    return part;
}

}  // namespace mountfs
}  // namespace

void EfsMount::validate_bind_permissions() const {
    if (uid_ == 0) return;
    const auto& root = *catalog_->root;
    const auto within = mountfs::below(backing_, root.path());
    if (!within) throw io();
    const auto prefix = file_system_ + ":/";
    // The records to compare, copied under the lock; the host is read after it.
    std::vector<std::pair<std::filesystem::path, Node>> records;
    catalog_->state.read([&](const State& state, const Book&) {
        // nodes is ordered by key, so the records of one file system lie together and the walk can
        // stop at the first other prefix. The root's own key equals the prefix and is included.
        for (auto found = state.nodes.lower_bound(prefix);
             found != state.nodes.end() && found->first.starts_with(prefix); ++found) {
            const auto path = backing_ / runtime::relative(found->first.substr(prefix.size()));
            // Keeps only what the container will see: a sibling of an access point's root cannot
            // cause a refusal.
            if (mountfs::below(path, host_)) records.emplace_back(path, found->second);
        }
        return 0;
    });
    for (const auto& record : records) {
        safe_path(record.first);
        const auto part = mountfs::below(record.first, root.path());
        if (!part) throw io();
        const auto entry = part->empty() ? std::nullopt : root.examine(*part);
        // A directory whose record is durable but whose creation a crash cut short grants
        // nothing on the host: the acquisition that needs it makes it.
        if (!entry) continue;
        const auto& node = record.second;
        // Fewer bits on the host pass, extra ones do not: host 0770 against record 0750 leaves
        // 0020 and is refused, host 0710 leaves 0.
        if (entry->uid != node.uid || entry->gid != node.gid || (entry->mode & ~node.mode) != 0) {
            throw AwsError("UnsupportedOperation",
                           "EFS bind mounts require host ownership and permissions matching the "
                           "catalog",
                           400);
        }
    }
}

void EfsMount::check_node(const State& state, const std::filesystem::path& path,
                          std::uint32_t wanted) const {
    const auto found = state.nodes.find(node_key(path));
    if (found == state.nodes.end()) throw mountfs::unknown_ownership();
    if (uid_ == 0) return;
    const auto& node = found->second;
    const bool group = gid_ == node.gid ||
                       std::find(groups_.begin(), groups_.end(), node.gid) != groups_.end();
    // One class decides, the first that matches of owner, group and others. Uid 100 on its own
    // directory of mode 670 gets the digit 6, which lacks 1, so search is denied although the
    // group's 7 holds it.
    const unsigned shift = uid_ == node.uid ? 6 : group ? 3 : 0;
    if (((node.mode >> shift) & wanted & 07) != (wanted & 07)) {
        throw AwsError("AccessDenied", "POSIX permissions deny this operation", 403);
    }
}

std::string EfsMount::node_key(const std::filesystem::path& path) const {
    std::string key = file_system_ + ":/";
    const auto part = mountfs::below(path, backing_);
    if (!part) return key;
    bool first = true;
    for (const auto& component : *part) {
        const auto name = component.string();
        // Skips the empty last component that a trailing slash leaves, so a/ and a share one key.
        if (name.empty() || name == ".") continue;
        if (!first) key += '/';
        key += models::utf8::make_valid(name);
        first = false;
    }
    return key;
}

}  // namespace quoravin::services::efs::runtime
