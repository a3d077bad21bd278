// The access-point operations of Efs: CreateAccessPoint, DescribeAccessPoints and
// DeleteAccessPoint. Catalog records only: the host directory of an access point is made when a
// container first mounts through it, and outlives the access point.
#include "models/efs/arns.hpp"
#include "services/efs/efs.hpp"
#include "services/efs/engine.hpp"
#include "services/efs/values.hpp"

namespace quoravin::services::efs {

using engine::Settle;
using nlohmann::json;
using Map = Book::Map;

namespace {

// Checks a "PosixUser": "Uid", "Gid" and at most 16 "SecondaryGids", each an unsigned 32-bit
// integer.
void check_user(const json& user) {
    // Called for what it throws; the number is dropped. The uid is judged before the gid, and both
    // before the test for an object below.
    uint(user, "Uid");
    uint(user, "Gid");
    const auto groups = user.is_object() ? user.find("SecondaryGids") : user.end();
    // Secondary groups are optional, so a user without them is finished here.
    if (!user.is_object() || groups == user.end()) return;
    if (!groups->is_array()) throw bad("SecondaryGids must be an array");
    // 16 groups pass and 17 are refused.
    if (groups->size() > 16) throw bad("Invalid SecondaryGids");
    for (const auto& group : *groups) {
        try {
            // The check reads a member by name, so each group is wrapped in an object of one
            // member. Its own refusal is replaced by one message that is the same for every bad
            // group.
            uint(json{{"SecondaryGids", group}}, "SecondaryGids");
        } catch (const AwsError&) {
            throw bad("Invalid SecondaryGids");
        }
    }
}

}  // namespace

// Checks the body first and enters the commit only for what depends on the catalog: the file
// system, and whether the token was used before.
json Efs::create_point(const Region& region, json body) const {
    const auto& name = region.name();
    const auto file_system = text(body, "FileSystemId");
    const auto token = text(body, "ClientToken");
    // 64 characters pass and 65 are refused, counted in bytes.
    if (token.size() > 64) throw bad("ClientToken exceeds 64 characters");
    const auto given = members(body);
    const auto tag_map = tags(given.find("Tags"));
    const auto* root_member = given.find("RootDirectory");
    // Without a RootDirectory the record stores "/" explicitly.
    json root_directory = root_member ? *root_member : json{{"Path", "/"}};
    const auto path =
        root_directory.is_object() ? root_directory.find("Path") : root_directory.end();
    // The result is dropped, so the call matters only for what it throws; the record keeps the
    // root directory as submitted.
    runtime::relative(root_directory.is_object() && path != root_directory.end() &&
                              path->is_string()
                          ? path->get<std::string>()
                          : std::string("/"));
    if (root_directory.is_object() && root_directory.contains("CreationInfo")) {
        node(root_directory["CreationInfo"]);
    }
    const auto* user = given.find("PosixUser");
    if (user) check_user(*user);

    // Filled inside the commit on both ways out, for a new point and for a repeated token.
    json reply;
    engine_->state.commit(
        [&](Book& book, Book::Change& change, std::int64_t) {
            const auto& state = change.state();
            // Comes before the token lookup, so a repeated token does not skip the check of the
            // file system.
            file_of(state.files, name, file_system);
            // The first access point of the region made with the token, in key order.
            if (const auto& earlier = book.points_by_token(name, token); !earlier.empty()) {
                // A repeat changes nothing and gets the earlier point; the rest of its body is not
                // compared with that record.
                reply = public_view(state.points.at(*earlier.begin()));
                return;
            }
            // Drawn only after the token lookup, so a repeat uses up no id.
            const auto id = ids_->resource_id("fsap");
            json record = {{"Region", name},
                           {"AccessPointId", id},
                           {"AccessPointArn", models::efs::access_point_arn(name, account_, id)},
                           {"FileSystemId", file_system},
                           {"ClientToken", token},
                           {"OwnerId", account_},
                           {"LifeCycleState", "available"},
                           {"RootDirectory", root_directory},
                           {"Tags", tag_array(tag_map)}};
            if (user) record["PosixUser"] = *user;
            // Has to precede the change below, which moves the record away.
            reply = public_view(record);
            change.put(Map::points, key_of(name, id), std::move(record));
        },
        Settle::record_or_reads);
    return reply;
}

std::vector<json> Efs::points(const Region& region, std::optional<std::string> point_id,
                              std::optional<std::string> file_system_id) const {
    const auto& name = region.name();
    return listed(engine_->state, [&](const State& state, const Book& book, const auto& take) {
        // A point id takes precedence: when both ids are given, the file system id is not looked
        // at.
        if (point_id) {
            take(record_of(state.points, name, *point_id, "AccessPointNotFound"));
            return;
        }
        if (file_system_id) {
            file_of(state.files, name, *file_system_id);
            // The book supplies the keys of this file system's points, which spares a pass over
            // the region.
            for_keys(state.points, book.points_of(key_of(name, *file_system_id)), take);
        } else {
            for_region(state.points, name, take);
        }
    });
}

void Efs::delete_point(const Region& region, const std::string& id) const {
    const auto key = key_of(region.name(), id);
    engine_->state.commit(
        [&](Book&, Book::Change& change, std::int64_t) {
            if (!change.state().points.contains(key)) throw not_found("AccessPointNotFound");
            // Counted under the same key as the record, inside the commit that would erase it. An
            // unknown id is refused first, so it is never reported as mounted.
            if (mounts_of(key) > 0) {
                throw AwsError("AccessPointInUse", "Access point is mounted", 409);
            }
            change.erase(Map::points, key);
        },
        Settle::record);
}

}  // namespace quoravin::services::efs
