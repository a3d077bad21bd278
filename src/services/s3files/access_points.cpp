// The access-point operations: CreateAccessPoint (its root directory made in the node tree, the
// fixed nobody identity, client-token idempotency), GetAccessPoint, ListAccessPoints and
// DeleteAccessPoint.
#include <array>

#include "models/s3files/arns.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/input.hpp"
#include "services/s3files/listing.hpp"
#include "services/s3files/paths.hpp"
#include "services/s3files/tags.hpp"

namespace quoravin::services::s3files {

namespace {

using nlohmann::json;

bool ap_is_nobody(const json& object, const char* member) {
    const auto found = object.find(member);
    return found != object.end() && found->is_number_integer() &&
           *found == json(models::s3files::nobody);
}

const json* present_member(const json& object, const char* name) {
    const auto* found = members(object).find(name);
    return found == nullptr || found->is_null() ? nullptr : found;
}

void ap_check_posix_user(const json& input) {
    const auto* user = present_member(input, "posixUser");
    if (user == nullptr) return;
    const auto* secondary = present_member(*user, "secondaryGids");
    if (!user->is_object() || !ap_is_nobody(*user, "uid") || !ap_is_nobody(*user, "gid") ||
        (user->contains("secondaryGids") &&
         !(secondary && secondary->is_array() && secondary->empty()))) {
        throw unsupported("Local NFS exports support fixed nobody POSIX identity only");
    }
}

// The published model's bounds of an access point's root directory: 1 to 100 characters and at
// most four directories below the root. Each directory it names is a node of the file system
// made for the call, so a long or deep path is refused before anything is made.
constexpr std::size_t root_path_length = 100;
constexpr std::size_t root_path_depth = 4;

void check_root_path(std::string_view path) {
    const auto refused = [](std::string_view rule) {
        return AwsError("ValidationException",
                        "1 validation error detected: Value at 'rootDirectory.path' failed to "
                        "satisfy constraint: " +
                            std::string(rule),
                        400);
    };
    if (path.size() > root_path_length) {
        throw refused("Member must have length less than or equal to 100");
    }
    std::size_t depth = 0;
    for (std::size_t at = 0; at < path.size();) {
        const auto end = std::min(path.find('/', at), path.size());
        if (end > at) ++depth;
        at = end + 1;
    }
    if (depth > root_path_depth) {
        throw refused(
            "Member must satisfy regular expression pattern: "
            "(\\/|(\\/(?!\\.)+[^$#<>;;`|&?{}^*/\\n]+){1,4})");
    }
}

}  // namespace

json create_access_point(const Call& call) {
    auto& store = call.store;
    const auto fs_id = req(call.input, "fileSystemId");
    ap_check_posix_user(call.input);
    const auto* root = present_member(call.input, "rootDirectory");
    const auto* path_member = root ? present_member(*root, "path") : nullptr;
    const std::string requested =
        path_member && path_member->is_string() ? path_member->get<std::string>() : "/";
    check_root_path(requested);
    const std::string path(trim_slashes(requested, true));
    safe_relative(path);
    std::uint32_t mode = 0777;
    if (const auto* permissions = root ? present_member(*root, "creationPermissions") : nullptr) {
        if (!permissions->is_object() || !ap_is_nobody(*permissions, "ownerUid") ||
            !ap_is_nobody(*permissions, "ownerGid")) {
            throw unsupported("Access-point directory ownership must be nobody");
        }
        const auto text = permissions->find("permissions");
        if (text != permissions->end() && text->is_string())
            mode = parse_octal_mode(text->get<std::string>());
    }
    const auto id = store.ids().resource_id("fsap");
    const auto* given_tags = members(call.input).find("tags");
    const auto tag_list = tags(given_tags ? *given_tags : json(nullptr));
    const auto token = client_token(call.input, store.ids());
    const auto key = "ap:" + call.region + ":" + token;
    const auto fingerprint = call.input.dump();
    return store.transact([&](Change& change) -> json {
        const auto& state = change.state();
        if (const auto* entry = models::aws::idempotency::replayed(
                state.tokens.find(key), fingerprint,
                AwsError("ConflictException", "Access-point token parameters changed", 409))) {
            return record_of(state.points, entry->result);
        }
        const auto* fs = state.files.find(fs_id);
        if (fs == nullptr) throw missing();
        check_region((*fs)->region, call.region);
        auto next = std::make_shared<FileSystem>(**fs);
        auto next_inode = state.next_inode;
        ensure_dirs(next->nodes, path, next_inode, call.now, mode);
        const json record{
            {"accessPointArn", models::s3files::access_point_arn(call.region, store.account(), id)},
            {"accessPointId", id},
            {"clientToken", token},
            {"fileSystemId", fs_id},
            {"ownerId", store.account()},
            {"posixUser", {{"gid", models::s3files::nobody}, {"uid", models::s3files::nobody}}},
            {"rootDirectory", {{"path", "/" + path}}},
            {"status", "available"},
            {"tags", tag_list}};
        if (next_inode != state.next_inode) {
            change.put_file_system(fs_id, std::move(next));
            change.set_next_inode(next_inode);
        }
        json stored = record;
        if (const auto creator = call.principal(); !creator.empty())
            stored[models::s3files::creator_member] = creator;
        change.put_point(id, std::make_shared<const json>(std::move(stored)));
        change.put_token(key, Token{.fingerprint = fingerprint, .result = id});
        return record;
    });
}

json get_access_point(const Call& call) {
    const auto id = req(call.input, "accessPointId");
    return call.store.read([&](const FilesState& state) { return record_of(state.points, id); });
}

json list_access_points(const Call& call) {
    return owned_page(call, &FilesState::points, "accessPoints");
}

json delete_access_point(const Call& call) {
    const auto id = req(call.input, "accessPointId");
    return call.store.transact([&](Change& change) -> json {
        if (!change.state().points.contains(id)) throw missing();
        change.put_point(id, nullptr);
        return json::object();
    });
}

}  // namespace quoravin::services::s3files
