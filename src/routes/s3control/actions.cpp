/*
 * Works out which action and resource pairs a caller must be permitted for an S3 Control request,
 * and whether the account named is the right one. `permission_targets` takes the decoded request,
 * and `operation_targets` looks up the operation's table row, builds the main target and adds at
 * most one more. The resource builders read optional input members and mostly fall back to "*"
 * when none names a resource. An account mismatch throws before any target is built.
 */
#include "routes/s3control/actions.hpp"

#include <optional>
#include <utility>

#include "models/aws/arn.hpp"
#include "models/iam/acting.hpp"
#include "models/s3control/arns.hpp"
#include "routes/s3control/judged.hpp"
#include "routes/s3control/table.hpp"
#include "services/s3control/members.hpp"

namespace quoravin::routes::s3control {

namespace acting = models::iam::acting;

namespace {

using nlohmann::json;

// The member `name` of `input` when it is a text.
std::optional<std::string_view> text_of(const json& input, std::string_view name) {
    // A missing member, a member of another type and an input that is no object all give the same
    // empty result, so callers need only one check.
    if (!input.is_object()) return std::nullopt;
    auto found = input.find(name);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    // The view points into `input`, so it is usable only while that document lives and stays
    // unchanged.
    return std::string_view(found->get_ref<const std::string&>());
}

std::string arn(std::string_view service, std::string_view region, std::string_view account,
                std::string_view resource) {
    return models::aws::arn_of(service, region, account, resource);
}

// The Access Grants resource a request addresses: the grant or location of the account's
// instance in the region that the input names, else "*" for the listing of instances, else the
// instance itself.
std::string grants_resource(Addresses addresses, const json& input, std::string_view region,
                            std::string_view account) {
    // The grant is looked for first and wins if a location is named too: grant "g1" gives a
    // resource ending in "access-grants/default/grant/g1".
    auto out = arn("s3", region, account, "access-grants/default");
    if (auto grant = text_of(input, "AccessGrantId")) {
        out.append("/grant/").append(*grant);
    } else if (auto location = text_of(input, "AccessGrantsLocationId")) {
        out.append("/location/").append(*location);
    } else if (addresses == Addresses::access_grants_instances) {
        // Reached only when the input names neither a grant nor a location.
        return "*";
    }
    return out;
}

std::string lens_resource(const json& input, std::string_view region, std::string_view account) {
    // A configuration id takes precedence over a group name, and the two lead to different
    // resource types, "storage-lens/" and "storage-lens-group/".
    if (auto config = text_of(input, "ConfigId")) {
        return arn("s3", region, account, "storage-lens/" + std::string(*config));
    }
    auto name = text_of(input, "Name");
    if (!name) {
        // The group's name may sit inside a "StorageLensGroup" member, which is consulted only
        // when there is no text "Name" at the top level.
        if (const json* group = services::s3control::members_of(input).find("StorageLensGroup")) {
            name = text_of(*group, "Name");
        }
    }
    if (name) return arn("s3", region, account, "storage-lens-group/" + std::string(*name));
    return "*";
}

std::string access_point_resource(Addresses addresses, const json& input, std::string_view region,
                                  std::string_view account) {
    // A complete ARN from the input is used as it stands; region and account are filled in only
    // for a bare name. "ap" becomes "accesspoint/ap" under the service that fits the kind of
    // access point.
    if (auto resource = text_of(input, "ResourceArn")) return std::string(*resource);
    auto name = text_of(input, "Name");
    if (!name) return "*";
    if (name->starts_with("arn:")) return std::string(*name);
    return arn(addresses == Addresses::object_lambda_access_point ? "s3-object-lambda" : "s3",
               region, account, "accesspoint/" + std::string(*name));
}

// The resource of the request's own action.
std::string resource_of(Addresses addresses, const json& input, std::string_view region,
                        std::string_view account) {
    switch (addresses) {
        case Addresses::access_grants:
        case Addresses::access_grants_instances:
            return grants_resource(addresses, input, region, account);
        case Addresses::job: {
            auto job = text_of(input, "JobId");
            // Without a job id the action is judged on every resource.
            return job ? arn("s3", region, account, "job/" + std::string(*job)) : "*";
        }
        case Addresses::storage_lens:
            return lens_resource(input, region, account);
        case Addresses::access_point:
        case Addresses::object_lambda_access_point:
            // Both kinds of access point leave the switch for the shared return below it.
            break;
    }
    return access_point_resource(addresses, input, region, account);
}

// The targets of an operation's row; an operation no row lists (one of the S3 on Outposts
// endpoint API) by the access points' rule.
const Targets& targets_of(std::string_view operation) {
    // Static because the function returns a reference, which must outlive the call.
    static constexpr Targets unlisted{};
    const auto* row = operation_named(operation);
    return row == nullptr ? unlisted : row->terms.targets;
}

}  // namespace

std::string_view passed_to_service(std::string_view operation) {
    // S3 Control's operations come to the S3 endpoint; its replication is an Outposts
    // bucket's, whose role goes to S3 on Outposts (S3's own replication has a row too).
    for (const auto* service : {"s3-outposts", "s3"}) {
        // The order of the loop decides: when both services have a row for the operation, the
        // "s3-outposts" one is used.
        if (const auto* row = acting::find(service, operation, acting::pass_role_action)) {
            return row->principal;
        }
    }
    // An operation with a row under neither service gets this principal.
    return access_grants_principal;
}

AwsError foreign_account() {
    return AwsError("AccessDenied", "Account header does not match", 403);
}

std::vector<PermissionTarget> operation_targets(std::string_view operation, const json& input,
                                                std::string_view region, std::string_view account) {
    // An empty optional is unequal to any text, so a missing or non-text "AccountId" is refused
    // just like a wrong one.
    if (text_of(input, "AccountId") != account) throw foreign_account();
    const auto& terms = targets_of(operation);
    std::vector<PermissionTarget> out;
    // A row without an action of its own takes the operation's name, so "CreateJob" gives
    // "s3:CreateJob". This target must stay first, as the cases below read it through
    // `out.front()`.
    out.push_back(
        {terms.action.empty() ? "s3:" + std::string(operation) : std::string(terms.action),
         resource_of(terms.resource, input, region, account)});
    switch (terms.also) {
        case Needs::passing_role:
            // Without a role in the input nothing is passed, and only the main target is judged.
            if (auto role = text_of(input, terms.member)) {
                out.push_back(acting::pass_role("s3", operation, std::string(*role)));
            }
            break;
        case Needs::bucket:
            if (auto bucket = text_of(input, terms.member)) {
                // The same action must be allowed on the bucket too. The new pair copies the
                // action before `push_back` can move the vector's storage.
                out.push_back({out.front().action, models::s3control::bucket_arn(*bucket)});
            }
            break;
        case Needs::tagging:
            // An absent member, one that is no array and an empty array all add nothing; tagging
            // needs its permission only when there are tags to set.
            if (const json* tags = services::s3control::members_of(input).find(terms.member);
                tags != nullptr && tags->is_array() && !tags->empty()) {
                out.push_back({"s3:TagResource", out.front().resource});
            }
            break;
        case Needs::nothing:
            break;
    }
    return out;
}

std::vector<PermissionTarget> permission_targets(const std::string& account,
                                                 const AwsRequest& request) {
    const auto judged = judged_of(request);
    // `decoded` is a reference obtained through `judged`, which therefore stays a named local
    // until the targets are built.
    const auto& decoded = judged->get();
    return operation_targets(decoded.operation, decoded.input, request.region.name(), account);
}

bool caller_of_account(const AwsRequest& request, std::string_view account) {
    auto caller = request.header("x-quoravin-verified-arn");
    if (!caller) return false;
    std::string_view rest(*caller);
    // The account is the fifth field of an ARN, so four colons are skipped:
    // "arn:aws:iam::123456789012:user/u" leaves "123456789012:user/u". With fewer colons there is
    // no account to compare.
    for (int field = 0; field < 4; ++field) {
        auto colon = rest.find(':');
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
    // The field ends at the next colon, or at the end of the text if there is none.
    return rest.substr(0, rest.find(':')) == account;
}

bool account_of_caller(std::string_view operation) {
    return targets_of(operation).account_of_caller;
}

void check_account_header(const AwsRequest& request, std::string_view operation,
                          std::string_view account) {
    // A header that is present settles the matter either way, and the caller's own account is then
    // not consulted.
    if (auto header = request.header("x-amz-account-id")) {
        if (*header != account) throw foreign_account();
        return;
    }
    // Without the header, both must hold: the operation's row lets the caller's account stand in,
    // and the verified caller belongs to `account`. A request with no verified caller is refused.
    if (!account_of_caller(operation) || !caller_of_account(request, account)) {
        throw foreign_account();
    }
}

}  // namespace quoravin::routes::s3control
