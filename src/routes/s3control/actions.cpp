#include "routes/s3control/actions.hpp"

#include <optional>
#include <utility>

#include "models/aws/arn.hpp"
#include "models/iam/acting.hpp"
#include "models/s3control/arns.hpp"
#include "routes/s3control/judged.hpp"
#include "services/s3control/members.hpp"

namespace quoravin::routes::s3control {

namespace acting = models::iam::acting;

namespace {

using nlohmann::json;

// The member `name` of `input` when it is a text.
std::optional<std::string_view> text_of(const json& input, std::string_view name) {
    if (!input.is_object()) return std::nullopt;
    auto found = input.find(name);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_ref<const std::string&>());
}

bool has(std::string_view operation, std::string_view part) {
    return operation.find(part) != std::string_view::npos;
}

std::string arn(std::string_view service, std::string_view region, std::string_view account,
                std::string_view resource) {
    return models::aws::arn_of(service, region, account, resource);
}

// The Access Grants resource an operation addresses: the grant or location of the account's
// instance in the region that the input names, else "*" for the listing of instances, else the
// instance itself.
std::string grants_resource(std::string_view operation, const json& input, std::string_view region,
                            std::string_view account) {
    auto out = arn("s3", region, account, "access-grants/default");
    if (auto grant = text_of(input, "AccessGrantId")) {
        out.append("/grant/").append(*grant);
    } else if (auto location = text_of(input, "AccessGrantsLocationId")) {
        out.append("/location/").append(*location);
    } else if (operation == "ListAccessGrantsInstances") {
        return "*";
    }
    return out;
}

std::string lens_resource(const json& input, std::string_view region, std::string_view account) {
    if (auto config = text_of(input, "ConfigId")) {
        return arn("s3", region, account, "storage-lens/" + std::string(*config));
    }
    auto name = text_of(input, "Name");
    if (!name) {
        if (const json* group = services::s3control::members_of(input).find("StorageLensGroup")) {
            name = text_of(*group, "Name");
        }
    }
    if (name) return arn("s3", region, account, "storage-lens-group/" + std::string(*name));
    return "*";
}

std::string access_point_resource(std::string_view operation, const json& input,
                                  std::string_view region, std::string_view account) {
    if (auto resource = text_of(input, "ResourceArn")) return std::string(*resource);
    auto name = text_of(input, "Name");
    if (!name) return "*";
    if (name->starts_with("arn:")) return std::string(*name);
    return arn(has(operation, "ObjectLambda") ? "s3-object-lambda" : "s3", region, account,
               "accesspoint/" + std::string(*name));
}

// The action of an operation: "s3:" and its name; the account public access block's by the
// names IAM policies use for it.
std::string action_of(std::string_view operation) {
    if (operation == "GetPublicAccessBlock") return "s3:GetAccountPublicAccessBlock";
    if (operation == "PutPublicAccessBlock" || operation == "DeletePublicAccessBlock") {
        return "s3:PutAccountPublicAccessBlock";
    }
    return "s3:" + std::string(operation);
}

}  // namespace

std::string_view passed_to_service(std::string_view operation) {
    // S3 Control's operations come to the S3 endpoint; an Outposts bucket's replication to the
    // "s3-outposts" one.
    for (const auto* service : {"s3", "s3-outposts"}) {
        if (const auto* row = acting::find(service, operation, acting::pass_role_action)) {
            return row->principal;
        }
    }
    return access_grants_principal;
}

AwsError foreign_account() {
    return AwsError("AccessDenied", "Account header does not match", 403);
}

std::vector<PermissionTarget> operation_targets(std::string_view operation, const json& input,
                                                std::string_view region, std::string_view account) {
    if (text_of(input, "AccountId") != account) throw foreign_account();
    std::vector<PermissionTarget> out;
    auto add = [&out](std::string action, std::string resource) {
        out.push_back(PermissionTarget{std::move(action), std::move(resource)});
    };
    const auto action = action_of(operation);
    if (has(operation, "AccessGrant") || operation == "GetDataAccess") {
        add(action, grants_resource(operation, input, region, account));
        if (auto role = text_of(input, "IAMRoleArn");
            role && operation == "CreateAccessGrantsLocation") {
            out.push_back(acting::target(
                acting::site("s3", "CreateAccessGrantsLocation", acting::pass_role_action),
                std::string(*role)));
        }
    } else if (has(operation, "Job")) {
        auto job = text_of(input, "JobId");
        add(action, job ? arn("s3", region, account, "job/" + std::string(*job)) : "*");
        if (auto role = text_of(input, "RoleArn"); role && operation == "CreateJob") {
            out.push_back(acting::target(acting::site("s3", "CreateJob", acting::pass_role_action),
                                         std::string(*role)));
        }
    } else if (has(operation, "StorageLens")) {
        auto resource = lens_resource(input, region, account);
        add(action, resource);
        if (operation == "CreateStorageLensGroup") {
            const json* tags = services::s3control::members_of(input).find("Tags");
            if (tags != nullptr && tags->is_array() && !tags->empty()) {
                add("s3:TagResource", resource);
            }
        }
    } else {
        add(action, access_point_resource(operation, input, region, account));
        if (auto bucket = text_of(input, "Bucket"); bucket && operation == "CreateAccessPoint") {
            add("s3:CreateAccessPoint", models::s3control::bucket_arn(*bucket));
        }
    }
    return out;
}

std::vector<PermissionTarget> permission_targets(const std::string& account,
                                                 const AwsRequest& request) {
    const auto judged = judged_of(request);
    const auto& decoded = judged->get();
    return operation_targets(decoded.operation, decoded.input, request.region.name(), account);
}

bool caller_of_account(const AwsRequest& request, std::string_view account) {
    auto caller = request.header("x-quoravin-verified-arn");
    if (!caller) return false;
    std::string_view rest(*caller);
    for (int field = 0; field < 4; ++field) {
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
    return rest.substr(0, rest.find(':')) == account;
}

void check_account_header(const AwsRequest& request, std::string_view operation,
                          std::string_view account) {
    if (auto header = request.header("x-amz-account-id")) {
        if (*header != account) throw foreign_account();
        return;
    }
    if (operation != "CreateBucket" || !caller_of_account(request, account)) {
        throw foreign_account();
    }
}

}  // namespace quoravin::routes::s3control
