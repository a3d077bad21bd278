#include "services/s3control/grants/data_access.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/s3control/arns.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/grants/component.hpp"
#include "services/s3control/grants/listing.hpp"
#include "services/s3control/grants/operations.hpp"
#include "services/s3control/grants/scope.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/refusals.hpp"

namespace quoravin::services::s3control::grants {

using json = nlohmann::json;

namespace {

constexpr std::string_view all_of_s3 = "s3://";

AwsError provider_missing() {
    return AwsError("NotImplemented", "IAM Access Grants provider is unavailable", 501);
}

std::optional<std::string> associated_directory(const json& instance) {
    const auto found = instance.find("IdentityCenterArn");
    if (found == instance.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

VerifiedIdentity identity_of(const models::caller::Caller& caller) {
    return {caller.user, caller.arn, caller.access_key_id};
}

const invocation::AccessGrantsIam& iam_required(const IamHandle& iam) {
    if (!iam) throw provider_missing();
    return *iam;
}

std::vector<std::string_view> actions_of(std::string_view permission) {
    static constexpr std::array<std::string_view, 3> read = {"s3:GetObject", "s3:GetObjectVersion",
                                                             "s3:GetObjectAttributes"};
    static constexpr std::array<std::string_view, 4> write = {"s3:PutObject", "s3:DeleteObject",
                                                              "s3:AbortMultipartUpload",
                                                              "s3:ListMultipartUploadParts"};
    std::vector<std::string_view> out;
    if (permission != "WRITE") out.insert(out.end(), read.begin(), read.end());
    if (permission != "READ") out.insert(out.end(), write.begin(), write.end());
    return out;
}

json data_access(ControlComponents& control, const GetDataAccess& input, const std::string& region,
                 const std::optional<models::caller::Caller>& given_caller) {
    if (!given_caller) throw access_denied();
    const auto caller = identity_of(*given_caller);
    const auto instance = control.grants().instance(region);
    const auto requested = permission(*input.permission);
    bool single_object = false;
    if (const auto& type = input.target_type) {
        if (*type != "Object") throw invalid_request("Invalid TargetType");
        single_object = true;
    }
    if (const auto& privilege = input.privilege;
        privilege && *privilege != "Default" && *privilege != "Minimal") {
        throw invalid_request("Invalid Privilege");
    }
    if (input.audit_context) {
        throw AwsError("NotImplemented", "Hosted identity audit context is unavailable", 501);
    }
    const auto target = scope(*input.target, false, single_object);
    const auto found = candidates(control, region, instance, requested, target, caller);
    if (found.empty()) throw access_denied();
    const auto& winner = found.front();
    const auto location = control.grants().location(region, text(winner, "AccessGrantsLocationId"));
    const auto policy = session_policy(requested, target, single_object);
    const auto& iam = iam_required(control.grants().iam());
    const auto principal = iam.identity_policy_arn(caller);
    json binding{{"region", region},
                 {"grant", member_or_null(winner, "AccessGrantId")},
                 {"location", member_or_null(location, "AccessGrantsLocationId")},
                 {"location_generation", member_or_null(location, "Generation")},
                 {"role", member_or_null(location, "IAMRoleArn")},
                 {"principal", principal},
                 {"principal_id", principal_revision(control.grants().iam(), principal)},
                 {"user", caller.user_name},
                 {"directory", member_or_null(instance, "IdentityCenterArn")},
                 {"instance_created", member_or_null(instance, "CreatedAt")},
                 {"instance_arn", member_or_null(instance, "AccessGrantsInstanceArn")}};
    const auto role = text(location, "IAMRoleArn");
    const auto instance_arn = text(instance, "AccessGrantsInstanceArn");
    const auto session = control.grants().iam()->issue_access_grant_session(
        role, instance_arn, input.duration_seconds, policy, std::move(binding));
    return {{"Credentials",
             {{"AccessKeyId", session.key},
              {"SecretAccessKey", session.secret},
              {"SessionToken", session.token},
              {"Expiration",
               models::date_time::rfc3339(session.expires, models::date_time::Zone::Numeric)}}},
            {"MatchedGrantTarget", target},
            {"Grantee", member_or_null(winner, "Grantee")}};
}

json list_caller_grants(const ControlComponents& control, const ListCallerAccessGrants& input,
                        const std::string& region,
                        const std::optional<models::caller::Caller>& given_caller) {
    const auto instance = control.grants().instance(region);
    const auto& iam = iam_required(control.grants().iam());
    if (!given_caller) throw access_denied();
    const auto caller = identity_of(*given_caller);
    const auto principal = iam.identity_policy_arn(caller);
    std::vector<json> items;
    const auto state = control.snapshot();
    each_under(*state, region + ":grant:", [&](const std::string&, const json& grant) {
        if (grant_passes(grant, input.filters) &&
            grantee_matches(control, instance, grant, caller)) {
            items.push_back({{"Permission", member_or_null(grant, "Permission")},
                             {"GrantScope", member_or_null(grant, "GrantScope")}});
        }
        return false;
    });
    return page(input.page, std::move(items), "CallerAccessGrantsList",
                region + ":ListCallerAccessGrants:" + principal + ":" + input.page.filters);
}

}  // namespace

TargetParts split_target(std::string_view target) {
    if (target.starts_with(all_of_s3)) target.remove_prefix(all_of_s3.size());
    if (!target.empty() && target.ends_with('*')) target.remove_suffix(1);
    const auto slash = target.find('/');
    if (slash == std::string_view::npos) return {std::string(target), ""};
    return {std::string(target.substr(0, slash)), std::string(target.substr(slash + 1))};
}

std::string session_policy(std::string_view permission, std::string_view target,
                           bool single_object) {
    const auto [bucket, prefix] = split_target(target);
    auto resource = models::s3control::object_arn(bucket, prefix);
    if (!single_object) resource += "*";
    json statements = json::array();
    statements.push_back(
        {{"Effect", "Allow"}, {"Action", actions_of(permission)}, {"Resource", resource}});
    if (!single_object) {
        statements.push_back(
            {{"Effect", "Allow"},
             {"Action", "s3:ListBucket"},
             {"Resource", models::s3control::bucket_arn(bucket)},
             {"Condition", {{"StringLike", {{"s3:prefix", json::array({prefix + "*"})}}}}}});
    }
    return json{{"Version", "2012-10-17"}, {"Statement", std::move(statements)}}.dump();
}

std::vector<json> candidates(const ControlComponents& control, const std::string& region,
                             const json& instance, std::string_view permission,
                             std::string_view target, const VerifiedIdentity& caller) {
    std::vector<json> out;
    const auto state = control.snapshot();
    each_under(*state, region + ":grant:", [&](const std::string&, const json& grant) {
        const auto granted = text_or_empty(grant, "Permission");
        if (granted != permission && granted != "READWRITE") return false;
        const auto exact = grant.find("ExactObject");
        const bool exact_mode = exact != grant.end() && *exact == true;
        if (!covers(text_or_empty(grant, "GrantScope"), target, exact_mode)) return false;
        if (grantee_matches(control, instance, grant, caller)) out.push_back(grant);
        return false;
    });
    std::stable_sort(out.begin(), out.end(), [](const json& left, const json& right) {
        return text_or_empty(left, "GrantScope").size() > text_or_empty(right, "GrantScope").size();
    });
    return out;
}

bool grantee_matches(const ControlComponents& control, const json& instance, const json& grant,
                     const VerifiedIdentity& caller) {
    const auto directory = control.grants().directory();
    if (!directory) throw AwsError("NotImplemented", "Identity directory is unavailable", 501);
    const auto found = grant.find("Grantee");
    const json& grantee = found != grant.end() && found->is_object() ? *found : json::object();
    return directory->matches(associated_directory(instance), text(grantee, "GranteeType"),
                              text(grantee, "GranteeIdentifier"), caller);
}

std::string principal_revision(const IamHandle& iam, std::string_view principal) {
    const auto& components = iam_required(iam);
    const auto name = principal_name(principal);
    if (principal.find(":user/") != std::string_view::npos) {
        const auto user = components.stored_user(name);
        if (user.id.empty()) throw access_denied();
        return user.id;
    }
    if (principal.find(":role/") != std::string_view::npos) {
        return components.stored_role(name).id;
    }
    throw access_denied();
}

VerifiedIdentity bound_caller(const json& binding) {
    return {text_or_empty(binding, "user"), text_or_empty(binding, "principal"), ""};
}

json get_data_access(ControlComponents& control, const GetDataAccess& input,
                     const std::string& region,
                     const std::optional<models::caller::Caller>& caller) {
    return data_access(control, input, region, caller);
}
json list_caller_access_grants(ControlComponents& control, const ListCallerAccessGrants& input,
                               const std::string& region,
                               const std::optional<models::caller::Caller>& caller) {
    return list_caller_grants(control, input, region, caller);
}
json list_access_grants_instances(ControlComponents& control,
                                  const ListAccessGrantsInstances& input,
                                  const std::string& region) {
    return list_instances(control, input, region);
}
json list_access_grants_locations(ControlComponents& control,
                                  const ListAccessGrantsLocations& input,
                                  const std::string& region) {
    return list_locations(control, input, region);
}
json list_access_grants(ControlComponents& control, const ListAccessGrants& input,
                        const std::string& region) {
    return list_grants(control, input, region);
}

}  // namespace quoravin::services::s3control::grants
