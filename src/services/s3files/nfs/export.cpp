/*
 * Answers the reading NFSv3 procedures for one file system's node tree and holds the checks that
 * stand before them. A procedure such as `lookup`, `getattr` or `read` first calls `store`, which
 * returns a strong pointer that keeps the store alive for the rest of the call. It then looks at
 * the state under `look` and leaves its result in a captured local preset to NFS3ERR_STALE, so a
 * file system or node that went away in between needs no branch of its own. Content is brought in
 * between two looks, never inside one, and the node is then resolved again by its file id.
 */
#include "services/s3files/nfs/export.hpp"

#include <algorithm>
#include <vector>

#include "models/digest.hpp"
#include "models/json/writer.hpp"
#include "models/s3/arns.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/files.hpp"
#include "services/s3files/nfs/content.hpp"
#include "services/s3files/paths.hpp"
#include "services/s3files/policy_document.hpp"
#include "services/s3files/sync/index.hpp"

namespace quoravin::services::s3files::nfs {

namespace {

using nlohmann::json;

// The most a READ answers (rtmax) and the most entries a READDIR answers.
constexpr std::uint64_t largest_read = 1'048'576;
constexpr std::size_t largest_listing = 1024;

// A member that is absent or not a string reads as "", so callers need no check of their own; a
// missing `roleArn` goes to the authorizer as an empty role.
std::string text_member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

clients::nfs3::Attributes node_attributes(const models::s3files::Node& node) {
    // NFSv3 times are unsigned 32-bit seconds, so a negative value would wrap to a date far ahead;
    // it becomes 0 instead.
    const auto seconds = [](std::int64_t value) {
        return clients::nfs3::Time{value > 0 ? static_cast<std::uint32_t>(value) : 0u, 0};
    };
    clients::nfs3::Attributes attributes;
    attributes.type =
        node.directory ? clients::nfs3::FileType::directory : clients::nfs3::FileType::regular;
    attributes.mode = node.mode;
    attributes.nlink = node.directory ? 2 : 1;
    attributes.uid = node.uid;
    attributes.gid = node.gid;
    attributes.size = node.size;
    attributes.used = node.size;
    attributes.fsid = 1;
    attributes.fileid = node.inode;
    attributes.atime = seconds(node.accessed);
    attributes.mtime = seconds(node.modified);
    attributes.ctime = attributes.mtime;
    return attributes;
}

Status nfs_status(const AwsError& error) {
    switch (error.status) {
        case 403:
            return Status::acces;
        // STALE and not NOENT: in the gate a 404 means that the file system or target behind a
        // handle is gone. A name that does not exist is answered with NOENT by the lookups
        // themselves.
        case 404:
            return Status::stale;
        case 409:
            return Status::exist;
        case 507:
            return Status::nospc;
        default:
            return Status::io;
    }
}

Result<FoundNode> resolve_node(const models::s3files::FileSystem& fs, FileId id) {
    auto found = sync::node_by_inode(fs, id);
    if (!found) return Status::stale;
    return FoundNode{std::move(found->path), std::move(found->node)};
}

Export::Export(std::string file_system_id, std::string mount_target_id, std::weak_ptr<Files> store,
               Synchronizer& synchronizer)
    : file_system_id_(std::move(file_system_id)),
      mount_target_id_(std::move(mount_target_id)),
      store_(std::move(store)),
      synchronizer_(synchronizer) {
    // Without a store the drawn key of every FileSystem stays: no handle is served anyway.
    if (const auto strong = store_.lock()) {
        // Read from the member, as the parameter has been moved from by now. The mount target is
        // not part of the key, so a handle given out through one target is good at another target
        // of the same file system.
        handle_key_ =
            models::digest::hmac(strong->handle_secret(), "nfs-handles:" + file_system_id_);
    } else {
        // The qualified call reaches the base class; the override of this class would only return
        // the member being set here.
        handle_key_ = FileSystem::handle_key();
    }
}

Result<std::string> Export::child(const models::s3files::FileSystem& fs, FileId dir,
                                  std::string_view name) {
    if (!models::json::is_utf8(name)) return Status::inval;
    // The length 3 is given because the set ends in NUL: a plain literal would stop there and let
    // names with a NUL through.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return Status::acces;
    }
    auto found = resolve_node(fs, dir);
    if (!found.ok()) return found.status();
    const auto& [path, node] = found.value();
    if (!node->directory) return Status::notdir;
    // 0100 is the owner's execute bit, which means search on a directory. The bits of group and
    // others are not consulted: 0700 passes, 0600 does not.
    if ((node->mode & 0100) == 0) return Status::acces;
    // Paths in the tree have no leading slash, so a child of the root must not get one: "" and "a"
    // give "a", while "d/e" and "a" give "d/e/a".
    if (path.empty()) return std::string(name);
    return path + "/" + std::string(name);
}

Result<std::shared_ptr<Files>> Export::store(bool write) const {
    auto strong = store_.lock();
    if (!strong) return Status::stale;
    try {
        // All checks run in one look and so judge one state. A refusal is thrown from whatever
        // depth it arises at, and the catch below turns it into a code.
        strong->look([&](const FilesState& state) {
            const auto* fs = state.files.find(file_system_id_);
            const auto* target = state.targets.find(mount_target_id_);
            if (fs == nullptr || target == nullptr) throw missing();
            const auto& system = **fs;
            if (system.error) throw AwsError("AccessDeniedException", *system.error, 403);
            const auto role = text_member(system.description, "roleArn");
            strong->require(role, "s3:ListBucket", models::s3::bucket_arn(system.bucket));
            // Without a policy the role's right to list the bucket is the whole gate, and `write`
            // makes no difference.
            if (!system.policy) return;
            policy::EvaluationRequest request;
            request.action = write ? "s3files:ClientWrite" : "s3files:ClientMount";
            request.resource = text_member(system.description, "fileSystemArn");
            // The client brings no identity of its own to this check: the file system's role is
            // the principal that the policy's statements are matched against.
            request.principal = role;
            request.resource_policies.push_back(policy_document(*system.policy));
            auto& context = request.context;
            context["aws:PrincipalArn"] = {role};
            context["aws:PrincipalAccount"] = {strong->account()};
            // Fixed to the text "false", so an Allow that demands secure transport grants nothing
            // here.
            context["aws:SecureTransport"] = {"false"};
            // The VPC is known only through the provider's subnets. When the target's subnet is
            // not among them the key stays out of the context, and a condition on it finds no
            // value.
            if (const auto& provider = strong->provider()) {
                const auto subnet = provider->subnets.find(text_member(**target, "subnetId"));
                if (subnet != provider->subnets.end()) {
                    context["aws:SourceVpc"] = {subnet->second.vpc_id};
                }
            }
            const auto tags = system.description.find("tags");
            if (tags != system.description.end() && tags->is_array()) {
                for (const auto& tag : *tags) {
                    // A tag with key "team" and value "a" becomes "aws:ResourceTag/team" with the
                    // one value "a".
                    context["aws:ResourceTag/" + text_member(tag, "key")] = {
                        text_member(tag, "value")};
                }
            }
            const auto result = policy::PolicyEvaluator().evaluate(request);
            // Tested against Allowed and not against a denial, so a policy in which no statement
            // matches refuses too.
            if (result.decision != policy::Decision::Allowed) {
                throw AwsError("AccessDeniedException", "Filesystem mount policy denied access",
                               403);
            }
        });
    } catch (const AwsError& error) {
        return nfs_status(error);
    }
    // The lock ended with the look, the pointer did not: the caller may go on using the store, but
    // must expect the state to have changed by its next look.
    return strong;
}

Status Export::permission(FileId id, std::optional<std::string_view> name,
                          std::string_view action) const {
    auto gate = store(action != "s3:GetObject");
    if (!gate.ok()) return gate.status();
    auto& strong = *gate.value();
    // Starts as ok because only the lookups below set it; a refusal by `require` is thrown and
    // leaves through the catch.
    Status status = Status::ok;
    try {
        strong.look([&](const FilesState& state) {
            const auto* fs = state.files.find(file_system_id_);
            if (fs == nullptr) {
                status = Status::stale;
                return;
            }
            const auto& system = **fs;
            std::string path;
            if (name) {
                // `child` joins the path without asking whether the entry exists, so the right to
                // put an object can be checked before there is one.
                auto named = child(system, id, *name);
                if (!named.ok()) {
                    status = named.status();
                    return;
                }
                path = std::move(named.value());
            } else {
                auto found = resolve_node(system, id);
                if (!found.ok()) {
                    status = found.status();
                    return;
                }
                path = std::move(found.value().path);
            }
            // The key is the prefix directly followed by the path: "p/" and "a.txt" give
            // "p/a.txt". No slash is added, so the prefix has to bring its own.
            strong.require(text_member(system.description, "roleArn"), action,
                           models::s3::object_arn(system.bucket, system.prefix + path));
        });
    } catch (const AwsError& error) {
        return nfs_status(error);
    }
    return status;
}

clients::nfs3::Capabilities Export::capabilities() {
    return clients::nfs3::Capabilities::read_write;
}

FileId Export::root() { return root_id; }

Result<FileId> Export::resolve_mount_path(std::string_view path) {
    auto gate = store(false);
    if (!gate.ok()) return gate.status();
    if (!models::json::is_utf8(path)) return Status::inval;
    const auto stripped = std::string(trim_slashes(path, true));
    // Called for its refusal alone; the value it returns is dropped.
    try {
        safe_relative(stripped);
    } catch (const AwsError& error) {
        return nfs_status(error);
    }
    Result<FileId> answer = Status::stale;
    gate.value()->look([&](const FilesState& state) {
        const auto* fs = state.files.find(file_system_id_);
        if (fs == nullptr) return;
        std::string wanted = stripped;
        // The text is tried as an access point first and as a directory path second, so an access
        // point hides a directory of the same path.
        if (const auto* point = state.points.find(stripped)) {
            if (text_member(**point, "fileSystemId") != file_system_id_) {
                answer = Status::acces;
                return;
            }
            // An access point without a `rootDirectory` object, or without a `path` in it, leaves
            // `wanted` empty, which is the path of the file system's root.
            const auto root = (*point)->find("rootDirectory");
            wanted = root != (*point)->end() && root->is_object()
                         ? std::string(trim_slashes(text_member(*root, "path"), true))
                         : "";
        }
        const auto* node = (*fs)->nodes.find(wanted);
        // Deleted nodes stay in the map as tombstones, so finding an entry is not enough. A file
        // answers NOENT as well, since only a directory can be mounted.
        if (node == nullptr || !(*node)->directory || (*node)->deleted) {
            answer = Status::noent;
            return;
        }
        answer = (*node)->inode;
    });
    return answer;
}

Result<FileId> Export::lookup(FileId dir, std::string_view name) {
    auto gate = store(false);
    if (!gate.ok()) return gate.status();
    Result<FileId> answer = Status::stale;
    gate.value()->look([&](const FilesState& state) {
        const auto* fs = state.files.find(file_system_id_);
        if (fs == nullptr) return;
        // `child` has already applied the rules for names and the directory's search bit, so all
        // that is left to check is whether the entry is there and live.
        auto path = child(**fs, dir, name);
        if (!path.ok()) {
            answer = path.status();
            return;
        }
        const auto* node = (*fs)->nodes.find(path.value());
        if (node == nullptr || (*node)->deleted) {
            answer = Status::noent;
            return;
        }
        answer = (*node)->inode;
    });
    return answer;
}

Result<clients::nfs3::Attributes> Export::getattr(FileId id) {
    auto gate = store(false);
    if (!gate.ok()) return gate.status();
    Result<clients::nfs3::Attributes> answer = Status::stale;
    look_node(*gate.value(), id, [&](const models::s3files::FileSystem&, const FoundNode& found) {
        answer = node_attributes(*found.node);
    });
    return answer;
}

// When the file system or the node is missing, `seen` is not run and nothing is reported; callers
// notice by the answer they preset. `found` is a local, so `seen` must copy whatever it wants to
// keep.
void Export::look_node(Files& store, FileId id,
                       const std::function<void(const models::s3files::FileSystem& fs,
                                                const FoundNode& found)>& seen) const {
    store.look([&](const FilesState& state) {
        const auto* fs = state.files.find(file_system_id_);
        if (fs == nullptr) return;
        const auto found = resolve_node(**fs, id);
        if (found.ok()) seen(**fs, found.value());
    });
}

Result<clients::nfs3::ReadData> Export::read(FileId id, std::uint64_t offset, std::uint32_t count) {
    auto gate = store(false);
    if (!gate.ok()) return gate.status();
    auto& files = *gate.value();
    // Comes before the look because that holds the store's lock. `true` sends even a file whose
    // content is held through the synchronizer, so its access time is seen to as well.
    if (const auto refused = bring_in(files, id, true); refused != Status::ok) return refused;
    Result<clients::nfs3::ReadData> answer = Status::stale;
    look_node(files, id, [&](const models::s3files::FileSystem&, const FoundNode& found) {
        const auto& node = *found.node;
        if (node.directory) {
            answer = Status::isdir;
            return;
        }
        if ((node.mode & 0400) == 0) {
            answer = Status::acces;
            return;
        }
        const std::uint64_t length = held_length(node);
        // Clamping the start first keeps `stop - start` from going below 0. With 10 bytes held and
        // a count of 5, offset 8 gives start 8, stop 10 and two bytes; offset 20 gives start 10,
        // stop 10 and none.
        const std::uint64_t start = std::min(offset, length);
        const std::uint64_t wanted = std::min<std::uint64_t>(count, largest_read);
        const std::uint64_t stop = std::min(start + wanted, length);
        clients::nfs3::ReadData data;
        data.data = held_range(node, start, stop - start);
        // Uses the capped count, so a reply cut to `largest_read` does not claim the end: 2 MiB
        // asked at offset 0 of a 3 MiB file returns 1 MiB with eof false.
        data.eof = start + wanted >= length;
        answer = std::move(data);
    });
    return answer;
}

// Works in two looks with the store released between them: the first picks the files that an
// import rule wants fetched, then these are brought in, and the second makes the page. The
// directory is resolved and checked again in the second, as it may have changed meanwhile.
Result<clients::nfs3::DirectoryPage> Export::readdir(FileId dir, FileId after, std::size_t wanted) {
    auto gate = store(false);
    if (!gate.ok()) return gate.status();
    auto& files = *gate.value();
    // The direct children of the directory's path, tombstones included, by name.
    const auto each_child = [](const models::s3files::FileSystem& fs, const std::string& path,
                               const auto& visit) {
        // Counts the slash after the path: for "d/e" 4 characters go, and "d/e/f.txt" is visited
        // as "f.txt". In the root there is nothing to cut.
        const auto skip = path.empty() ? 0 : path.size() + 1;
        for (const auto& entry : sync::children(fs, path))
            visit(entry.path.substr(skip), entry.node);
    };
    std::vector<FileId> prefetch;
    Status refused = Status::stale;
    look_node(files, dir, [&](const models::s3files::FileSystem& system, const FoundNode& found) {
        if (!found.node->directory) {
            refused = Status::notdir;
            return;
        }
        // Set before the rules are read, so a file system without import rules skips the fetching
        // and still gets its listing.
        refused = Status::ok;
        const auto rules = system.synchronization.find("importDataRules");
        if (rules == system.synchronization.end() || !rules->is_array()) return;
        const std::string base = found.path.empty() ? "" : found.path + "/";
        each_child(system, found.path,
                   [&](const std::string& name, const models::s3files::NodePtr& node) {
                       if (node->directory || node->deleted || node->cached) return;
                       // Rules are matched against the whole object key, not the path: prefix
                       // "p/", base "d/" and name "a.txt" give "p/d/a.txt".
                       const auto key = system.prefix + base + name;
                       for (const auto& rule : *rules) {
                           if (!rule.is_object()) continue;
                           const auto trigger = rule.find("trigger");
                           const auto prefix = rule.find("prefix");
                           const auto below = rule.find("sizeLessThan");
                           // A rule with a missing or mistyped member is passed over and does not
                           // fail the listing.
                           if (trigger == rule.end() || prefix == rule.end() ||
                               below == rule.end() || !trigger->is_string() ||
                               !prefix->is_string() || !below->is_number_integer() ||
                               *trigger != "ON_DIRECTORY_FIRST_ACCESS") {
                               continue;
                           }
                           // A negative limit has to be caught before it is read as unsigned,
                           // where -1 would become the largest value and match every size. The
                           // limit itself is excluded: 100 takes a file of 99 bytes but not one of
                           // 100.
                           const bool signed_below =
                               !below->is_number_unsigned() && below->get<std::int64_t>() < 0;
                           if (signed_below || below->get<std::uint64_t>() <= node->size) continue;
                           if (key.starts_with(prefix->get<std::string>())) {
                               // Only the id is kept, since the fetch has to wait until the lock
                               // is released. The return ends this child's visit, so a file that
                               // two rules match is fetched once.
                               prefetch.push_back(node->inode);
                               return;
                           }
                       }
                   });
    });
    if (refused != Status::ok) return refused;
    for (const auto id : prefetch) {
        // The first failure ends the listing with its status. Files already brought in count as
        // cached, so a repeated call does not pick them again.
        if (const auto failed = bring_in(files, id, true); failed != Status::ok) return failed;
    }
    Result<clients::nfs3::DirectoryPage> answer = Status::stale;
    look_node(files, dir, [&](const models::s3files::FileSystem& fs, const FoundNode& found) {
        const auto& node = *found.node;
        if (!node.directory) {
            answer = Status::notdir;
            return;
        }
        // Both owner bits are needed, read for the names and search for the attributes that go
        // with them: 0500 passes, 0400 and 0600 do not.
        if ((node.mode & 0500) != 0500) {
            answer = Status::acces;
            return;
        }
        std::vector<clients::nfs3::DirectoryEntry> candidates;
        each_child(fs, found.path,
                   [&](const std::string& name, const models::s3files::NodePtr& entry) {
                       // `after` is the last file id the client has seen. Comparing ids lets the
                       // next page go on correctly even if that entry has been deleted since.
                       if (entry->deleted || entry->inode <= after) return;
                       candidates.push_back({entry->inode, name, node_attributes(*entry)});
                   });
        // The children come by name, but pages continue by id. Unsorted, "a" with id 8 and "b"
        // with id 5 at a limit of 1 would send 8 first, and the next page would then skip 5.
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a.fileid < b.fileid; });
        const auto limit = std::min<std::size_t>(wanted, largest_listing);
        clients::nfs3::DirectoryPage page;
        // Must be taken before the cut, after which the size never exceeds the limit: 3 candidates
        // at a limit of 2 leave `end` false.
        page.end = candidates.size() <= limit;
        if (candidates.size() > limit) candidates.resize(limit);
        page.entries = std::move(candidates);
        answer = std::move(page);
    });
    return answer;
}

Result<clients::nfs3::Created> Export::symlink(FileId, std::string_view, std::string_view,
                                               const clients::nfs3::SetAttributes&) {
    return Status::notsupp;
}

Result<std::string> Export::readlink(FileId) { return Status::notsupp; }

Result<clients::nfs3::FsInfo> Export::fsinfo(FileId id) {
    auto gate = store(false);
    if (!gate.ok()) return gate.status();
    // Passes the gate a second time and resolves the id, so a node that is gone ends the call
    // here.
    auto attributes = getattr(id);
    if (!attributes.ok()) return attributes.status();
    clients::nfs3::FsInfo info;
    info.attributes = attributes.value();
    const auto& provider = gate.value()->provider();
    info.maxfilesize = provider ? provider->max_cache_bytes : 0;
    return info;
}

Status Export::contains(FileId root, FileId id) {
    if (root == root_id) return Status::ok;
    // Goes past the gate on purpose of scope: only the place in the tree is judged here, and
    // access is left to the procedures.
    const auto strong = store_.lock();
    if (!strong) return Status::stale;
    Status answer = Status::stale;
    strong->look([&](const FilesState& state) {
        const auto* fs = state.files.find(file_system_id_);
        if (fs == nullptr) return;
        const auto top = resolve_node(**fs, root);
        const auto found = resolve_node(**fs, id);
        if (!top.ok() || !found.ok()) return;
        const auto& above = top.value().path;
        const auto& path = found.value().path;
        // The slash test keeps out siblings that merely begin alike: under "pub", "pub/deep" lies
        // inside and "pubs" does not. The sizes are compared first so that the index stays in
        // range.
        if (path == above ||
            (path.size() > above.size() && path.starts_with(above) && path[above.size()] == '/')) {
            answer = Status::ok;
        }
    });
    return answer;
}

}  // namespace quoravin::services::s3files::nfs
