#include "routes/efs/efs_endpoint.hpp"

#include "models/query.hpp"
#include "models/utf8.hpp"
#include "routes/efs/page.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/reply.hpp"
#include "services/efs/values.hpp"

namespace quoravin::routes::efs {

using nlohmann::json;

namespace {

AwsError unsupported(std::string message) {
    return AwsError("UnsupportedOperation", std::move(message), 400);
}

// The member of the file system that a setting segment selects; empty for any other segment.
std::string_view setting_member(std::string_view segment) {
    if (segment == "policy") return "Policy";
    if (segment == "protection") return "FileSystemProtection";
    if (segment == "backup-policy") return "BackupPolicy";
    if (segment == "lifecycle-configuration") return "LifecyclePolicies";
    return {};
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
            return route(s, body_object(request.body.view()), request);
        },
        [&](const AwsError& error) { return error_reply(error, request.request_id); });
}

AwsResponse EfsEndpoint::route(const std::vector<std::string>& s, const json& body,
                               const AwsRequest& request) const {
    const auto n = s.size();
    const auto& method = request.method;
    const auto& region = request.region;
    const auto& efs = *operations_;
    if (n >= 2 && s[1] == "file-systems") return file_systems(s, body, request);
    if (n >= 2 && s[1] == "access-points") {
        if (method == "POST" && n == 2)
            return success(200, request, efs.create_point(region, body));
        if (method == "GET" && n <= 3) {
            auto id = n == 3 ? std::optional(s[2]) : request.query_value("AccessPointId");
            return success(
                200, request,
                page(efs.points(region, std::move(id), request.query_value("FileSystemId")),
                     request, "AccessPoints", token_paging(request)));
        }
        if (method == "DELETE" && n == 3) {
            efs.delete_point(region, s[2]);
            return done(request);
        }
    }
    if (n >= 2 && s[1] == "mount-targets") {
        if (method == "POST" && n == 2) {
            return success(200, request, efs.create_target(region, body));
        }
        if (method == "GET" && n == 2) {
            return success(200, request,
                           page(efs.targets(region, request.query_value("FileSystemId"),
                                            request.query_value("MountTargetId"),
                                            request.query_value("AccessPointId")),
                                request, "MountTargets"));
        }
        if (method == "DELETE" && n == 3) {
            efs.delete_target(region, s[2]);
            return done(request);
        }
        if (n >= 4 && s[3] == "security-groups") {
            if (method == "GET") {
                return success(200, request, efs.target_groups(region, s[2], std::nullopt));
            }
            if (method == "PUT") {
                efs.target_groups(region, s[2], strings(body, "SecurityGroups"));
                return done(request);
            }
        }
    }
    if (n == 3) return tags(s, body, request);
    throw unsupported("EFS operation unavailable");
}

AwsResponse EfsEndpoint::file_systems(const std::vector<std::string>& s, const json& body,
                                      const AwsRequest& request) const {
    const auto n = s.size();
    const auto& method = request.method;
    const auto& region = request.region;
    const auto& efs = *operations_;
    if (method == "POST" && n == 2) return success(201, request, efs.create(region, body));
    if (method == "GET" && n <= 3) {
        auto id = n == 3 ? std::optional(s[2]) : request.query_value("FileSystemId");
        return success(
            200, request,
            page(efs.describe(region, std::move(id), request.query_value("CreationToken")), request,
                 "FileSystems"));
    }
    if (method == "PUT" && n == 3) return success(202, request, efs.update(region, s[2], body));
    if (method == "DELETE" && n == 3) {
        efs.remove(region, s[2]);
        return done(request);
    }
    if (n < 4) throw unsupported("EFS operation unavailable");
    const auto member = std::string(setting_member(s[3]));
    if (member.empty()) {
        if (s[3] == "replication-configuration") {
            throw unsupported("Replication requires a configured continuous data-copy backend");
        }
        throw unsupported("EFS operation unavailable");
    }
    if (method == "GET")
        return success(200, request, efs.setting(region, s[2], member, std::nullopt));
    if (method == "PUT" && member == "FileSystemProtection") {
        // UpdateFileSystemProtection sends the protection's members at the top level and reads
        // them back there.
        if (!services::efs::members(body).find("ReplicationOverwriteProtection"))
            throw bad_request("Setting is required");
        auto answer = efs.setting(region, s[2], member, body);
        auto found = answer.find(member);
        return success(200, request, found != answer.end() ? *found : answer);
    }
    if (method == "PUT") {
        const auto found = body.find(member);
        if (found == body.end()) throw bad_request("Setting is required");
        return success(200, request, efs.setting(region, s[2], member, *found));
    }
    if (method == "DELETE" && member == "Policy") {
        efs.delete_policy(region, s[2]);
        return done(request);
    }
    throw unsupported("Unsupported method");
}

AwsResponse EfsEndpoint::tags(const std::vector<std::string>& s, const json& body,
                              const AwsRequest& request) const {
    const auto& method = request.method;
    const auto& region = request.region;
    const auto& efs = *operations_;
    const auto& id = s[2];
    const auto& kind = s[1];
    if (method == "GET" && (kind == "resource-tags" || kind == "tags")) {
        const auto& paging = kind == "resource-tags" ? token_paging(request) : markers;
        return success(200, request, page(efs.get_tags(region, id), request, "Tags", paging));
    }
    if (method == "POST" && (kind == "resource-tags" || kind == "create-tags")) {
        const auto* found = services::efs::members(body).find("Tags");
        efs.tag(region, id, found ? *found : json::array(), {});
        return done(request);
    }
    if (method == "DELETE" && kind == "resource-tags") {
        efs.tag(region, id, json::array(), tag_keys(request));
        return done(request);
    }
    if (method == "POST" && kind == "delete-tags") {
        efs.tag(region, id, json::array(), strings(body, "TagKeys"));
        return done(request);
    }
    throw unsupported("EFS operation unavailable");
}

}  // namespace quoravin::routes::efs
