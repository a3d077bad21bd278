// The access point family of S3 Control, as far as it is built: the account public access block
// (PutPublicAccessBlock, GetPublicAccessBlock, DeletePublicAccessBlock) and the tagging of S3
// Control resources (TagResource, UntagResource, ListTagsForResource).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3control/state.hpp"
#include "services/s3control/book.hpp"

namespace quoravin::services::s3control {
class S3Control;
}

namespace quoravin::services::s3control::access_points {

using models::s3control::ControlState;
using models::s3control::Member;
using models::s3control::Record;

// The key of the account's configuration in `settings`.
inline constexpr std::string_view account_block_key = "public_access_block";

// The stored form of a client's configuration: the four switches, a missing one false.
// "InvalidRequest" (400) "Invalid public access block" (not an object), "Public access block
// flags must be boolean", "Unknown public access block flag".
nlohmann::json block(const nlohmann::json& value);
// All four switches true.
nlohmann::json default_block();

// The validated tag list {"Key", "Value"} of `value`. Throws the "InvalidRequest" of the rule
// it breaks ("Tags must be an array", "Missing Key", "Invalid tag value", "Invalid or repeated
// tag key", "Too many tags").
std::vector<nlohmann::json> tags(const nlohmann::json& value);

// The record an ARN names for tagging: its place and what it holds.
struct Tagged {
    Member member;
    std::string key;
    Record record;
};
// The first record of access_points, object_lambda, grants, jobs and storage (key order within
// each) whose key or ARN member equals `arn` (Book::tagged), in a change's state before it
// writes; "NoSuchResource" (404) "Tagged resource does not exist" when none does.
Tagged tagged_mut(const Book& book, const ControlState& state, std::string_view arn);

// Whether the family serves `operation`.
bool serves(const std::string& operation);
// The family's answer to one of its operations. Throws AwsError.
nlohmann::json operation(S3Control& control, const std::string& operation,
                         const nlohmann::json& input);

}  // namespace quoravin::services::s3control::access_points
