/*
 * Gives the mapping enums their API spellings, supplies the default settings for each kind of
 * source, and tells queues and FIFO queues apart by the text of their ARN alone.
 */
#include "models/lambda_mapping.hpp"

#include "models/aws/arn.hpp"

namespace quoravin::models::lambda_mapping {

std::string_view to_string(MappingState state) {
    switch (state) {
        case MappingState::Creating: return "Creating";
        case MappingState::Enabling: return "Enabling";
        case MappingState::Enabled: return "Enabled";
        case MappingState::Disabling: return "Disabling";
        case MappingState::Disabled: return "Disabled";
        case MappingState::Updating: return "Updating";
        case MappingState::Deleting: return "Deleting";
    }
    // Reached only by a value outside the enumerators; without a default label the compiler can
    // warn when a new state lacks its case.
    return "Creating";
}

std::string_view to_string(StartingPosition position) {
    switch (position) {
        case StartingPosition::TrimHorizon: return "TRIM_HORIZON";
        case StartingPosition::Latest: return "LATEST";
        case StartingPosition::AtTimestamp: return "AT_TIMESTAMP";
    }
    return "TRIM_HORIZON";
}

MappingSettings stream_defaults() {
    MappingSettings settings;
    // Only the batch size departs from the member initializers, 100 in place of 10.
    settings.batch_size = 100;
    return settings;
}

MappingSettings queue_defaults() { return MappingSettings{}; }

bool is_queue(std::string_view event_source_arn) {
    return aws::arn_field(event_source_arn, aws::ArnField::service) == "sqs";
}

// The suffix is all that is tested, so the caller must already know that the ARN names a queue.
bool is_fifo(std::string_view queue_arn) { return queue_arn.ends_with(".fifo"); }

}  // namespace quoravin::models::lambda_mapping
