// Typed records of the `settings` member of the S3 Control state: the account's public access
// block, read from and written to the same JSON object the stored document holds, so that a
// data directory written before keeps loading and is written back as it was. Plain values.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace quoravin::models::s3control {

// The account's public access block, under `key`: its four switches.
struct AccountPublicAccessBlock {
    static constexpr std::string_view key = "public_access_block";

    bool block_public_acls = false;
    bool ignore_public_acls = false;
    bool block_public_policy = false;
    bool restrict_public_buckets = false;

    // The switch of that API name ("BlockPublicAcls", "IgnorePublicAcls", "BlockPublicPolicy",
    // "RestrictPublicBuckets"); false for another name.
    bool flag(std::string_view name) const;

    // The stored object: the four switches under their API names.
    nlohmann::json to_json() const;
    // The record of a stored object; none for a value that is not an object or misses a switch
    // or holds one that is not a boolean.
    static std::optional<AccountPublicAccessBlock> from_json(const nlohmann::json& stored);
};

}  // namespace quoravin::models::s3control
