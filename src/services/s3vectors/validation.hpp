// The checks of S3 Vectors members: one small validator per kind of member value, which the
// request layer applies as it decodes a call (routes/s3vectors/requests.hpp) and the operations
// where a value is judged against the catalog. Almost every refusal is `member_error()`, which
// never names the member; the others are the refusal of KMS encryption and of a vector's
// dimension. Pure functions of their values (and, where stated, of a record); safe from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "models/s3vectors/catalog.hpp"

namespace quoravin::services::s3vectors::validation {

// "ValidationException" "Missing, invalid, ambiguous or unsupported S3 Vectors request members"
// (400).
AwsError member_error();

// The instant from which "CLASSIC" can no longer be chosen: 2026-09-30T00:00:00Z, in seconds.
inline constexpr double classic_cutoff = 1790726400.0;

// `value` must be an object whose member names are all in `allowed`.
void object_fields(const nlohmann::json& value, const std::vector<std::string_view>& allowed);
// The member `member` of `value`: a JSON array of 1 to `most` non-empty strings.
std::vector<std::string> strings(const nlohmann::json& value, std::string_view member,
                                 std::size_t most);

// 3 to 63 bytes of lower-case ASCII letters, digits, "-" and "."; first and last a letter or
// digit.
bool is_name(std::string_view text);
void name(std::string_view text);
// 1 to 1024 characters.
void vector_key(std::string_view text);
// "ENHANCED"; or "CLASSIC" when `reference` is before the classic cut-off.
void mode(std::string_view text, double reference);
// The encryption setting to store: {"sseType":"AES256"} when absent. Throws
// "NotImplementedException" "S3 Vectors KMS encryption requires a configured KMS adapter" (501)
// for "aws:kms".
nlohmann::json encryption(const nlohmann::json* value);
// The non-filterable metadata keys of a `metadataConfiguration` (none when absent).
std::vector<std::string> non_filterable(const nlohmann::json* value);
// The components of a vector's `data`: {"float32": [finite numbers, each a float32]}.
std::vector<float> components(const nlohmann::json& value);
// `components` fit `index`: its dimension ("Vector dimension <n> does not match the dimension
// <d> of index <name>"), and not all zero for a cosine index.
void data(const std::vector<float>& components, const models::s3vectors::VectorIndex& index);
// A vector's metadata against the index's non-filterable keys (absent is accepted).
void metadata(const nlohmann::json* value, const std::vector<std::string>& non_filterable_keys);
// The tags of a resource: keys of 1 to 128 characters (well-formed UTF-8), values of at most
// 256, at most 50 tags, "aws:" reserved in any letter case.
inline constexpr models::aws::tags::Limits tag_limits{
    .measure = models::aws::tags::Measure::characters,
    .prefix = models::aws::tags::PrefixCase::any};

// The tags of a request (none when absent).
std::map<std::string, std::string> tags(const nlohmann::json* value);
// Every character a Unicode letter or number, Unicode white space, or one of "_.:/=+-@".
bool tag_text(std::string_view text);
// A bucket policy text for the bucket `bucket_arn`.
void policy(std::string_view text, std::string_view bucket_arn);

// The member `name` of `value`, or null when absent.
const nlohmann::json* find(const nlohmann::json& value, std::string_view name);

}  // namespace quoravin::services::s3vectors::validation
