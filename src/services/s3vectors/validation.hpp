// The member checks of S3 Vectors requests: the members each operation accepts, and one small
// validator per kind of member. Almost every refusal is `member_error()`, which never names the
// member; the only other is the refusal of KMS encryption. Pure functions of the request's JSON
// input (and, where stated, of a record); safe from any thread.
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

// Throws the member error unless every member of `input` is allowed for `operation`. An
// operation outside the 21 allows nothing.
void fields(std::string_view operation, const nlohmann::json& input);
// `value` must be an object whose member names are all in `allowed`.
void object_fields(const nlohmann::json& value, const std::vector<std::string_view>& allowed);

// Present, a JSON string, not empty.
std::string text(const nlohmann::json& input, std::string_view member);
// Absent: none; else as `text`.
std::optional<std::string> optional_text(const nlohmann::json& input, std::string_view member);
// Absent: false; else a JSON boolean.
bool boolean(const nlohmann::json& input, std::string_view member);
// A JSON integer written without sign, fraction or exponent (the number's text as the request
// gave it is not kept, so an integral value held as a float is refused); absent: `fallback`
// when `optional`, else refused. The value must lie in [minimum, maximum].
std::uint64_t integer(const nlohmann::json& input, std::string_view member, bool optional,
                      std::uint64_t fallback, std::uint64_t minimum, std::uint64_t maximum);
// A JSON array of 1 to `most` non-empty strings.
std::vector<std::string> strings(const nlohmann::json& input, std::string_view member,
                                 std::size_t most);
// Member `prefix`: absent gives ""; else a non-empty string of at most 63 bytes.
std::string prefix(const nlohmann::json& input);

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
// The components of a vector's `data` for `index`.
std::vector<float> data(const nlohmann::json& value, const models::s3vectors::VectorIndex& index);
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

// The member `name` of `input`, or null when absent.
const nlohmann::json* find(const nlohmann::json& input, std::string_view name);

}  // namespace quoravin::services::s3vectors::validation
