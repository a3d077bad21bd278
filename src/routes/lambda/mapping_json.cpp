#include "routes/lambda/mapping_json.hpp"

#include "routes/protocol/reply.hpp"
#include "services/lambda/mappings/messages.hpp"

namespace quoravin::routes::lambda::mapping_json {

namespace messages = services::lambda::mappings::messages;
using nlohmann::json;
using protocol::reply::epoch_seconds;

namespace {

std::optional<bool> boolean(const decode::JsonBody& body, std::string_view name) {
    const auto* value = body.find(name);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw decode::type_error(name, "a boolean");
    return value->get<bool>();
}

}  // namespace

NewMapping new_mapping(const decode::JsonBody& body) {
    NewMapping out;
    out.event_source_arn = body.text("EventSourceArn");
    out.function_name = body.required("FunctionName");
    out.enabled = boolean(body, "Enabled");
    out.starting_position = body.text("StartingPosition");
    out.starting_position_timestamp = body.floating("StartingPositionTimestamp").has_value();
    out.fields = fields(body);
    return out;
}

MappingChange change(const decode::JsonBody& body) {
    MappingChange out;
    out.function_name = body.text("FunctionName");
    out.enabled = boolean(body, "Enabled");
    out.fields = fields(body);
    return out;
}

MappingFields fields(const decode::JsonBody& body) {
    MappingFields out;
    out.batch_size = body.integer("BatchSize");
    out.maximum_batching_window = body.integer("MaximumBatchingWindowInSeconds");
    out.parallelization_factor = body.integer("ParallelizationFactor");
    out.maximum_retry_attempts = body.integer("MaximumRetryAttempts");
    out.maximum_record_age = body.integer("MaximumRecordAgeInSeconds");
    out.bisect_batch_on_function_error = boolean(body, "BisectBatchOnFunctionError");
    out.function_response_types = body.texts("FunctionResponseTypes");
    out.tumbling_window = body.integer("TumblingWindowInSeconds");
    out.filter_patterns = filters(body);
    out.on_failure = destination(body);
    return out;
}

std::optional<std::vector<std::string>> filters(const decode::JsonBody& body) {
    const auto criteria = body.nested("FilterCriteria");
    if (!criteria) return std::nullopt;
    std::vector<std::string> patterns;
    for (const auto& element : criteria->objects("Filters").value_or(std::vector<decode::JsonBody>{})) {
        if (auto pattern = element.text("Pattern")) patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

std::optional<OnFailure> destination(const decode::JsonBody& body) {
    const auto config = body.nested("DestinationConfig");
    if (!config) return std::nullopt;
    const auto on_failure = config->nested("OnFailure");
    if (!on_failure) return OnFailure{};
    return OnFailure{on_failure->text("Destination")};
}

MappingQuery query(const AwsRequest& request) {
    MappingQuery out;
    if (auto items = request.query_value("MaxItems")) {
        out.max_items = decode::whole(*items);
        if (!out.max_items) throw messages::not_a_number("maxItems", *items);
    }
    out.event_source_arn = request.query_value("EventSourceArn");
    out.function_name = request.query_value("FunctionName");
    out.marker = request.query_value("Marker");
    return out;
}

json mapping(const EventSourceMapping& mapping) {
    const auto& settings = mapping.settings;
    json out{
        {"BatchSize", settings.batch_size},
        {"EventSourceArn", mapping.event_source_arn},
        {"EventSourceMappingArn", mapping.event_source_mapping_arn},
        {"FunctionArn", mapping.function_arn},
        {"FunctionResponseTypes",
         settings.report_batch_item_failures ? json::array({"ReportBatchItemFailures"})
                                             : json::array()},
        {"LastModified", epoch_seconds(mapping.last_modified)},
        {"LastProcessingResult", mapping.last_processing_result},
        {"MaximumBatchingWindowInSeconds", settings.maximum_batching_window},
        {"State", models::lambda_mapping::to_string(mapping.state)},
        {"StateTransitionReason", mapping.state_transition_reason},
        {"UUID", mapping.uuid},
    };
    if (!settings.filter_patterns.empty()) {
        json patterns = json::array();
        for (const auto& pattern : settings.filter_patterns) {
            patterns.push_back(json{{"Pattern", pattern}});
        }
        out["FilterCriteria"] = json{{"Filters", std::move(patterns)}};
    }
    if (models::lambda_mapping::is_queue(mapping.event_source_arn)) return out;
    out["BisectBatchOnFunctionError"] = settings.bisect_batch_on_function_error;
    out["DestinationConfig"] =
        json{{"OnFailure", settings.destination ? json{{"Destination", *settings.destination}}
                                                : json::object()}};
    out["MaximumRecordAgeInSeconds"] = settings.maximum_record_age;
    out["MaximumRetryAttempts"] = settings.maximum_retry_attempts;
    out["ParallelizationFactor"] = settings.parallelization_factor;
    out["StartingPosition"] = models::lambda_mapping::to_string(mapping.starting_position);
    out["TumblingWindowInSeconds"] = settings.tumbling_window;
    return out;
}

json page(const MappingPage& page) {
    json mappings = json::array();
    for (const auto& each : page.mappings) mappings.push_back(mapping(each));
    json out{{"EventSourceMappings", std::move(mappings)}};
    if (page.next_marker) out["NextMarker"] = *page.next_marker;
    return out;
}

}  // namespace quoravin::routes::lambda::mapping_json
