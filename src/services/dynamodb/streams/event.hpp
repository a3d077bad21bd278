// A stream record as JSON, in the two forms clients see: the Lambda event that event source
// mappings hand to functions, and the record of a GetRecords reply. They differ only in how the
// creation time is written (a whole number of seconds, or seconds as a floating-point number)
// and in the identity's member names. Members in byte order of their names. Stateless; safe
// from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "models/dynamodb/streams.hpp"
#include "services/dynamodb/vocabulary.hpp"

namespace quoravin::services::dynamodb::streams::event {

enum class Form { LambdaEvent, StreamsApi };

nlohmann::json record_json(const StreamRecord& record, Form form);

inline nlohmann::json lambda_event(const StreamRecord& record) {
    return record_json(record, Form::LambdaEvent);
}

}  // namespace quoravin::services::dynamodb::streams::event
