#include "routes/s3files/requests.hpp"

#include <algorithm>

#include "models/aws/paging.hpp"
#include "models/iam/principal.hpp"
#include "models/internal_headers.hpp"
#include "models/violations.hpp"
#include "routes/s3files/operations.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/input.hpp"

namespace quoravin::routes::s3files {

namespace {

using nlohmann::json;
namespace svc = services::s3files;

// A text member; another type: none.
svc::Text text(const json& in, std::string_view name) { return svc::members(in).text(name); }

// A member as given, null included.
svc::Document document(const json& in, std::string_view name) {
    const auto* found = svc::members(in).find(name);
    if (found == nullptr) return std::nullopt;
    return *found;
}

// The first text of the members that name the resource of a call, in the order they are asked.
svc::Text resource_named(const json& in) {
    constexpr std::string_view names[] = {"resourceId", "fileSystemId", "accessPointId",
                                          "mountTargetId"};
    if (!in.is_object()) return std::nullopt;
    for (const auto name : names) {
        const auto found = in.find(name);
        if (found != in.end() && found->is_string()) return found->get<std::string>();
    }
    return std::nullopt;
}

// The published model's bounds of an access point's root directory: 1 to 100 characters and at
// most four directories below the root.
constexpr std::size_t root_path_length = 100;
constexpr std::size_t root_path_depth = 4;

// The path "rootDirectory" names ("/" when it names none), or the refusal of its bounds.
models::decoding::Member<std::string> root_path(const json& in) {
    using Path = models::decoding::Member<std::string>;
    const auto present = [](const json* member) {
        return member == nullptr || member->is_null() ? nullptr : member;
    };
    const auto* root = present(svc::members(in).find("rootDirectory"));
    const auto* given = root ? present(svc::members(*root).find("path")) : nullptr;
    std::string path = given && given->is_string() ? given->get<std::string>() : "/";
    const auto refused = [](std::string_view rule) {
        return Path::refused(
            models::violations::error({models::violations::unshown("rootDirectory.path", rule)}));
    };
    if (path.size() > root_path_length) {
        return refused("Member must have length less than or equal to 100");
    }
    std::size_t depth = 0;
    for (std::size_t at = 0; at < path.size();) {
        const auto end = std::min(path.find('/', at), path.size());
        if (end > at) ++depth;
        at = end + 1;
    }
    if (depth > root_path_depth) {
        return refused(
            "Member must satisfy regular expression pattern: "
            "(\\/|(\\/(?!\\.)+[^$#<>;;`|&?{}^*/\\n]+){1,4})");
    }
    return path;
}

svc::FileSystemNamed file_system_named(const json& in) { return {text(in, "fileSystemId")}; }
svc::AccessPointNamed access_point_named(const json& in) { return {text(in, "accessPointId")}; }
svc::MountTargetNamed mount_target_named(const json& in) { return {text(in, "mountTargetId")}; }

svc::OwnedListing owned_listing(const json& in) {
    return {text(in, "fileSystemId"), text(in, "accessPointId"), decode::page(in)};
}

svc::CreateFileSystem create_file_system(const json& in) {
    json unsigned_members = in;
    unsigned_members.erase("clientToken");
    return {text(in, "bucket"),       text(in, "prefix"),  text(in, "clientToken"),
            document(in, "kmsKeyId"), text(in, "roleArn"), document(in, "tags"),
            unsigned_members.dump()};
}

svc::ListFileSystems list_file_systems(const json& in) {
    return {document(in, "bucket"), decode::page(in)};
}

svc::DeleteFileSystem delete_file_system(const json& in) {
    return {file_system_named(in), svc::members(in).boolean("forceDelete")};
}

svc::CreateAccessPoint create_access_point(const json& in) {
    return {file_system_named(in),
            document(in, "posixUser"),
            document(in, "rootDirectory"),
            root_path(in),
            document(in, "tags"),
            text(in, "clientToken"),
            in.dump()};
}

svc::CreateMountTarget create_mount_target(const json& in) {
    return {file_system_named(in),          text(in, "subnetId"),
            document(in, "securityGroups"), document(in, "ipAddressType"),
            document(in, "ipv4Address"),    document(in, "ipv6Address")};
}

svc::UpdateMountTarget update_mount_target(const json& in) {
    return {mount_target_named(in), resource_named(in), document(in, "securityGroups")};
}

svc::PutFileSystemPolicy put_policy(const json& in) {
    return {file_system_named(in), text(in, "policy")};
}

svc::TagResource tag_resource(const json& in) {
    return {text(in, "resourceId"), document(in, "tags")};
}

svc::UntagResource untag_resource(const json& in) {
    const auto* keys = svc::members(in).list("tagKeys");
    return {text(in, "resourceId"), keys ? svc::Document(*keys) : std::nullopt};
}

svc::ListTagsForResource list_tags(const json& in) {
    return {text(in, "resourceId"), decode::page(in)};
}

// The row's runner: `Decode` of the members, then `Handle` on what it made.
template <auto Decode, auto Handle>
json run(const svc::Call& call, const json& members) {
    return Handle(call, Decode(members));
}

constexpr Terms unresolved{};                // runs on what its handler looks up itself
constexpr Terms resolves{true, false};       // the resource the input names must exist
constexpr Terms on_file_system{true, true};  // ... and it names one by "fileSystemId"

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CreateFileSystem", false, run<create_file_system, svc::create_file_system>, unresolved},
    {"GetFileSystem", true, run<file_system_named, svc::get_file_system>, on_file_system},
    {"ListFileSystems", true, run<list_file_systems, svc::list_file_systems>, unresolved},
    {"DeleteFileSystem", false, run<delete_file_system, svc::delete_file_system>, on_file_system},
    {"CreateAccessPoint", false, run<create_access_point, svc::create_access_point>, unresolved},
    {"GetAccessPoint", true, run<access_point_named, svc::get_access_point>, resolves},
    {"ListAccessPoints", true, run<owned_listing, svc::list_access_points>, unresolved},
    {"DeleteAccessPoint", false, run<access_point_named, svc::delete_access_point>, resolves},
    {"CreateMountTarget", false, run<create_mount_target, svc::create_mount_target>, unresolved},
    {"GetMountTarget", true, run<mount_target_named, svc::get_mount_target>, resolves},
    {"ListMountTargets", true, run<owned_listing, svc::list_mount_targets>, unresolved},
    {"UpdateMountTarget", false, run<update_mount_target, svc::update_mount_target>, unresolved},
    {"DeleteMountTarget", false, run<mount_target_named, svc::delete_mount_target>, resolves},
    {"PutFileSystemPolicy", false, run<put_policy, svc::put_policy>, on_file_system},
    {"GetFileSystemPolicy", true, run<file_system_named, svc::get_policy>, on_file_system},
    {"DeleteFileSystemPolicy", false, run<file_system_named, svc::delete_policy>, on_file_system},
    {"TagResource", false, run<tag_resource, svc::tag_resource>, resolves},
    {"UntagResource", false, run<untag_resource, svc::untag_resource>, resolves},
    {"ListTagsForResource", true, run<list_tags, svc::list_tags>, resolves},
    {"GetSynchronizationConfiguration", true, run<file_system_named, svc::get_synchronization>, on_file_system},
    {"PutSynchronizationConfiguration", false, run<decode::put_synchronization, svc::put_synchronization>, on_file_system},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

const Operation* operation_named(std::string_view name) { return operations_table.find(name); }

std::span<const Operation> operation_rows() { return operations_table.rows(); }

json execute(svc::FileStore& store, const AwsRequest& request, std::string_view operation,
             const json& members) {
    const auto now = store.now_seconds();
    const auto* row = operation_named(operation);
    if (row == nullptr) throw svc::unsupported("Unsupported S3 Files operation");
    const auto& region = request.region.name();
    if (row->terms.resolves) store.resource(region, resource_named(members));
    if (row->terms.file_system) svc::req(text(members, "fileSystemId"));
    const svc::Call call{store, row->name, region, now,
                         models::iam::principal_of(
                             request.header(models::request::verified_arn_header).value_or(""))};
    return row->handler(call, members);
}

std::string resource(svc::FileStore& store, const AwsRequest& request, const json& members) {
    return store.resource(request.region.name(), resource_named(members));
}

models::authorization::ResourceAuthorization authorization(svc::FileStore& store,
                                                           const AwsRequest& request,
                                                           const std::string& resource) {
    auto out = store.authorization(resource);
    if (request.service != "s3files") {
        throw AwsError("ValidationException", "Wrong service", 400);
    }
    return out;
}

namespace decode {

svc::PageRequest page(const json& members) {
    return {text(members, "nextToken"), svc::members(members).unsigned_integer("maxResults"),
            models::aws::paging::without(members, {"nextToken", "maxResults"})};
}

svc::PutSynchronizationConfiguration put_synchronization(const json& members) {
    return {file_system_named(members), document(members, "latestVersionNumber"),
            document(members, "importDataRules"), document(members, "expirationDataRules")};
}

}  // namespace decode

}  // namespace quoravin::routes::s3files
