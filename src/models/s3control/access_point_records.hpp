// Typed records of the `access_points` and `object_lambda` members of the S3 Control state,
// under "<region>/<name>": each is read from and written to the same JSON object the stored
// document holds, members it does not know included, so that a data directory written before keeps
// loading and is written back as it was. Plain values.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::s3control {

// The members every access point record keeps: its name and region, its creation date (RFC
// 3339 text), its tag list ({"Key", "Value"} objects), its policy text once one is set, and
// the stored members the record's type does not know, written back as they are.
struct PointMembers {
    std::string name;
    std::string region;
    std::string creation_date;
    nlohmann::json tags = nlohmann::json::array();
    std::optional<std::string> policy;
    nlohmann::json others = nlohmann::json::object();
};

// An access point of a bucket: the bucket's name and owner, where it may be reached from
// ("Internet", or "VPC" for one of S3 on Outposts), its ARN and alias, its endpoints, its public
// access block (the four switches), and its scope once one is set. One of S3 on Outposts
// names its Outposts bucket's backing bucket as `bucket` and carries the Outposts bucket ARN,
// the Outpost and the VPC configuration.
struct AccessPointRecord : PointMembers {
    // The member names of the stored object.
    static constexpr std::array<std::string_view, 16> members = {
        "Name",           "Region",    "CreationDate",    "Tags",
        "Policy",         "Bucket",    "BucketAccountId", "NetworkOrigin",
        "AccessPointArn", "Alias",     "Endpoints",       "PublicAccessBlockConfiguration",
        "Scope",          "BucketArn", "OutpostId",       "VpcConfiguration"};

    std::string bucket;
    std::string bucket_account_id;
    std::string network_origin = "Internet";
    std::string access_point_arn;
    std::string alias;
    nlohmann::json endpoints = nlohmann::json::object();
    nlohmann::json public_access_block = nlohmann::json::object();
    std::optional<nlohmann::json> scope;
    std::optional<std::string> bucket_arn;
    std::optional<std::string> outpost_id;
    std::optional<nlohmann::json> vpc_configuration;

    // The stored object: `others`, then the members above under their API names, the optional
    // ones only when set.
    nlohmann::json to_json() const;
    // The record of a stored object; none for a value that is not an object, misses a member
    // that is not optional, or holds one of another type (a text member not a text, "Tags" not
    // a list).
    static std::optional<AccessPointRecord> from_json(const nlohmann::json& stored);
};

// An Object Lambda access point: its ARN, its alias ({"Value", "Status"}) and the
// configuration the Object Lambda runtime accepted, as the request gave it.
struct ObjectLambdaAccessPointRecord : PointMembers {
    // The member names of the stored object.
    static constexpr std::array<std::string_view, 8> members = {
        "Name",  "Region",       "CreationDate", "Tags", "Policy", "ObjectLambdaAccessPointArn",
        "Alias", "Configuration"};

    std::string arn;
    nlohmann::json alias = nlohmann::json::object();
    nlohmann::json configuration;

    // As AccessPointRecord::to_json.
    nlohmann::json to_json() const;
    // As AccessPointRecord::from_json.
    static std::optional<ObjectLambdaAccessPointRecord> from_json(const nlohmann::json& stored);
};

}  // namespace quoravin::models::s3control
