// Typed records of the `grants` member of the S3 Control state that S3 Access Grants keeps, one
// family per region: the instance under "<region>:instance", its resource policy under
// "<region>:policy", each location under "<region>:location:<id>" and each grant under
// "<region>:grant:<id>". Each is read from and written to the same JSON object the stored document
// holds, members it does not know included, so that a data directory written before keeps loading
// and is written back as it was. Plain values.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::s3control {

// The Access Grants instance of a region: its id ("default"), its ARN, its creation time (RFC 3339
// text), its tag list as the request gave it, and the Identity Center instance it is associated
// with (kept under both its API names) while it is.
struct AccessGrantsInstanceRecord {
    // The member names of the stored object.
    static constexpr std::array<std::string_view, 6> members = {
        "AccessGrantsInstanceId", "AccessGrantsInstanceArn",  "CreatedAt", "Tags",
        "IdentityCenterArn",      "IdentityCenterInstanceArn"};

    std::string id = "default";
    std::string arn;
    std::string created_at;
    nlohmann::json tags = nlohmann::json::array();
    std::optional<std::string> identity_center_arn;
    std::optional<std::string> identity_center_instance_arn;
    // The stored members this type does not know, written back as they are.
    nlohmann::json others = nlohmann::json::object();

    // The stored object: `others`, then the members above under their API names, the optional ones
    // only when set.
    nlohmann::json to_json() const;
    // The record of a stored object; none for a value that is not an object, misses a member that
    // is not optional, or holds one of another type (a text member not a text, "Tags" not a list).
    static std::optional<AccessGrantsInstanceRecord> from_json(const nlohmann::json& stored);
};

// The resource policy of a region's instance: the policy text and when it was put.
struct AccessGrantsPolicyRecord {
    static constexpr std::array<std::string_view, 2> members = {"Policy", "CreatedAt"};

    std::string policy;
    std::string created_at;
    nlohmann::json others = nlohmann::json::object();

    // As AccessGrantsInstanceRecord::to_json.
    nlohmann::json to_json() const;
    // As AccessGrantsInstanceRecord::from_json.
    static std::optional<AccessGrantsPolicyRecord> from_json(const nlohmann::json& stored);
};

// A registered location: its id ("default" for the scope "s3://"), its ARN, its scope, the IAM role
// grants under it are served with, its creation time, its tags, and the id an update of its role
// last gave it (`generation`).
struct AccessGrantsLocationRecord {
    static constexpr std::array<std::string_view, 7> members = {"AccessGrantsLocationId",
                                                                "AccessGrantsLocationArn",
                                                                "LocationScope",
                                                                "IAMRoleArn",
                                                                "CreatedAt",
                                                                "Tags",
                                                                "Generation"};

    std::string id;
    std::string arn;
    std::string scope;
    std::string iam_role_arn;
    std::string created_at;
    nlohmann::json tags = nlohmann::json::array();
    std::optional<std::string> generation;
    nlohmann::json others = nlohmann::json::object();

    // As AccessGrantsInstanceRecord::to_json.
    nlohmann::json to_json() const;
    // As AccessGrantsInstanceRecord::from_json.
    static std::optional<AccessGrantsLocationRecord> from_json(const nlohmann::json& stored);
};

// A grant: its id and ARN, its creation time, its location and the location's sub-prefix it covers
// ({"S3SubPrefix"}), its grantee ({"GranteeType", "GranteeIdentifier"}), its permission ("READ",
// "WRITE" or "READWRITE"), the scope it covers, whether that scope is one object (`exact_object`),
// and its tags.
struct AccessGrantRecord {
    static constexpr std::array<std::string_view, 10> members = {
        "AccessGrantId",
        "AccessGrantArn",
        "CreatedAt",
        "AccessGrantsLocationId",
        "AccessGrantsLocationConfiguration",
        "Grantee",
        "Permission",
        "GrantScope",
        "ExactObject",
        "Tags"};

    std::string id;
    std::string arn;
    std::string created_at;
    std::string location_id;
    nlohmann::json location_configuration = nlohmann::json::object();
    nlohmann::json grantee = nlohmann::json::object();
    std::string permission;
    std::string grant_scope;
    bool exact_object = false;
    nlohmann::json tags = nlohmann::json::array();
    nlohmann::json others = nlohmann::json::object();

    // As AccessGrantsInstanceRecord::to_json.
    nlohmann::json to_json() const;
    // As AccessGrantsInstanceRecord::from_json ("ExactObject" must be a boolean).
    static std::optional<AccessGrantRecord> from_json(const nlohmann::json& stored);
};

}  // namespace quoravin::models::s3control
