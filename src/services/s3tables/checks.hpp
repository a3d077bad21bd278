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
#include "services/s3tables/requests.hpp"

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
// The member's text when it is given and not empty; else throws bad_request() (or the
// member's refusal).
std::string text(const Text& member);
std::string text(const Given& member);
// As above for the member `member` of a stored or nested value: a non-empty JSON string.
std::string text(const nlohmann::json& value, const char* member);
// Checks the call's "versionToken" against `current`: when given it must be a text equal to it;
// when absent, allowed unless `required`. Throws conflict().
void check_token(std::string_view current, const Given& token, bool required);

// One page of a listing: the items from the start the request's "continuationToken" names (0
// without one) up to its limit (1 to 1000, default 100; a negative one counts as none), and the
// token of the next page when items remain. `scope_label` names the listing
// ("buckets/<region>", "namespaces/<bucket ARN>", "tables/<bucket ARN>"); a token is bound to
// it, to the listing's `prefix` and `name_space` members and to the revision. Throws
// bad_request() for a limit out of range and a token that does not decode, names another
// listing or another revision, or points past the items.
struct Page {
    std::vector<nlohmann::json> items;
    std::optional<std::string> continuation_token;
};
Page page(std::uint64_t revision, const PageRequest& request, std::string_view scope_label,
          const Text& prefix, const Text& name_space, std::vector<nlohmann::json> items);

// The tags of a resource: keys of 1 to 128 characters, values of at most 256, at most 50.
inline constexpr models::aws::tags::Limits tag_limits{.measure =
                                                          models::aws::tags::Measure::characters};

// The call's "tags" (none: no tags); throws the member's refusal (bad_request(): no object of
// texts), and bad_request() for more than 50, a key of 0 or more than 128 characters or
// beginning with "aws:", or a value over 256 characters.
std::map<std::string, std::string> tags(const Tags& member);
// The call's "resourcePolicy": a non-empty text of at most 20,480 bytes (else bad_request())
// that the policy engine reads (else its "InvalidInput" refusal, 400).
std::string policy(const Text& member);
// The configuration to store: {"sseAlgorithm":"AES256"} for an absent member (null pointer) or
// one equal to it; any other value throws "NotImplementedException" "S3 Tables SSE-KMS
// requires a table KMS provider; no configuration was committed" (501).
nlohmann::json encryption(const nlohmann::json* member);
// As `encryption` for {"storageClass":"STANDARD"}; the refusal is "NotImplementedException"
// "INTELLIGENT_TIERING is unavailable for local table storage" (501).
nlohmann::json storage(const nlohmann::json* member);

// How S3 Tables reads the members of a JSON value (a request's, a nested configuration's): a
// member as it stands, null included (a value that is no object has none); a member of the wrong
// type for a typed read, or a missing required one, is bad_request().
extern const models::aws::json_members::Rules member_rules;
// The members of `value` under `member_rules`; keeps a reference to `value`.
inline models::aws::json_members::Members members(const nlohmann::json& value) {
    return {value, member_rules};
}

// The member `name` of a stored or nested value; null when it is no object or lacks it.
using models::json::member_of;

}  // namespace quoravin::services::s3tables
