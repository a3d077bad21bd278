// The shared rules of S3 Access Grants: S3 scopes (s3://bucket/prefix, optionally ending in a
// wildcard) and whether one covers another, the permission names, the not-found error and the
// tag lists of new instances, locations and grants. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/aws/json_members.hpp"
#include "models/aws/tags.hpp"
#include "models/error.hpp"

namespace quoravin::services::s3control::grants {

// How the family reads a request's members: a null member as absent, a member of another type
// than a reader asks for as absent too; each operation then applies its own checks.
inline constexpr models::aws::json_members::Rules request_members{
    .wrong_type = models::aws::json_members::Rules::WrongType::absent};

// The tags of an instance, a location or a grant: at most 50, keys of 1 to 128 bytes outside
// "aws:", values of at most 256 bytes.
inline constexpr models::aws::tags::Limits tag_limits{};

// The longest scope text accepted, in bytes.
inline constexpr std::size_t max_scope_bytes = 2048;

// The normalised scope of `text`: "s3://" alone (only when `everything` allows all of S3), a
// wildcard scope ending in "*", a prefix scope ending in "/" (one is added to a text that ends
// in neither), or, when `exact_object`, the single object unchanged. "InvalidRequest" (400):
// "S3 scope must start with s3://", "A grant cannot cover all S3 locations", "Invalid S3
// scope", "Only a trailing scope wildcard is supported", "Invalid scope bucket".
std::string scope(std::string_view text, bool everything, bool exact_object);

// Whether the normalised `scope` covers the normalised `candidate`: "s3://" covers everything;
// in `exact` mode only an equal candidate; otherwise every candidate beginning with the scope
// less one trailing "*".
bool covers(std::string_view scope, std::string_view candidate, bool exact);

// `text` when it is "READ", "WRITE" or "READWRITE"; else "InvalidRequest" (400) "Invalid
// Permission".
std::string permission(std::string_view text);

// "NoSuchAccessGrant" (404) "The Access Grants <what> does not exist".
AwsError not_found(std::string_view what);

// The request's "Tags" (`given`, null when absent or null) to store: the array as given (empty
// when absent), once each of at most 50 elements has a "Key" of 1 to 128 bytes not beginning
// "aws:" and not repeated and a text "Value" of at most 256 bytes. "InvalidRequest" (400): "Tags
// must be a list", "Too many tags", "Missing Key", "Invalid or duplicate tag".
nlohmann::json tags(const nlohmann::json* given);

}  // namespace quoravin::services::s3control::grants
