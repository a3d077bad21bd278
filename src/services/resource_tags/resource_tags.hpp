// The shared validation of resource tags: the AWS limits on keys and values that every service
// storing tags applies before the tags reach a record. Stateless, safe from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "models/tag.hpp"

namespace quoravin::services::resource_tags {

using TagMap = std::map<std::string, std::string>;

// Checks `tags` in order and returns them keyed by key (a later tag replaces an earlier one with
// the same key). Throws "ValidationException" (400): "Invalid tag key or value" for an empty key,
// a key over 128 characters, a value over 256 characters or a key beginning with "aws:" in any
// letter case; "At most 50 tags are supported per resource" for more than 50 distinct keys.
TagMap validated_tags(const std::vector<models::tag::Tag>& tags);

}  // namespace quoravin::services::resource_tags
