// The settings rules of event source mappings: a request's fields merged into a mapping's
// current settings and checked in a fixed order (the first broken rule is the answer), and the
// starting position of a stream mapping. Pure functions: the current settings are never changed.
#pragma once

#include <optional>
#include <string>

#include "models/lambda_mapping.hpp"

namespace quoravin::services::lambda::mappings::validation {

using models::lambda_mapping::MappingFields;
using models::lambda_mapping::MappingSettings;
using models::lambda_mapping::StartingPosition;

// The current settings with every present field checked and put in. Throws the AwsError of the
// first broken rule.
MappingSettings settings(const MappingSettings& current, const MappingFields& fields);

// TRIM_HORIZON or LATEST. Throws: no position, AT_TIMESTAMP, a timestamp beside another
// position, or a text outside the enumeration.
StartingPosition starting_position(const std::optional<std::string>& position,
                                   bool timestamp_given);

}  // namespace quoravin::services::lambda::mappings::validation
