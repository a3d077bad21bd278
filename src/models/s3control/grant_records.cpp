#include "models/s3control/grant_records.hpp"

#include "models/s3control/record_members.hpp"

namespace quoravin::models::s3control {

using nlohmann::json;
using namespace record_members;

json AccessGrantsInstanceRecord::to_json() const {
    json out = others;
    out["AccessGrantsInstanceId"] = id;
    out["AccessGrantsInstanceArn"] = arn;
    out["CreatedAt"] = created_at;
    out["Tags"] = tags;
    if (identity_center_arn) out["IdentityCenterArn"] = *identity_center_arn;
    if (identity_center_instance_arn) {
        out["IdentityCenterInstanceArn"] = *identity_center_instance_arn;
    }
    return out;
}

std::optional<AccessGrantsInstanceRecord> AccessGrantsInstanceRecord::from_json(
    const json& stored) {
    AccessGrantsInstanceRecord out;
    if (!stored.is_object() || !text_into(stored, "AccessGrantsInstanceId", out.id) ||
        !text_into(stored, "AccessGrantsInstanceArn", out.arn) ||
        !text_into(stored, "CreatedAt", out.created_at) || !list_into(stored, "Tags", out.tags) ||
        !optional_text_into(stored, "IdentityCenterArn", out.identity_center_arn) ||
        !optional_text_into(stored, "IdentityCenterInstanceArn",
                            out.identity_center_instance_arn)) {
        return std::nullopt;
    }
    out.others = record_members::others(stored, members);
    return out;
}

json AccessGrantsPolicyRecord::to_json() const {
    json out = others;
    out["Policy"] = policy;
    out["CreatedAt"] = created_at;
    return out;
}

std::optional<AccessGrantsPolicyRecord> AccessGrantsPolicyRecord::from_json(const json& stored) {
    AccessGrantsPolicyRecord out;
    if (!stored.is_object() || !text_into(stored, "Policy", out.policy) ||
        !text_into(stored, "CreatedAt", out.created_at)) {
        return std::nullopt;
    }
    out.others = record_members::others(stored, members);
    return out;
}

json AccessGrantsLocationRecord::to_json() const {
    json out = others;
    out["AccessGrantsLocationId"] = id;
    out["AccessGrantsLocationArn"] = arn;
    out["LocationScope"] = scope;
    out["IAMRoleArn"] = iam_role_arn;
    out["CreatedAt"] = created_at;
    out["Tags"] = tags;
    if (generation) out["Generation"] = *generation;
    return out;
}

std::optional<AccessGrantsLocationRecord> AccessGrantsLocationRecord::from_json(
    const json& stored) {
    AccessGrantsLocationRecord out;
    if (!stored.is_object() || !text_into(stored, "AccessGrantsLocationId", out.id) ||
        !text_into(stored, "AccessGrantsLocationArn", out.arn) ||
        !text_into(stored, "LocationScope", out.scope) ||
        !text_into(stored, "IAMRoleArn", out.iam_role_arn) ||
        !text_into(stored, "CreatedAt", out.created_at) || !list_into(stored, "Tags", out.tags) ||
        !optional_text_into(stored, "Generation", out.generation)) {
        return std::nullopt;
    }
    out.others = record_members::others(stored, members);
    return out;
}

json AccessGrantRecord::to_json() const {
    json out = others;
    out["AccessGrantId"] = id;
    out["AccessGrantArn"] = arn;
    out["CreatedAt"] = created_at;
    out["AccessGrantsLocationId"] = location_id;
    out["AccessGrantsLocationConfiguration"] = location_configuration;
    out["Grantee"] = grantee;
    out["Permission"] = permission;
    out["GrantScope"] = grant_scope;
    out["ExactObject"] = exact_object;
    out["Tags"] = tags;
    return out;
}

std::optional<AccessGrantRecord> AccessGrantRecord::from_json(const json& stored) {
    AccessGrantRecord out;
    const auto exact = stored.find("ExactObject");
    if (!stored.is_object() || !text_into(stored, "AccessGrantId", out.id) ||
        !text_into(stored, "AccessGrantArn", out.arn) ||
        !text_into(stored, "CreatedAt", out.created_at) ||
        !text_into(stored, "AccessGrantsLocationId", out.location_id) ||
        !value_into(stored, "AccessGrantsLocationConfiguration", out.location_configuration) ||
        !value_into(stored, "Grantee", out.grantee) ||
        !text_into(stored, "Permission", out.permission) ||
        !text_into(stored, "GrantScope", out.grant_scope) || exact == stored.end() ||
        !exact->is_boolean() || !list_into(stored, "Tags", out.tags)) {
        return std::nullopt;
    }
    out.exact_object = exact->get<bool>();
    out.others = record_members::others(stored, members);
    return out;
}

}  // namespace quoravin::models::s3control
