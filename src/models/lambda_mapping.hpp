// The records of Lambda's event source mappings: the stored mapping with its settings, the
// requests the mapping API decodes (`NewMapping`, `MappingChange`, `MappingQuery`) and the page
// it answers. Plain values that copy deeply; safe to share between threads once built.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::models::lambda_mapping {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// In value order; Enabled and Disabled are the resting states.
enum class MappingState { Creating, Enabling, Enabled, Disabling, Disabled, Updating, Deleting };
// "Creating", "Enabling" …, as State shows them.
std::string_view to_string(MappingState state);

enum class StartingPosition { TrimHorizon, Latest, AtTimestamp };
// "TRIM_HORIZON", "LATEST", "AT_TIMESTAMP".
std::string_view to_string(StartingPosition position);

// The accepted settings of one mapping.
struct MappingSettings {
    // FilterCriteria pattern texts exactly as received.
    std::vector<std::string> filter_patterns;
    // DestinationConfig.OnFailure.Destination (an S3 bucket ARN).
    std::optional<std::string> destination;
    std::int64_t maximum_retry_attempts = -1;  // -1 or 0..10000
    std::int64_t maximum_record_age = -1;      // seconds; -1 or 60..604800
    std::uint32_t batch_size = 10;
    std::uint32_t maximum_batching_window = 0;  // seconds
    std::uint32_t parallelization_factor = 1;
    std::uint32_t tumbling_window = 0;  // seconds
    bool bisect_batch_on_function_error = false;
    bool report_batch_item_failures = false;

    bool operator==(const MappingSettings&) const = default;
};

// The defaults of a new mapping, by kind of event source.
MappingSettings stream_defaults();
MappingSettings queue_defaults();

// DestinationConfig of a request: present without a destination removes the mapping's.
struct OnFailure {
    std::optional<std::string> destination;
    bool operator==(const OnFailure&) const = default;
};

// The settings a request names; an absent field keeps the mapping's value.
struct MappingFields {
    std::optional<std::int64_t> batch_size;
    std::optional<std::int64_t> maximum_batching_window;
    std::optional<std::int64_t> parallelization_factor;
    std::optional<std::int64_t> maximum_retry_attempts;
    std::optional<std::int64_t> maximum_record_age;
    std::optional<bool> bisect_batch_on_function_error;
    std::optional<std::vector<std::string>> function_response_types;
    std::optional<std::int64_t> tumbling_window;
    // Present and empty removes every filter.
    std::optional<std::vector<std::string>> filter_patterns;
    std::optional<OnFailure> on_failure;

    bool operator==(const MappingFields&) const = default;
};

struct EventSourceMapping {
    std::string uuid;
    // models::lambda::event_source_mapping_arn of its region, account and uuid.
    std::string event_source_mapping_arn;
    // Only requests of this region see the mapping.
    std::string region;
    // The DynamoDB stream or SQS queue, as the request gave it.
    std::string event_source_arn;
    // Ends in ":{qualifier}" when the request's function name carried one.
    std::string function_arn;
    std::string function_version;
    // SQS mappings hold TRIM_HORIZON, which is never shown.
    StartingPosition starting_position = StartingPosition::TrimHorizon;
    MappingSettings settings;
    bool enabled = true;
    MappingState state = MappingState::Creating;
    std::string state_transition_reason = "User action";
    std::string last_processing_result = "No records processed";
    Instant last_modified{};

    bool operator==(const EventSourceMapping&) const = default;
};

// Whether the source is an SQS queue: the third ":"-separated field of its ARN is "sqs".
bool is_queue(std::string_view event_source_arn);
// Whether a queue ARN names a FIFO queue: it ends in ".fifo".
bool is_fifo(std::string_view queue_arn);

// The decoded CreateEventSourceMapping request.
struct NewMapping {
    std::optional<std::string> event_source_arn;
    std::string function_name;
    std::optional<bool> enabled;
    std::optional<std::string> starting_position;
    // Only whether StartingPositionTimestamp was given matters.
    bool starting_position_timestamp = false;
    MappingFields fields;
};

// The decoded UpdateEventSourceMapping request.
struct MappingChange {
    MappingFields fields;
    std::optional<std::string> function_name;
    std::optional<bool> enabled;
};

// The decoded ListEventSourceMappings query.
struct MappingQuery {
    std::optional<std::int64_t> max_items;
    std::optional<std::string> event_source_arn;
    std::optional<std::string> function_name;
    std::optional<std::string> marker;
};

struct MappingPage {
    std::vector<EventSourceMapping> mappings;
    // The UUID of the first mapping of the next page.
    std::optional<std::string> next_marker;
};

}  // namespace quoravin::models::lambda_mapping
