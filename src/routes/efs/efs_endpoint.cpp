#include "routes/efs/efs_endpoint.hpp"

#include "models/operation_table.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"
#include "routes/efs/actions.hpp"
#include "routes/efs/operations.hpp"
#include "routes/efs/page.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/reply.hpp"
#include "services/efs/values.hpp"

namespace quoravin::routes::efs {

using nlohmann::json;

namespace {

namespace paths = services::observability::registry::paths;

AwsError unsupported(std::string message) {
    return AwsError("UnsupportedOperation", std::move(message), 400);
}

// An empty body is an empty object; any other must be one JSON object.
json body_object(std::string_view bytes) {
    return json_input::object_body(
        bytes, [](const auto&) { return bad_request("Malformed JSON"); },
        [] { return bad_request("Expected JSON object"); });
}

AwsResponse success(std::uint16_t status, const AwsRequest& request, const json& body) {
    static const protocol::reply::RestJsonReply reply;
    return reply.success(status, request.request_id, status == 204 ? json() : body);
}

AwsResponse done(const AwsRequest& request) { return success(204, request, json()); }

// Every value of the parameters "tagKeys" and "tagKeys[]", in request order.
std::vector<std::string> tag_keys(const AwsRequest& request) {
    std::vector<std::string> keys;
    for (const auto& [name, value] : request.query) {
        if (name == "tagKeys" || name == "tagKeys[]") keys.push_back(value);
    }
    return keys;
}

AwsError unavailable() { return unsupported("EFS operation unavailable"); }

// What a handler reads of one request: the request, its body and the rule it matched.
struct Call {
    const AwsRequest& request;
    const json& body;
    const paths::Match& match;

    std::string id(std::string_view placeholder) const {
        return std::string(match.at(placeholder));
    }
    // The path's placeholder, else the query parameter of the same name.
    std::optional<std::string> id_or_query(std::string_view name) const {
        if (auto value = match.value(name)) return std::string(*value);
        return request.query_value(name);
    }
};

using Handler = AwsResponse (*)(const Operations& efs, const Call& call);
using Operation = models::operation_table::Operation<Handler>;

// The paths past the operations' of `actions::path_rules` that the endpoint answers, in order:
// a setting's path with more segments is the setting's, as are a mount target's security
// groups'; the protection reads back through GET; a setting's other methods and replication
// have refusals of their own. Every other path is unavailable.
constexpr paths::Rule beside_rules[] = {
    {"GET", "file-systems/{FileSystemId}/protection/{more*}", "DescribeFileSystemProtection"},
    {"GET", "file-systems/{FileSystemId}/policy/{more*}", "DescribeFileSystemPolicy"},
    {"GET", "file-systems/{FileSystemId}/backup-policy/{more*}", "DescribeBackupPolicy"},
    {"GET", "file-systems/{FileSystemId}/lifecycle-configuration/{more*}",
     "DescribeLifecycleConfiguration"},
    {"PUT", "file-systems/{FileSystemId}/policy/{more*}", "PutFileSystemPolicy"},
    {"PUT", "file-systems/{FileSystemId}/backup-policy/{more*}", "PutBackupPolicy"},
    {"PUT", "file-systems/{FileSystemId}/lifecycle-configuration/{more*}",
     "PutLifecycleConfiguration"},
    {"PUT", "file-systems/{FileSystemId}/protection/{more*}", "UpdateFileSystemProtection"},
    {"DELETE", "file-systems/{FileSystemId}/policy/{more*}", "DeleteFileSystemPolicy"},
    {"*", "file-systems/{FileSystemId}/policy/{more*}", "UnsupportedSettingMethod"},
    {"*", "file-systems/{FileSystemId}/backup-policy/{more*}", "UnsupportedSettingMethod"},
    {"*", "file-systems/{FileSystemId}/lifecycle-configuration/{more*}",
     "UnsupportedSettingMethod"},
    {"*", "file-systems/{FileSystemId}/protection/{more*}", "UnsupportedSettingMethod"},
    {"*", "file-systems/{FileSystemId}/replication-configuration/{more*}", "Replication"},
    {"GET", "mount-targets/{MountTargetId}/security-groups/{more*}",
     "DescribeMountTargetSecurityGroups"},
    {"PUT", "mount-targets/{MountTargetId}/security-groups/{more*}",
     "ModifyMountTargetSecurityGroups"},
};

AwsResponse create_file_system(const Operations& efs, const Call& call) {
    return success(201, call.request, efs.create(call.request.region, call.body));
}

AwsResponse describe_file_systems(const Operations& efs, const Call& call) {
    const auto& request = call.request;
    return success(200, request,
                   page(efs.describe(request.region, call.id_or_query("FileSystemId"),
                                     request.query_value("CreationToken")),
                        request, "FileSystems"));
}

AwsResponse update_file_system(const Operations& efs, const Call& call) {
    return success(202, call.request,
                   efs.update(call.request.region, call.id("FileSystemId"),
                              services::efs::throughput_of(services::efs::members(call.body))));
}

AwsResponse delete_file_system(const Operations& efs, const Call& call) {
    efs.remove(call.request.region, call.id("FileSystemId"));
    return done(call.request);
}

// The GET of the file system's member `Member`.
template <const std::string_view& Member>
AwsResponse describe_setting(const Operations& efs, const Call& call) {
    return success(200, call.request,
                   efs.setting(call.request.region, call.id("FileSystemId"), std::string(Member),
                               std::nullopt));
}

// The PUT of the file system's member `Member`, from the body's member of that name.
template <const std::string_view& Member>
AwsResponse put_setting(const Operations& efs, const Call& call) {
    const auto found = call.body.find(Member);
    if (found == call.body.end()) throw bad_request("Setting is required");
    return success(
        200, call.request,
        efs.setting(call.request.region, call.id("FileSystemId"), std::string(Member), *found));
}

constexpr std::string_view policy_member = "Policy";
constexpr std::string_view backup_member = "BackupPolicy";
constexpr std::string_view lifecycle_member = "LifecyclePolicies";
constexpr std::string_view protection_member = "FileSystemProtection";

// UpdateFileSystemProtection sends the protection's members at the top level and reads them
// back there.
AwsResponse update_protection(const Operations& efs, const Call& call) {
    if (!services::efs::members(call.body).find("ReplicationOverwriteProtection"))
        throw bad_request("Setting is required");
    const std::string member(protection_member);
    auto answer = efs.setting(call.request.region, call.id("FileSystemId"), member, call.body);
    auto found = answer.find(member);
    return success(200, call.request, found != answer.end() ? *found : answer);
}

AwsResponse delete_policy(const Operations& efs, const Call& call) {
    efs.delete_policy(call.request.region, call.id("FileSystemId"));
    return done(call.request);
}

AwsResponse unsupported_method(const Operations&, const Call&) {
    throw unsupported("Unsupported method");
}

AwsResponse replication(const Operations&, const Call&) {
    throw unsupported("Replication requires a configured continuous data-copy backend");
}

AwsResponse create_access_point(const Operations& efs, const Call& call) {
    return success(200, call.request, efs.create_point(call.request.region, call.body));
}

AwsResponse describe_access_points(const Operations& efs, const Call& call) {
    const auto& request = call.request;
    return success(200, request,
                   page(efs.points(request.region, call.id_or_query("AccessPointId"),
                                   request.query_value("FileSystemId")),
                        request, "AccessPoints", token_paging(request)));
}

AwsResponse delete_access_point(const Operations& efs, const Call& call) {
    efs.delete_point(call.request.region, call.id("AccessPointId"));
    return done(call.request);
}

AwsResponse create_mount_target(const Operations& efs, const Call& call) {
    return success(200, call.request, efs.create_target(call.request.region, call.body));
}

AwsResponse describe_mount_targets(const Operations& efs, const Call& call) {
    const auto& request = call.request;
    return success(200, request,
                   page(efs.targets(request.region, request.query_value("FileSystemId"),
                                    request.query_value("MountTargetId"),
                                    request.query_value("AccessPointId")),
                        request, "MountTargets"));
}

AwsResponse delete_mount_target(const Operations& efs, const Call& call) {
    efs.delete_target(call.request.region, call.id("MountTargetId"));
    return done(call.request);
}

AwsResponse describe_security_groups(const Operations& efs, const Call& call) {
    return success(200, call.request,
                   efs.target_groups(call.request.region, call.id("MountTargetId"), std::nullopt));
}

AwsResponse modify_security_groups(const Operations& efs, const Call& call) {
    efs.target_groups(call.request.region, call.id("MountTargetId"),
                      strings(call.body, "SecurityGroups"));
    return done(call.request);
}

// ListTagsForResource pages by token, DescribeTags by marker.
AwsResponse list_tags(const Operations& efs, const Call& call) {
    const auto& request = call.request;
    return success(200, request,
                   page(efs.get_tags(request.region, call.id("ResourceId")), request, "Tags",
                        token_paging(request)));
}

AwsResponse describe_tags(const Operations& efs, const Call& call) {
    const auto& request = call.request;
    return success(
        200, request,
        page(efs.get_tags(request.region, call.id("FileSystemId")), request, "Tags", markers));
}

// TagResource and CreateTags: the body's "Tags", none when absent.
template <const std::string_view& Placeholder>
AwsResponse add_tags(const Operations& efs, const Call& call) {
    const auto* found = services::efs::members(call.body).find("Tags");
    efs.tag(call.request.region, call.id(Placeholder), found ? *found : json::array(), {});
    return done(call.request);
}

constexpr std::string_view resource_id = "ResourceId";
constexpr std::string_view file_system_id = "FileSystemId";

AwsResponse untag_resource(const Operations& efs, const Call& call) {
    efs.tag(call.request.region, call.id("ResourceId"), json::array(), tag_keys(call.request));
    return done(call.request);
}

AwsResponse delete_tags(const Operations& efs, const Call& call) {
    efs.tag(call.request.region, call.id("FileSystemId"), json::array(),
            strings(call.body, "TagKeys"));
    return done(call.request);
}

// clang-format off
constexpr auto handlers = models::operation_table::table<Operation>({
    {"CreateFileSystem", false, create_file_system},
    {"DescribeFileSystems", true, describe_file_systems},
    {"UpdateFileSystem", false, update_file_system},
    {"DeleteFileSystem", false, delete_file_system},
    {"DescribeFileSystemPolicy", true, describe_setting<policy_member>},
    {"PutFileSystemPolicy", false, put_setting<policy_member>},
    {"DeleteFileSystemPolicy", false, delete_policy},
    {"DescribeBackupPolicy", true, describe_setting<backup_member>},
    {"PutBackupPolicy", false, put_setting<backup_member>},
    {"DescribeLifecycleConfiguration", true, describe_setting<lifecycle_member>},
    {"PutLifecycleConfiguration", false, put_setting<lifecycle_member>},
    {"DescribeFileSystemProtection", true, describe_setting<protection_member>},
    {"UpdateFileSystemProtection", false, update_protection},
    {"UnsupportedSettingMethod", true, unsupported_method},
    {"Replication", true, replication},
    {"CreateAccessPoint", false, create_access_point},
    {"DescribeAccessPoints", true, describe_access_points},
    {"DeleteAccessPoint", false, delete_access_point},
    {"CreateMountTarget", false, create_mount_target},
    {"DescribeMountTargets", true, describe_mount_targets},
    {"DeleteMountTarget", false, delete_mount_target},
    {"DescribeMountTargetSecurityGroups", true, describe_security_groups},
    {"ModifyMountTargetSecurityGroups", false, modify_security_groups},
    {"ListTagsForResource", true, list_tags},
    {"TagResource", false, add_tags<resource_id>},
    {"UntagResource", false, untag_resource},
    {"DescribeTags", true, describe_tags},
    {"CreateTags", false, add_tags<file_system_id>},
    {"DeleteTags", false, delete_tags},
});
// clang-format on

// Every rule, of either table, names a handler: a rule cannot go around the dispatch.
static_assert(models::operation_table::names_each(handlers, actions::path_rules) &&
              models::operation_table::names_each(handlers, beside_rules));
static_assert(handlers.size() == operations::names.size() + 3);

}  // namespace

std::vector<std::string> segments(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::vector<std::string> result;
    if (path.empty()) return result;
    std::size_t start = 0;
    while (true) {
        auto slash = path.find('/', start);
        const auto segment = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        result.push_back(models::utf8::make_valid(models::query::percent_decode(segment, false)));
        if (slash == std::string_view::npos) return result;
        start = slash + 1;
    }
}

AwsResponse error_reply(const AwsError& error, std::string_view request_id) {
    json body = {{"ErrorCode", error.code}, {"Message", error.message}};
    if (error.detail && error.detail->is_object()) {
        for (const auto& [name, value] : error.detail->items()) body[name] = value;
    }
    return AwsResponse(error.status, "application/json", protocol::reply::json_text(body))
        .with_header("x-amzn-errortype", error.code)
        .with_header("x-amzn-requestid", std::string(request_id));
}

EfsEndpoint::EfsEndpoint(std::shared_ptr<const Operations> operations)
    : operations_(std::move(operations)) {}

AwsResponse EfsEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "EFS request",
        [&] {
            const auto s = segments(request.path);
            if (s.empty() || s[0] != api_version) throw bad_request("Invalid EFS API version");
            const auto body = body_object(request.body.view());
            const paths::Segments rest(s.begin() + 1, s.end());
            auto found = paths::match(actions::path_rules, request.method, rest);
            if (!found) found = paths::match(beside_rules, request.method, rest);
            if (!found) throw unavailable();
            const auto* row = handlers.find(found->name());
            return row->handler(*operations_, Call{request, body, *found});
        },
        [&](const AwsError& error) { return error_reply(error, request.request_id); });
}

}  // namespace quoravin::routes::efs
