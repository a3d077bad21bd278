// A bucket's configuration documents ("settings"): the tag-set reader that bucket tagging, object
// tagging and authorization share, the public-access-block flag reader, and the error that
// reports a setting as not stored (the checks a document passes before it is stored are in
// setting_checks.hpp). Pure functions over document bytes: safe from any thread.
#pragma once

#include <cstddef>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/aws/tags.hpp"
#include "models/error.hpp"
#include "models/s3/records.hpp"

namespace quoravin::services::s3::settings {

using Tags = std::vector<std::pair<std::string, std::string>>;

// The tags of a bucket (at most 50) and of an object (at most 10): keys of 1 to 128 characters,
// values of at most 256.
inline constexpr models::aws::tags::Limits bucket_tag_limits{
    .measure = models::aws::tags::Measure::characters};
inline constexpr models::aws::tags::Limits object_tag_limits{
    .most_tags = 10, .measure = models::aws::tags::Measure::characters};
inline constexpr std::size_t max_bucket_tags = bucket_tag_limits.most_tags;
inline constexpr std::size_t max_object_tags = object_tag_limits.most_tags;

// Every child of the parsed public access block's root is one of the four flags with the text
// "true" or "false"; "MalformedXML" otherwise. An empty configuration passes.
void validate_flags(const pugi::xml_document& document);

// True when the bucket's "publicAccessBlock" document has an element named `flag` with the text
// "true". Never fails: a missing or unreadable document means false.
bool flag(const models::s3::Bucket& bucket, std::string_view flag);

// The (key, value) pairs of a `Tagging` document, in document order. Throws "MalformedXML" for
// the document's shape, "InvalidTag" "Invalid or duplicate tag" for an empty, long or repeated
// key or a long value (lengths in characters), then "InvalidTag" "Too many tags" past `max`.
Tags tags(std::string_view document, std::size_t max);

// The error that reports the setting `name` as not stored: a 404 of the setting's own code, or
// "NotImplemented" (501) for the names without one; always "The requested configuration does
// not exist".
models::error::AwsError absent(std::string_view name);
// True when `error` is `absent(name)`: the setting is not stored (and not, say, the bucket).
bool is_absent(const models::error::AwsError& error, std::string_view name);

}  // namespace quoravin::services::s3::settings
