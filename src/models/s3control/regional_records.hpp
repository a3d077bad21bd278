// Typed records of the `regional` member of the S3 Control state that the S3 on Outposts
// endpoint API and the MRAP client tokens keep: each is read from and written to the same JSON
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
