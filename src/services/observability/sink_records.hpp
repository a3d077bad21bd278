// What a journal record becomes at each of the two standard sinks: a CloudWatch Logs event (log
// group, stream and message in a region) and an EventBridge event (its envelope, region and the
// request context it is published in). The sink adapters hand these to their services. Pure
// functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/observability/request_context.hpp"
#include "services/observability/journal/record.hpp"
#include "services/observability/journal/stored.hpp"

namespace quoravin::services::observability {

struct LogsEntry {
    std::string region;
    std::string group;
    std::string stream;
    std::string event_id;  // the record id, so that a second delivery is stored once
    std::string message;
};

// Audit records go to "/oak-lane/audit/<account>", other kinds to "/oak-lane/events/<account>"
// in a stream named after their source and day; guest records name their own group and stream.
// Throws InternalFailure (500): "Missing event region", "Guest group missing", "Guest stream
// missing".
LogsEntry logs_entry(const journal::Record& record, std::string_view account);
// The same from the record as the journal keeps it: the payload's text becomes the message as
// it is, its region, source and time read from its top-level members; only a guest record (or
// a text that does not read as an object) is parsed whole. Also throws the journal's AwsError
// when the payload cannot be read.
LogsEntry logs_entry(const journal::StoredRecord& record, std::string_view account);

struct BusEvent {
    std::string region;
    nlohmann::json event;
    models::observability::RequestContext context;
};

// A resource record is already an event; an audit record is wrapped as "AWS API Call via
// CloudTrail". The context carries the record's request id and lineage, so that EventBridge can
// refuse automation loops.
BusEvent bus_event(const journal::Record& record);

}  // namespace quoravin::services::observability
