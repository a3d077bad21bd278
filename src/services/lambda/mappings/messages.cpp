/*
 * Builds each refusal as an AwsError value with its code, text and HTTP status; returning or
 * throwing it is left to the caller. Texts about one member and its value run through constraint
 * and validation and end as ValidationException with 400. The rest use invalid_parameter, or build
 * the error directly where the status is 404 or 409. No limit is checked here: the functions word
 * a decision already taken.
 */
#include "services/lambda/mappings/messages.hpp"

#include <string>

#include "models/violations.hpp"

namespace quoravin::services::lambda::mappings::messages {

namespace {

// The violation takes the value before the member, the reverse of the order here. All three
// parameters are string views, so a swapped call would still compile and just produce a wrong
// text.
AwsError constraint(std::string_view member, std::string_view value, std::string_view rule) {
    return validation(
        models::violations::detected({models::violations::violation(value, member, rule)}));
}

}  // namespace

AwsError invalid_parameter(std::string_view message) {
    return AwsError("InvalidParameterValueException", std::string(message), 400);
}

AwsError validation(std::string_view message) {
    return AwsError("ValidationException", std::string(message), 400);
}

AwsError record_age(std::int64_t value) {
    return invalid_parameter(
        "MaximumRecordAgeInSeconds must be -1 or between 60 and 604800, but was " +
        std::to_string(value) + ".");
}

// `allowed` goes between the brackets unchanged, so the caller passes the names already joined and
// without brackets.
AwsError not_in_enum(std::string_view member, std::string_view value, std::string_view allowed) {
    return constraint(member, value,
                      "Member must satisfy enum value set: [" + std::string(allowed) + "]");
}

AwsError not_a_number(std::string_view member, std::string_view value) {
    return constraint(member, value, "Member must be a whole number");
}

// The bound itself is allowed: a value of 11 against a bound of 10 reads "less than or equal to
// 10".
AwsError above(std::string_view member, std::int64_t value, std::int64_t bound) {
    return constraint(member, std::to_string(value),
                      "Member must have value less than or equal to " + std::to_string(bound));
}

AwsError below(std::string_view member, std::int64_t value, std::int64_t bound) {
    return constraint(member, std::to_string(value),
                      "Member must have value greater than or equal to " + std::to_string(bound));
}

AwsError invalid_marker(std::string_view marker) {
    return invalid_parameter("Invalid marker: " + std::string(marker));
}

AwsError mapping_exists(std::string_view arn, std::string_view function, std::string_view uuid) {
    return AwsError("ResourceConflictException",
                    "The event source arn (" + std::string(arn) + ") and function (" +
                        std::string(function) +
                        ") provided mapping already exists. Please update or delete the "
                        "existing mapping with UUID " +
                        std::string(uuid),
                    409);
}

AwsError mapping_in_use(std::string_view state) {
    return AwsError("ResourceInUseException",
                    "Cannot update the event source mapping because it is in use. Its state is " +
                        std::string(state) + ".",
                    409);
}

AwsError stream_not_found(std::string_view arn) {
    return invalid_parameter("Stream not found: " + std::string(arn));
}

// The 5 is fixed in the text, unlike the bounds given to above and below, so a new limit has to be
// written here too.
AwsError too_many_filters(std::size_t count) {
    return invalid_parameter("The number of filters (" + std::to_string(count) +
                             ") in FilterCriteria exceeds the limit of 5.");
}

AwsError destination_invalid(std::string_view destination) {
    return invalid_parameter(
        "The provided destination config DestinationConfig(onSuccess=null, "
        "onFailure=OnFailure(destination=" +
        std::string(destination) + ")) is invalid.");
}

AwsError destination_not_provided(std::string_view kind) {
    return invalid_parameter(std::string(kind) +
                             " destinations are not provided by quoravin; use an Amazon S3 bucket "
                             "ARN for DestinationConfig.OnFailure.");
}

AwsError mapping_not_found() {
    return AwsError("ResourceNotFoundException", "The resource you requested does not exist.",
                    404);
}

}  // namespace quoravin::services::lambda::mappings::messages
