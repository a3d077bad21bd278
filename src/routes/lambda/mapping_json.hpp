// The JSON of the event source mapping API: request bodies and the list query read into the
// mapping service's records, member by member in a fixed order (the first wrong member is the
// answer), and mappings and pages written as the API shows them. Pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include "models/lambda_mapping.hpp"
#include "models/request.hpp"
#include "routes/lambda/decode.hpp"

namespace quoravin::routes::lambda::mapping_json {

using models::lambda_mapping::EventSourceMapping;
using models::lambda_mapping::MappingChange;
using models::lambda_mapping::MappingFields;
using models::lambda_mapping::MappingPage;
using models::lambda_mapping::MappingQuery;
using models::lambda_mapping::NewMapping;
using models::lambda_mapping::OnFailure;

// The CreateEventSourceMapping body; FunctionName is required.
NewMapping new_mapping(const decode::JsonBody& body);
// The UpdateEventSourceMapping body.
MappingChange change(const decode::JsonBody& body);
// The settings members of either body.
MappingFields fields(const decode::JsonBody& body);
// "FilterCriteria"."Filters"[]."Pattern"; none without a FilterCriteria object.
std::optional<std::vector<std::string>> filters(const decode::JsonBody& body);
// "DestinationConfig"."OnFailure"."Destination"; none without a DestinationConfig object.
std::optional<OnFailure> destination(const decode::JsonBody& body);
// MaxItems, EventSourceArn, FunctionName and Marker of the query (first occurrence each).
MappingQuery query(const AwsRequest& request);

// One mapping as the API shows it (SQS mappings without the stream-only members).
nlohmann::json mapping(const EventSourceMapping& mapping);
nlohmann::json page(const MappingPage& page);

}  // namespace quoravin::routes::lambda::mapping_json
