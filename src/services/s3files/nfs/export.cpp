#include "services/s3files/nfs/export.hpp"

#include "models/json/writer.hpp"
#include "services/policy/evaluator.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/policies.hpp"

namespace quoravin::services::s3files::nfs {

namespace {

using nlohmann::json;

constexpr std::string_view export_bucket_arn = "arn:aws:s3:::";

std::string text_member(const json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

Status nfs_status(const AwsError& error) {
    switch (error.status) {
        case 403:
            return Status::acces;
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
    for (const auto& [path, node] : fs.nodes) {
        if (node->inode == id && !node->deleted) return FoundNode{path, node};
    }
    return Status::stale;
}

Export::Export(std::string file_system_id, std::string mount_target_id,
               std::weak_ptr<FileStore> store)
    : file_system_id_(std::move(file_system_id)),
      mount_target_id_(std::move(mount_target_id)),
      store_(std::move(store)) {}

Result<std::string> Export::child(const models::s3files::FileSystem& fs, FileId dir,
                                  std::string_view name) {
    if (!models::json::is_utf8(name)) return Status::inval;
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
        return Status::acces;
    }
    auto found = resolve_node(fs, dir);
    if (!found.ok()) return found.status();
    const auto& [path, node] = found.value();
    if (!node->directory) return Status::notdir;
    if ((node->mode & 0100) == 0) return Status::acces;
    if (path.empty()) return std::string(name);
    return path + "/" + std::string(name);
}

Result<std::shared_ptr<FileStore>> Export::store(bool write) const {
    auto strong = store_.lock();
    if (!strong) return Status::stale;
    try {
        strong->look([&](const FilesState& state) {
            const auto* fs = state.files.find(file_system_id_);
            const auto* target = state.targets.find(mount_target_id_);
            if (fs == nullptr || target == nullptr) throw missing();
            const auto& system = **fs;
            if (system.error) throw AwsError("AccessDeniedException", *system.error, 403);
            const auto role = text_member(system.description, "roleArn");
            strong->require(role, "s3:ListBucket", std::string(export_bucket_arn) + system.bucket);
            if (!system.policy) return;
            policy::EvaluationRequest request;
            request.action = write ? "s3files:ClientWrite" : "s3files:ClientMount";
            request.resource = text_member(system.description, "fileSystemArn");
            request.principal = role;
            request.resource_policies.push_back(policy_document(*system.policy));
            auto& context = request.context;
            context["aws:PrincipalArn"] = {role};
            context["aws:PrincipalAccount"] = {strong->account()};
            context["aws:SecureTransport"] = {"false"};
            if (const auto& provider = strong->provider()) {
                const auto subnet = provider->subnets.find(text_member(**target, "subnetId"));
                if (subnet != provider->subnets.end()) {
                    context["aws:SourceVpc"] = {subnet->second.vpc_id};
                }
            }
            const auto tags = system.description.find("tags");
            if (tags != system.description.end() && tags->is_array()) {
                for (const auto& tag : *tags) {
                    context["aws:ResourceTag/" + text_member(tag, "key")] = {
                        text_member(tag, "value")};
                }
            }
            const auto result = policy::PolicyEvaluator().evaluate(request);
            if (result.decision != policy::Decision::Allowed) {
                throw AwsError("AccessDeniedException", "Filesystem mount policy denied access",
                               403);
            }
        });
    } catch (const AwsError& error) {
        return nfs_status(error);
    }
    return strong;
}

Status Export::permission(FileId id, std::optional<std::string_view> name,
                          std::string_view action) const {
    auto gate = store(action != "s3:GetObject");
    if (!gate.ok()) return gate.status();
    auto& strong = *gate.value();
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
            strong.require(
                text_member(system.description, "roleArn"), action,
                std::string(export_bucket_arn) + system.bucket + "/" + system.prefix + path);
        });
    } catch (const AwsError& error) {
        return nfs_status(error);
    }
    return status;
}

Status Export::unserved(bool write) const {
    const auto gate = store(write);
    return gate.ok() ? Status::notsupp : gate.status();
}

clients::nfs3::Capabilities Export::capabilities() {
    return clients::nfs3::Capabilities::read_write;
}

FileId Export::root() { return root_id; }

Result<FileId> Export::lookup(FileId, std::string_view) { return unserved(false); }

Result<clients::nfs3::Attributes> Export::getattr(FileId) { return unserved(false); }

Result<clients::nfs3::Attributes> Export::setattr(FileId id, const clients::nfs3::SetAttributes&) {
    if (const auto refused = permission(id, std::nullopt, "s3:PutObject"); refused != Status::ok)
        return refused;
    return unserved(true);
}

Result<clients::nfs3::ReadData> Export::read(FileId, std::uint64_t, std::uint32_t) {
    return unserved(false);
}

Result<clients::nfs3::Attributes> Export::write(FileId id, std::uint64_t, std::string_view) {
    if (const auto refused = permission(id, std::nullopt, "s3:PutObject"); refused != Status::ok)
        return refused;
    return unserved(true);
}

Result<clients::nfs3::Created> Export::create(FileId dir, std::string_view name,
                                              const clients::nfs3::SetAttributes&) {
    if (const auto refused = permission(dir, name, "s3:PutObject"); refused != Status::ok)
        return refused;
    return unserved(true);
}

Result<FileId> Export::create_exclusive(FileId dir, std::string_view name) {
    if (const auto refused = permission(dir, name, "s3:PutObject"); refused != Status::ok)
        return refused;
    return unserved(true);
}

Result<clients::nfs3::Created> Export::mkdir(FileId dir, std::string_view name) {
    if (const auto refused = permission(dir, name, "s3:PutObject"); refused != Status::ok)
        return refused;
    return unserved(true);
}

Status Export::remove(FileId dir, std::string_view name) {
    if (const auto refused = permission(dir, name, "s3:DeleteObject"); refused != Status::ok)
        return refused;
    return unserved(true);
}

Status Export::rename(FileId from_dir, std::string_view from_name, FileId to_dir,
                      std::string_view to_name) {
    if (const auto refused = permission(from_dir, from_name, "s3:DeleteObject");
        refused != Status::ok) {
        return refused;
    }
    if (const auto refused = permission(to_dir, to_name, "s3:PutObject"); refused != Status::ok)
        return refused;
    return unserved(true);
}

Result<clients::nfs3::DirectoryPage> Export::readdir(FileId, FileId, std::size_t) {
    return unserved(false);
}

Result<clients::nfs3::Created> Export::symlink(FileId, std::string_view, std::string_view,
                                               const clients::nfs3::SetAttributes&) {
    return Status::notsupp;
}

Result<std::string> Export::readlink(FileId) { return Status::notsupp; }

Result<clients::nfs3::FsInfo> Export::fsinfo(FileId) { return unserved(false); }

Result<FileId> Export::resolve_mount_path(std::string_view path) {
    const auto gate = store(false);
    if (!gate.ok()) return gate.status();
    if (path == "/" || path.empty()) return root_id;
    return Status::notsupp;
}

clients::nfs3::ServerId Export::server_id() {
    // FNV-1a of the file system's id.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : file_system_id_) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    clients::nfs3::ServerId id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        id[i] = static_cast<std::uint8_t>(hash >> (8 * (id.size() - 1 - i)));
    }
    return id;
}

}  // namespace quoravin::services::s3files::nfs
