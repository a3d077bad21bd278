// `Efs::acquire_mount` and `Efs::mount`: a container mount of a file system, optionally through
// an access point, its directories staged in the catalog before they are made on the host.
#include <algorithm>
#include <set>

#include "models/utf8.hpp"
#include "services/efs/efs.hpp"
#include "services/efs/engine.hpp"
#include "services/efs/mounts.hpp"
#include "services/efs/values.hpp"

namespace quoravin::services::efs {

namespace {
namespace acquirefs {

namespace fs = std::filesystem;

// What an acquisition decides under the catalog's lock, before it touches the host.
struct Plan {
    fs::path backing;               // {root}/{region}/{id}
    fs::path host;                  // the directory to bind
    std::vector<fs::path> missing;  // below the root, in creation order
    std::vector<std::string> keys;  // their node keys
    Node creation{};                // what they are made as
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::vector<std::uint32_t> groups;
};

}  // namespace acquirefs
}  // namespace

runtime::EfsMount Efs::acquire_mount(const Region& region, const std::string& file_system_id,
                                     const std::optional<std::string>& point_id, std::uint32_t uid,
                                     std::uint32_t gid, bool transit_encryption, bool iam) const {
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
                        plan.groups.push_back(
                            efs::uint(nlohmann::json{{"SecondaryGids", group}}, "SecondaryGids"));
                    }
                }
            }
            const auto directory = record.find("RootDirectory");
            const bool described = directory != record.end() && directory->is_object();
            const auto path = described ? directory->find("Path") : record.end();
            const auto relative =
                runtime::relative(described && path != directory->end() && path->is_string()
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
        const auto host_entry = plan.host == plan.backing
                                    ? std::optional<runtime::Root::Entry>(runtime::Root::Entry{
                                          runtime::Root::Entry::Kind::directory, 0, 0, 0})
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
