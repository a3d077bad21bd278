// The file-system operations: CreateFileSystem with its client-token idempotency, GetFileSystem,
// ListFileSystems and DeleteFileSystem.
#include <array>

#include "models/s3/arns.hpp"
#include "models/s3files/arns.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/input.hpp"
#include "services/s3files/nfs/exports.hpp"
#include "services/s3files/pages.hpp"
#include "services/s3files/paths.hpp"
#include "services/s3files/tags.hpp"

namespace quoravin::services::s3files {

namespace {

using nlohmann::json;

// The synchronisation a new file system starts with.
json default_synchronization(std::uint64_t cache_bytes) {
    // The size limit of the import rule is the provider's `max_cache_bytes`, copied into the file
    // system when it is created.
    return json{
        {"latestVersionNumber", 1},
        {"importDataRules",
         json::array(
             {json{{"prefix", ""}, {"trigger", "ON_FILE_ACCESS"}, {"sizeLessThan", cache_bytes}}})},
        {"expirationDataRules", json::array({json{{"daysAfterLastAccess", 365}}})}};
}

}  // namespace

// All checks and the calls to S3 and the authorizer come before `transact`, so none of them runs
// inside the change. A repeated request therefore passes through them again and can be refused
// although its first run succeeded, and the id drawn for it is not used.
json create_file_system(const Call& call, const CreateFileSystem& in) {
    auto& store = call.store;
    if (!store.provider()) throw unsupported("Configure a local NFS provider first");
    const auto bucket_arn = req(in.bucket);
    const auto path = models::s3::bucket_arn_path(bucket_arn);
    // A path with a slash, such as `b/key`, names something inside a bucket and not the bucket
    // itself.
    if (!path || path->find('/') != std::string_view::npos) {
        throw validation_error("General-purpose bucket ARN required");
    }
    const std::string bucket_name(*path);
    const auto bucket = store.s3().bucket(bucket_name);
    if (bucket->region != call.region) throw validation_error("Backing bucket region mismatch");
    if (!store.s3().versioning_enabled(*bucket)) {
        throw validation_error("Backing bucket must have versioning enabled");
    }
    const auto encryption = bucket->settings.find("encryption");
    // The setting is searched as text, so `aws:kms:dsse` is refused as well as `aws:kms`.
    if (encryption != bucket->settings.end() &&
        encryption->second.find("aws:kms") != std::string::npos) {
        throw unsupported(
            "KMS-encrypted bucket write-through requires a configured role encryption context");
    }
    if (in.kms_key_id) {
        throw unsupported(
            "File-cache KMS key overrides unavailable; cache uses encrypted catalog key");
    }
    const std::string prefix = in.prefix.value_or("");
    // Called only for its refusal of an unsafe path; the result is dropped and the prefix is
    // stored as it was given.
    safe_relative(trim_slashes(prefix, false));
    if (prefix.size() > 1024) throw validation_error("Prefix exceeds 1024 bytes");
    // The read permission is asked for the prefix followed by `*`. With `docs/` this covers what
    // is under that directory, while `docs` would also take in `docs2/`.
    if (!prefix.empty() && prefix.back() != '/') throw validation_error("Prefix must end in slash");
    const auto role = req(in.role_arn);
    store.require(role, "s3:ListBucket", bucket_arn);
    store.require(role, "s3:GetObject", bucket_arn + "/" + prefix + "*");
    const auto token = client_token(in.client_token, store.ids());
    const auto& fingerprint = in.fingerprint;
    // The region is part of the key, so the same client token used in two regions stands for two
    // separate requests.
    const auto key = "fs:" + call.region + ":" + token;
    const auto id = store.ids().resource_id("fs");
    const auto arn = models::s3files::file_system_arn(call.region, store.account(), id);
    const auto tag_list = tags(in.tags.value_or(json(nullptr)));

    FileSystem fs;
    fs.description =
        json{{"bucket", bucket_arn}, {"clientToken", token}, {"creationTime", call.now},
             {"fileSystemArn", arn}, {"fileSystemId", id},   {"ownerId", store.account()},
             {"prefix", prefix},     {"roleArn", role},      {"status", "available"},
             {"tags", tag_list}};
    fs.region = call.region;
    fs.owner = call.principal;
    fs.bucket = bucket_name;
    fs.prefix = prefix;
    fs.synchronization = default_synchronization(store.provider()->max_cache_bytes);
    // The root is stored under the empty path and has inode 1, so a file system is never without a
    // node.
    Node root;
    root.inode = 1;
    root.directory = true;
    root.mode = 0777;
    root.modified = call.now;
    root.accessed = call.now;
    fs.nodes.insert_or_assign(std::string(), std::make_shared<const Node>(root));

    return store.transact([&](Change& change) -> json {
        // An unknown token gives null and the creation goes on; a known one with another
        // fingerprint throws the conflict.
        if (const auto* entry = models::aws::idempotency::replayed(
                change.state().tokens.find(key), fingerprint,
                AwsError("ConflictException", "Idempotency token parameters changed", 409))) {
            const auto* existing = change.state().files.find(entry->result);
            // The token can outlast its file system, since the deletion below removes no token
            // itself. A repeat then answers "not found" and creates nothing.
            if (existing == nullptr) throw missing();
            return (*existing)->description;
        }
        // File system and token go into one change, so a repeat cannot find one without the other.
        change.put_file_system(id, std::make_shared<const FileSystem>(fs));
        change.put_token(key, Token{.fingerprint = fingerprint, .result = id});
        return fs.description;
    });
}

json get_file_system(const Call& call, const GetFileSystem& in) {
    const auto id = req(in.file_system_id);
    return call.store.read([&](const FilesState& state) {
        const auto* fs = state.files.find(id);
        if (fs == nullptr) throw missing();
        // Works on a copy, so the error status is shown in the reply and never stored.
        json description = (*fs)->description;
        if ((*fs)->error) {
            description["status"] = "error";
            description["statusMessage"] = *(*fs)->error;
        }
        return description;
    });
}

json list_file_systems(const Call& call, const ListFileSystems& in) {
    const auto* bucket = in.bucket ? &*in.bucket : nullptr;
    std::vector<json> items;
    call.store.read([&](const FilesState& state) {
        // The lock is held only while the matching descriptions are copied; the page is cut from
        // the copies afterwards.
        for (const auto& [id, fs] : state.files) {
            if (fs->region != call.region) continue;
            if (bucket != nullptr && fs->description.value("bucket", json()) != *bucket) continue;
            items.push_back(fs->description);
        }
        return json();
    });
    return page(in.page, "fileSystems", std::move(items), call.region, call.operation);
}

json delete_file_system(const Call& call, const DeleteFileSystem& in) {
    const auto id = req(in.file_system_id);
    const auto force = in.force_delete.value_or(false);
    // The mount targets this deletion removed, whose exports end with it.
    std::vector<std::string> removed;
    auto reply = call.store.transact([&](Change& change) -> json {
        // Starts empty, so the list holds only what this run of the change deletes.
        removed.clear();
        const auto& state = change.state();
        const auto* fs = state.files.find(id);
        if (fs == nullptr) throw missing();
        // `value` throws on anything that is not an object, hence the check before it. A record
        // without the id compares as null and belongs to no file system.
        const auto owned = [&](const JsonPtr& record) {
            return record->is_object() && record->value("fileSystemId", json()) == json(id);
        };
        // The ids are collected first, so the maps are not changed while they are being walked.
        std::vector<std::string> points;
        std::vector<std::string> targets;
        for (const auto& [point, record] : state.points) {
            if (owned(record)) points.push_back(point);
        }
        for (const auto& [target, record] : state.targets) {
            if (owned(record)) targets.push_back(target);
        }
        // One edited node is enough to refuse, as is one access point or mount target.
        if (!force) {
            bool dirty = false;
            for (const auto& [path, node] : (*fs)->nodes) dirty = dirty || node->dirty;
            if (!points.empty() || !targets.empty() || dirty) {
                throw AwsError("ConflictException",
                               "Unmount/delete access points and synchronize edits before deletion",
                               409);
            }
        }
        // A null record stands for removal, and all removals are part of the same change.
        change.put_file_system(id, nullptr);
        for (const auto& point : points) change.put_point(point, nullptr);
        for (const auto& target : targets) change.put_target(target, nullptr);
        removed = targets;
        return json::object();
    });
    // Reached only when the deletion has been committed: a refusal leaves by exception, and the
    // exports go on serving.
    call.store.exports().abort_exports(removed);
    return reply;
}

}  // namespace quoravin::services::s3files
