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

// Accepts the nobody number only as a JSON integer: the same digits as text, a fraction or a
// missing member all give false, and the callers then refuse the request.
bool ap_is_nobody(const json& object, const char* member) {
    const auto found = object.find(member);
    return found != object.end() && found->is_number_integer() &&
           *found == json(models::s3files::nobody);
}

// Treats an explicit null like an absent member, so callers test one pointer for both.
const json* present_member(const json& object, const char* name) {
    const auto* found = members(object).find(name);
    return found == nullptr || found->is_null() ? nullptr : found;
}

// The member as given; null when absent or null.
const json* present(const Document& member) {
    return member && !member->is_null() ? &*member : nullptr;
}

// No user at all passes, since the record gets the nobody identity anyway. A user that is given
// must name nobody for both uid and gid, and secondaryGids may be left out or be an empty array;
// an explicit null there is refused, because contains sees it while present_member answers null.
void ap_check_posix_user(const Document& posix_user) {
    const auto* user = present(posix_user);
    if (user == nullptr) return;
    const auto* secondary = present_member(*user, "secondaryGids");
    if (!user->is_object() || !ap_is_nobody(*user, "uid") || !ap_is_nobody(*user, "gid") ||
        (user->contains("secondaryGids") &&
         !(secondary && secondary->is_array() && secondary->empty()))) {
        throw unsupported("Local NFS exports support fixed nobody POSIX identity only");
    }
}

}  // namespace

// Checks the input and draws the identifiers before the transaction, then does the replay test,
// the lookups and the writes inside it, so that they all work on one state.
json create_access_point(const Call& call, const CreateAccessPoint& in) {
    auto& store = call.store;
    const auto fs_id = req(in.file_system_id);
    ap_check_posix_user(in.posix_user);
    const auto* root = present(in.root_directory);
    // Each directory the path names is a node of the file system made for the call: its bounds
    // are met before anything is made.
    const auto& requested = *in.root_path;
    const std::string path(trim_slashes(requested, true));
    safe_relative(path);
    // Stays in force when creationPermissions is absent or has no text in permissions.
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
    const auto tag_list = tags(in.tags.value_or(json(nullptr)));
    const auto token = client_token(in.client_token, store.ids());
    // The region is part of the key, so one token used in two regions makes two access points;
    // token t1 in us-east-1 gives ap:us-east-1:t1.
    const auto key = "ap:" + call.region + ":" + token;
    const auto& fingerprint = in.fingerprint;
    return store.transact([&](Change& change) -> json {
        const auto& state = change.state();
        // Comes before the file system is looked up, so a repeated request gets the record of its
        // first access point and makes nothing; the id drawn above is then dropped.
        if (const auto* entry = models::aws::idempotency::replayed(
                state.tokens.find(key), fingerprint,
                AwsError("ConflictException", "Access-point token parameters changed", 409))) {
            return record_of(state.points, entry->result);
        }
        const auto* fs = state.files.find(fs_id);
        if (fs == nullptr) throw missing();
        check_region((*fs)->region, call.region);
        // Works on a copy, as the state's own object is replaced through the change and not edited
        // in place.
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
        // The counter moves only when ensure_dirs made a directory. If the whole path stood
        // already, the copy is dropped and the change holds just the point and its token.
        if (next_inode != state.next_inode) {
            change.put_file_system(fs_id, std::move(next));
            change.set_next_inode(next_inode);
        }
        // The creator goes into the stored record, where the catalog's share accounting reads it;
        // the answer is returned without it.
        json stored = record;
        if (!call.principal.empty()) stored[models::s3files::creator_member] = call.principal;
        change.put_point(id, std::make_shared<const json>(std::move(stored)));
        // Put in the same change as the point, so a retry finds both or neither.
        change.put_token(key, Token{.fingerprint = fingerprint, .result = id});
        return record;
    });
}

json get_access_point(const Call& call, const GetAccessPoint& in) {
    const auto id = req(in.access_point_id);
    return call.store.read([&](const FilesState& state) { return record_of(state.points, id); });
}

json list_access_points(const Call& call, const ListAccessPoints& in) {
    return owned_page(call, in, &FilesState::points, "accessPoints");
}

json delete_access_point(const Call& call, const DeleteAccessPoint& in) {
    const auto id = req(in.access_point_id);
    return call.store.transact([&](Change& change) -> json {
        if (!change.state().points.contains(id)) throw missing();
        // A null record erases the entry. The directories made for the access point and its client
        // token stay in the state.
        change.put_point(id, nullptr);
        return json::object();
    });
}

}  // namespace quoravin::services::s3files
