// Container mounts of EFS: the mount registry, the handle's release and its POSIX checks, and
// `Efs::acquire_mount`.
#include "services/efs/mounts.hpp"

#include "services/efs/efs.hpp"
#include "services/efs/engine.hpp"
#include "services/efs/values.hpp"

#include <algorithm>
#include <set>

#include "models/utf8.hpp"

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

namespace {
namespace mountfs {

namespace fs = std::filesystem;

AwsError unknown_ownership() { return AwsError("AccessDenied", "Unknown ownership", 403); }

// `path` relative to `base` when it lies at or below it (the empty path for `base` itself).
std::optional<fs::path> below(const fs::path& path, const fs::path& base) {
    auto part = path.lexically_normal().lexically_relative(base.lexically_normal());
    if (part.empty()) return std::nullopt;
    if (part == ".") return fs::path();
    const auto first = part.begin()->string();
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
        for (auto found = state.nodes.lower_bound(prefix);
             found != state.nodes.end() && found->first.starts_with(prefix); ++found) {
            const auto path = backing_ / runtime::relative(found->first.substr(prefix.size()));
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
        if (name.empty() || name == ".") continue;
        if (!first) key += '/';
        key += models::utf8::make_valid(name);
        first = false;
    }
    return key;
}

}  // namespace quoravin::services::efs::runtime

namespace quoravin::services::efs {

namespace {
namespace acquirefs {

namespace fs = std::filesystem;

// What an acquisition decides under the catalog's lock, before it touches the host.
struct Plan {
    fs::path backing;                // {root}/{region}/{id}
    fs::path host;                   // the directory to bind
    std::vector<fs::path> missing;   // below the root, in creation order
    std::vector<std::string> keys;   // their node keys
    Node creation{};                 // what they are made as
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups;
};

}  // namespace acquirefs
}  // namespace

runtime::EfsMount Efs::acquire_mount(const Region& region, const std::string& file_system_id,
                                     const std::optional<std::string>& point_id,
                                     std::uint32_t uid, std::uint32_t gid,
                                     bool transit_encryption, bool iam) const {
    namespace fs = std::filesystem;
    using acquirefs::Plan;
    if (transit_encryption || iam) {
        throw unsupported("TLS and IAM mounts require an NFS authorization backend");
    }
    const auto& name = region.name();
    const auto file_system = key_of(name, file_system_id);
    std::optional<std::string> point;
    if (point_id) point = key_of(name, *point_id);
    const auto node_key = [&](const fs::path& below_backing) {
        std::string key = file_system + ":/";
        bool first = true;
        for (const auto& component : below_backing) {
            if (!first) key += '/';
            key += models::utf8::make_valid(component.string());
            first = false;
        }
        return key;
    };

    std::lock_guard acquiring(acquiring_);
    Plan plan;
    // The records of the directories to make, durable before any of them exists: a crash leaves
    // records whose directories the next acquisition makes, never a directory without a record.
    engine_->state.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            plan = Plan{};  // a work may run again
            plan.uid = uid;
            plan.gid = gid;
            const auto& state = change.state();
            if (!state.files.contains(file_system)) {
                throw not_found("FileSystemNotFound");
            }
            plan.backing = root_->directory(name, file_system_id);
            runtime::safe_path(plan.backing);
            if (!root_->backing_exists(name, file_system_id)) {
                throw AwsError("InternalFailure", "Filesystem backing directory missing", 500);
            }
            plan.host = plan.backing;
            if (!point) return;
            const auto found = state.points.find(*point);
            if (found == state.points.end()) throw not_found("AccessPointNotFound");
            const auto& record = found->second;
            const auto owner = record.find("FileSystemId");
            if (owner == record.end() || !owner->is_string() ||
                owner->get<std::string>() != file_system_id) {
                throw bad("Access point belongs to another filesystem");
            }
            if (const auto user = record.find("PosixUser"); user != record.end()) {
                plan.uid = efs::uint(*user, "Uid");
                plan.gid = efs::uint(*user, "Gid");
                const auto groups = user->is_object() ? user->find("SecondaryGids") : user->end();
                if (user->is_object() && groups != user->end() && groups->is_array()) {
                    for (const auto& group : *groups) {
                        plan.groups.push_back(efs::uint(nlohmann::json{{"SecondaryGids", group}},
                                                        "SecondaryGids"));
                    }
                }
            }
            const auto directory = record.find("RootDirectory");
            const bool described = directory != record.end() && directory->is_object();
            const auto path = described ? directory->find("Path") : record.end();
            const auto relative = runtime::relative(
                described && path != directory->end() && path->is_string()
                    ? path->get<std::string>()
                    : std::string("/"));
            if (relative.empty()) return;  // the backing directory itself
            plan.host = plan.backing / relative;
            const auto base = fs::path(name) / fs::path(file_system_id);
            fs::path walked;
            std::size_t left = std::distance(relative.begin(), relative.end());
            for (const auto& component : relative) {
                walked /= component;
                --left;
                if (plan.missing.empty()) {
                    const auto entry = root_->examine(base / walked);
                    if (entry && entry->kind == runtime::Root::Entry::Kind::directory) continue;
                    if (entry) {
                        throw bad(left == 0 ? "Access point root must be a directory"
                                            : "Access point root ancestors must be directories");
                    }
                }
                plan.missing.push_back(base / walked);
                plan.keys.push_back(node_key(walked));
            }
            // Links and files on the way were refused by descriptor above; this checks the whole.
            runtime::safe_path(plan.host);
            if (plan.missing.empty()) return;
            const auto creation = described ? directory->find("CreationInfo") : record.end();
            if (!described || creation == directory->end()) {
                throw not_found("RootDirectoryNotFound");
            }
            plan.creation = node(*creation);
            for (const auto& key : plan.keys) {
                const auto known = state.nodes.find(key);
                if (known == state.nodes.end() || known->second != plan.creation) {
                    change.put_node(key, plan.creation);
                }
            }
        },
        engine::Settle::record);

    // Takes back what this acquisition made: its directories, the last first (rmdir only), then
    // the records of those no longer standing. Never throws.
    std::vector<fs::path> created;
    const auto undo = [&]() noexcept {
        std::vector<std::string> gone;
        std::set<fs::path> kept;
        for (auto made = created.rbegin(); made != created.rend(); ++made) {
            try {
                root_->remove_directory(*made);
            } catch (...) {
                kept.insert(*made);
            }
        }
        for (std::size_t n = 0; n < plan.missing.size(); ++n) {
            if (!kept.contains(plan.missing[n])) gone.push_back(plan.keys[n]);
        }
        if (gone.empty()) return;
        try {
            engine_->state.commit(
                [&](Book&, Book::Change& change, std::int64_t) {
                    for (const auto& key : gone) change.erase(Book::Map::nodes, key);
                },
                engine::Settle::record);
        } catch (...) {
            // A record without its directory is made again by the next acquisition.
        }
    };

    try {
        for (const auto& directory : plan.missing) {
            if (!root_->make_directory(directory, plan.creation.mode)) {
                // Made by another hand between the look and now: it is no directory of ours.
                throw AwsError("AccessDenied", "Unknown ownership", 403);
            }
            created.push_back(directory);
        }
        const auto host_entry =
            plan.host == plan.backing
                ? std::optional<runtime::Root::Entry>(
                      runtime::Root::Entry{runtime::Root::Entry::Kind::directory, 0, 0, 0})
                : root_->examine(fs::path(name) / fs::path(file_system_id) /
                                 plan.host.lexically_relative(plan.backing));
        if (!host_entry || host_entry->kind != runtime::Root::Entry::Kind::directory) {
            throw bad("Access point root must be a directory");
        }
        runtime::EfsMount mount(plan.host, plan.backing, file_system, point, plan.uid, plan.gid,
                                plan.groups, engine_, mounts_);
        engine_->state.read([&](const State& state, const Book&) {
            // The file system or the access point may have gone since the records were made.
            if (!state.files.contains(file_system)) {
                throw not_found("FileSystemNotFound");
            }
            if (point && !state.points.contains(*point)) {
                throw not_found("AccessPointNotFound");
            }
            mount.check_node(state, plan.host, 1);
            mounts_->add(file_system, point);
            mount.active_ = true;
            return 0;
        });
        return mount;
    } catch (...) {
        undo();
        throw;
    }
}

std::unique_ptr<invocation::FileSystemMount> Efs::mount(const Region& region,
                                                        const std::string& file_system_id,
                                                        const std::optional<std::string>& point_id,
                                                        std::uint32_t uid, std::uint32_t gid,
                                                        bool transit_encryption, bool iam) const {
    return std::make_unique<runtime::EfsMount>(
        acquire_mount(region, file_system_id, point_id, uid, gid, transit_encryption, iam));
}

}  // namespace quoravin::services::efs
