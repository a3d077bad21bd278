// The tags of S3 Files resources: validation of a "tags" list and the merge of TagResource and
// UntagResource over a resource's stored list. A tag is an object with a "key" (1 to 128 bytes,
// not beginning with "aws:", unique in its list) and a "value" (0 to 256 bytes); other members
// stay with it as sent. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/aws/tags.hpp"

namespace quoravin::services::s3files {

// The tag rules of a resource: the cloud's defaults, measured in bytes, at most 50 tags.
inline constexpr models::aws::tags::Limits tag_limits{};

// The tag objects of a "tags" member as an array, unchanged and in order; null (the member
// absent) gives the empty array. Throws AwsError "ValidationException" (400): "Tags must be a
// list", "Missing string parameter" (a key that is no non-empty text), "Invalid tag value",
// "Invalid or duplicate tag", "Maximum 50 tags".
nlohmann::json tags(const nlohmann::json& value);

// The validated array `current` with the validated array `added` merged in (a key set again moves
// to the end with its new value), then every tag named by `removed` taken out (each element must be
// a text: "Invalid tag key"; keys naming no tag are ignored). Throws AwsError "ValidationException"
// (400): "Invalid tag key", "Maximum 50 tags".
nlohmann::json retag(nlohmann::json current, const nlohmann::json& added,
                     const nlohmann::json* removed);

}  // namespace quoravin::services::s3files
