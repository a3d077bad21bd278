/*
 * Merges a request's fields into a copy of the mapping's settings and returns the copy once every
 * rule has held; a refusal leaves by exception and the half-filled copy is dropped. Numbers go
 * through one range check that also assigns them, while lists, filters and the failure destination
 * have checks of their own. An absent field keeps its current value, so absent and empty are
 * different requests. The starting position is judged separately and touches no settings.
 */
#include "services/lambda/mappings/validation.hpp"

#include <algorithm>

#include "models/aws/arn.hpp"
#include "services/lambda/mappings/filter.hpp"
#include "services/lambda/mappings/messages.hpp"

namespace quoravin::services::lambda::mappings::validation {

namespace {

constexpr std::string_view report_failures = "ReportBatchItemFailures";

// The value when it is within [low, high]; else the refusal naming the bound it passed.
std::int64_t within(std::string_view member, std::int64_t value, std::int64_t low,
                    std::int64_t high) {
    if (value < low) throw messages::below(member, value, low);
    if (value > high) throw messages::above(member, value, high);
    return value;
}

// Leaves the field alone when nothing was given. The cast comes after the range check, so a batch
// size of -5 is refused before it could wrap around in an unsigned field.
template <class Field>
void bounded(const std::optional<std::int64_t>& given, std::string_view member, std::int64_t low,
             std::int64_t high, Field& field) {
    if (given) field = static_cast<Field>(within(member, *given, low, high));
}

void check_destination(const std::string& destination) {
    // A bucket ARN carries neither region nor account, and its resource must be the bare bucket
    // name: with a slash it would point inside the bucket.
    if (const auto arn = models::aws::Arn::parse(destination);
        arn && arn->service == "s3" && arn->region.empty() && arn->account.empty() &&
        !arn->resource.empty() && arn->resource.find('/') == std::string_view::npos) {
        return;
    }
    const auto service = models::aws::arn_field(destination, models::aws::ArnField::service);
    if (!service) throw messages::destination_invalid(destination);
    // Only text that really starts as an ARN earns the answer naming its service; everything else
    // gets the general refusal.
    const bool arn = destination.starts_with("arn:");
    if (arn && *service == "sqs") throw messages::destination_not_provided("Amazon SQS");
    if (arn && *service == "sns") throw messages::destination_not_provided("Amazon SNS");
    throw messages::destination_invalid(destination);
}

}  // namespace

MappingSettings settings(const MappingSettings& current, const MappingFields& fields) {
    MappingSettings out = current;
    bounded(fields.maximum_record_age, "maximumRecordAgeInSeconds", -1, 604800,
            out.maximum_record_age);
    // Closes the gap the range leaves open: 0 to 59 lie within -1..604800 but are refused here.
    // The merged value is read, so a stored age is judged again even when the request names none.
    if (out.maximum_record_age != -1 && out.maximum_record_age < 60) {
        throw messages::record_age(out.maximum_record_age);
    }
    bounded(fields.batch_size, "batchSize", 1, 10000, out.batch_size);
    bounded(fields.maximum_batching_window, "maximumBatchingWindowInSeconds", 0, 300,
            out.maximum_batching_window);
    bounded(fields.parallelization_factor, "parallelizationFactor", 1, 10,
            out.parallelization_factor);
    bounded(fields.maximum_retry_attempts, "maximumRetryAttempts", -1, 10000,
            out.maximum_retry_attempts);
    bounded(fields.tumbling_window, "tumblingWindowInSeconds", 0, 900, out.tumbling_window);
    if (const auto& types = fields.function_response_types) {
        const auto odd = std::find_if(types->begin(), types->end(),
                                      [](const auto& type) { return type != report_failures; });
        if (odd != types->end()) {
            throw messages::not_in_enum("functionResponseTypes", *odd, report_failures);
        }
        // An empty list switches the reporting off; any entry that got this far is the accepted
        // name.
        out.report_batch_item_failures = !types->empty();
    }
    if (const auto& patterns = fields.filter_patterns) {
        if (patterns->size() > 5) throw messages::too_many_filters(patterns->size());
        // Called only for its refusal of a malformed pattern; the texts themselves are stored. The
        // count comes first, so six broken patterns are answered with the limit.
        filter::RecordFilter::parse(*patterns);
        out.filter_patterns = *patterns;
    }
    if (const auto& on_failure = fields.on_failure) {
        if (on_failure->destination) check_destination(*on_failure->destination);
        // Given without a destination inside, on_failure removes the stored one.
        out.destination = on_failure->destination;
    }
    if (fields.bisect_batch_on_function_error) {
        out.bisect_batch_on_function_error = *fields.bisect_batch_on_function_error;
    }
    return out;
}

StartingPosition starting_position(const std::optional<std::string>& position,
                                   bool timestamp_given) {
    if (!position) {
        throw messages::invalid_parameter(
            "StartingPosition is required for Kinesis, DynamoDB Streams, MSK and Self Managed "
            "Kafka event sources.");
    }
    if (*position == "LATEST" || *position == "TRIM_HORIZON") {
        if (timestamp_given) {
            throw messages::invalid_parameter(
                "StartingPositionTimestamp can only be set with StartingPosition AT_TIMESTAMP.");
        }
        return *position == "LATEST" ? StartingPosition::Latest : StartingPosition::TrimHorizon;
    }
    // Refused with or without a timestamp, and ahead of the enumeration's refusal, because the
    // name itself is a known one.
    if (*position == "AT_TIMESTAMP") {
        throw messages::invalid_parameter(
            "Unsupported starting position for DynamoDB Streams: AT_TIMESTAMP");
    }
    throw messages::not_in_enum("startingPosition", *position,
                                "TRIM_HORIZON, LATEST, AT_TIMESTAMP");
}

}  // namespace quoravin::services::lambda::mappings::validation
