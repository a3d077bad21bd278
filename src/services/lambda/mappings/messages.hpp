// The error texts of the event source mapping API, one constructor each, so that the settings
// rules, the catalog, the service and the request layer word a refusal alike. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::lambda::mappings::messages {

// "InvalidParameterValueException" (400) "MaximumRecordAgeInSeconds must be -1 or between 60
// and 604800, but was {value}."
AwsError record_age(std::int64_t value);
// "ValidationException" (400) "… Value '{value}' at '{member}' failed to satisfy constraint:
// Member must satisfy enum value set: [{allowed}]"
AwsError not_in_enum(std::string_view member, std::string_view value, std::string_view allowed);
// "ValidationException" (400) "… Member must be a whole number"
AwsError not_a_number(std::string_view member, std::string_view value);
// "ValidationException" (400) "… Member must have value less than or equal to {bound}"
AwsError above(std::string_view member, std::int64_t value, std::int64_t bound);
// "ValidationException" (400) "… Member must have value greater than or equal to {bound}"
AwsError below(std::string_view member, std::int64_t value, std::int64_t bound);
// "InvalidParameterValueException" (400) "Invalid marker: {marker}"
AwsError invalid_marker(std::string_view marker);
// "ResourceConflictException" (409), naming the mapping that holds the pair already.
AwsError mapping_exists(std::string_view arn, std::string_view function, std::string_view uuid);
// "ResourceInUseException" (409) "… Its state is {state}."
AwsError mapping_in_use(std::string_view state);
// "InvalidParameterValueException" (400) "Stream not found: {arn}"
AwsError stream_not_found(std::string_view arn);
// "InvalidParameterValueException" (400) "The number of filters ({count}) in FilterCriteria
// exceeds the limit of 5."
AwsError too_many_filters(std::size_t count);
// "InvalidParameterValueException" (400) "The provided destination config … is invalid."
AwsError destination_invalid(std::string_view destination);
// "InvalidParameterValueException" (400) "{kind} destinations are not provided by quoravin; …"
AwsError destination_not_provided(std::string_view kind);
// "ResourceNotFoundException" (404) "The resource you requested does not exist."
AwsError mapping_not_found();
// "InvalidParameterValueException" (400) with the message.
AwsError invalid_parameter(std::string_view message);
// "ValidationException" (400) with the message.
AwsError validation(std::string_view message);

}  // namespace quoravin::services::lambda::mappings::messages
