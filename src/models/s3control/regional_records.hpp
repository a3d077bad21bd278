// Typed records of the `regional` member of the S3 Control state that the S3 on Outposts
// endpoint and bucket APIs and the multi-region access points keep: each is read from and written to the same JSON
// object the stored document holds (its "Kind" member names the type), so that a data
// directory written before keeps loading and what is written stays readable by it. Plain
// values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::s3control {

// An S3 on Outposts endpoint, under its ARN (Kind "outposts-endpoint"). `creation_time` is in
// seconds since the epoch; the status stays "Available" once written.
struct OutpostsEndpoint {
    static constexpr std::string_view kind = "outposts-endpoint";

    std::string region;
    std::string endpoint_arn;
    std::string outposts_id;
    std::string cidr_block;
    std::string status = "Available";
    std::int64_t creation_time = 0;
    nlohmann::json network_interfaces = nlohmann::json::array();
    std::string vpc_id;
    std::string subnet_id;
    std::string security_group_id;
    std::string access_type = "Private";
    // The route of its Outpost, kept with it and never answered.
    std::string origin;

    // The stored object: the members above under their API names, with "Kind".
    nlohmann::json to_json() const;
    // The record of a stored object of this Kind; none for an object of another Kind or one
    // that misses a member or holds one of another type.
    static std::optional<OutpostsEndpoint> from_json(const nlohmann::json& stored);
};

// An Outposts bucket, under its ARN (Kind "outposts-bucket"): its name, its ARN, the bucket of
// the S3 service that holds its objects, its region and Outpost, its creation date (RFC 3339
// text) and its policy text once one is set.
struct OutpostsBucketRecord {
    static constexpr std::string_view kind = "outposts-bucket";

    std::string bucket;
    std::string bucket_arn;
    std::string backing_bucket;
    std::string region;
    std::string outpost_id;
    std::string creation_date;
    std::optional<std::string> policy;

    // The stored object: the members above under their API names, with "Kind"; "Policy" only
    // when set.
    nlohmann::json to_json() const;
    // As OutpostsEndpoint::from_json ("Policy" may be missing, else a text).
    static std::optional<OutpostsBucketRecord> from_json(const nlohmann::json& stored);
};

// A multi-region access point, under its ARN (Kind "mrap"). `regions` is the list the request
// named, `routes` its buckets with their traffic dials, `created_at` an RFC 3339 text; a route
// update under way keeps its routes in `pending_routes` and its state in `route_update_status`
// (which stays once it ends).
struct MrapRecord {
    static constexpr std::string_view kind = "mrap";

    std::string name;
    std::string arn;
    std::string alias;
    std::string created_at;
    std::string status = "READY";
    nlohmann::json regions = nlohmann::json::array();
    nlohmann::json routes = nlohmann::json::array();
    nlohmann::json public_access_block = nlohmann::json::object();
    std::optional<nlohmann::json> policy;
    std::optional<nlohmann::json> pending_routes;
    std::optional<std::string> route_update_status;

    // The stored object: the members above under their API names, with "Kind"; the optional
    // ones only when set.
    nlohmann::json to_json() const;
    // As OutpostsEndpoint::from_json.
    static std::optional<MrapRecord> from_json(const nlohmann::json& stored);
};

// An asynchronous MRAP request, under its request token ARN (Kind "mrap-operation"): the MRAP
// it names, the action and its details, its status, the operation as its describe call answers
// it, and the key of the MRAP a delete removes (`target`, when it found one).
struct MrapOperation {
    static constexpr std::string_view kind = "mrap-operation";

    std::string name;
    std::string action;
    nlohmann::json details = nlohmann::json::object();
    std::string request_status = "IN_PROGRESS";
    nlohmann::json operation = nlohmann::json::object();
    std::optional<std::string> target;

    nlohmann::json to_json() const;
    // As OutpostsEndpoint::from_json.
    static std::optional<MrapOperation> from_json(const nlohmann::json& stored);
};

// A client token of an asynchronous MRAP request, under "mrap-client:" + the token's SHA-256
// hex (Kind "mrap-client"): what the request was (its action and details) and the request
// token ARN it was given.
struct MrapClientToken {
    static constexpr std::string_view kind = "mrap-client";

    nlohmann::json fingerprint;
    std::string request_token_arn;

    nlohmann::json to_json() const;
    // As OutpostsEndpoint::from_json.
    static std::optional<MrapClientToken> from_json(const nlohmann::json& stored);
};

}  // namespace quoravin::models::s3control
