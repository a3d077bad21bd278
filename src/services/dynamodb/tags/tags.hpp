// The tag rule every change of a table's tags passes: no key of the reserved "aws:" prefix and at
// most 50 tags once the new ones are merged in. Pure functions; safe from any thread.
#pragma once

#include <vector>

#include "models/aws/tags.hpp"
#include "models/tag.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::tags {

// A table's tags: the shared limits (at most 50).
inline constexpr models::aws::tags::Limits limits{};

// `current` with `added` merged in request order: a present key gets the new value in its old
// place, a new key goes at the end, and the last of a repeated key wins.
std::vector<Tag> merged(std::vector<Tag> current, const std::vector<Tag>& added);
// Throws the "ValidationException" of a reserved key or of more than 50 merged tags.
void allowed(const std::vector<Tag>& current, const std::vector<Tag>& added);

}  // namespace quoravin::services::dynamodb::tags
