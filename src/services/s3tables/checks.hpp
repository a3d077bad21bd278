// The input checks several S3 Tables operations share: the name rule of namespaces and tables,
// required texts, version tokens, listing pages with their continuation tokens, tags, resource
// policies and the encryption and storage class configurations; and the common refusals. Plain
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/json_members.hpp"
#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "models/json/members.hpp"

namespace quoravin::services::s3tables {

// "BadRequestException" "Invalid S3 Tables request" (400).
AwsError bad_request();
// "AccessDeniedException" "Resource belongs to another account or region" (403).
AwsError foreign_resource();
// "NotFoundException" "Table resource does not exist" (404).
AwsError not_found();
// "ConflictException" "Resource exists or version token does not match" (409).
AwsError conflict();
// "NotImplementedException" (501) with `message`: what this store does not do.
AwsError not_implemented(std::string message);

// Throws bad_request() unless `text` is 1 to 255 bytes of lower-case ASCII letters, digits and
// "_", not beginning with "aws" unless it is exactly "aws_s3_metadata".
void name_component(std::string_view text);
// Whether `name` is a table bucket name: 3 to 63 bytes of lower-case ASCII letters, digits and
// "-", beginning and ending with a letter or a digit (defined with the bucket operations).
bool bucket_name(std::string_view name);
// The member's text when it is a non-empty JSON string; else throws bad_request().
std::string text(const nlohmann::json& input, const char* member);
// Checks the input's "versionToken" against `current`: when present it must be a string equal
// to it; when absent, allowed unless `required`. Throws conflict().
void check_token(std::string_view current, const nlohmann::json& input, bool required);

// One page of a listing: the items from the start the input's "continuationToken" names (0
// without one) up to its limit member's count (1 to 1000, default 100), and the token of the
// next page when items remain. `scope_label` names the listing ("buckets/<region>",
// "namespaces/<bucket ARN>", "tables/<bucket ARN>"). Throws bad_request() for a limit out of
// range and a token that does not decode, names another listing or another revision, or
// points past the items.
struct Page {
    std::vector<nlohmann::json> items;
    std::optional<std::string> continuation_token;
};
Page page(std::uint64_t revision, const nlohmann::json& input, std::string_view scope_label,
          const char* limit_member, std::vector<nlohmann::json> items);

// The tags of a resource: keys of 1 to 128 characters, values of at most 256, at most 50.
inline constexpr models::aws::tags::Limits tag_limits{.measure =
                                                          models::aws::tags::Measure::characters};

// The input's "tags" (null: absent) as a map; throws bad_request() for more than 50, a key of
// 0 or more than 128 characters or beginning with "aws:", a value over 256 characters or not a
// string.
std::map<std::string, std::string> tags(const nlohmann::json* member);
// The input's "resourcePolicy": a non-empty string of at most 20,480 bytes (else bad_request())
// that the policy engine reads (else its "InvalidInput" refusal, 400).
std::string policy(const nlohmann::json& input);
// The configuration to store: {"sseAlgorithm":"AES256"} for an absent member (null pointer) or
// one equal to it; any other value throws "NotImplementedException" "S3 Tables SSE-KMS
// requires a table KMS provider; no configuration was committed" (501).
nlohmann::json encryption(const nlohmann::json* member);
// As `encryption` for {"storageClass":"STANDARD"}; the refusal is "NotImplementedException"
// "INTELLIGENT_TIERING is unavailable for local table storage" (501).
nlohmann::json storage(const nlohmann::json* member);

// How S3 Tables reads a request's members: a member as it stands, null included (a body that is
// no object has none); a member of the wrong type for a typed read, or a missing required one,
// is bad_request().
extern const models::aws::json_members::Rules member_rules;
// The members of a request body under `member_rules`; keeps a reference to `input`.
inline models::aws::json_members::Members members(const nlohmann::json& input) {
    return {input, member_rules};
}

// The member `name` of a stored or nested value; null when it is no object or lacks it.
using models::json::member_of;

}  // namespace quoravin::services::s3tables
