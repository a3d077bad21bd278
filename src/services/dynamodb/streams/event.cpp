/*
 * Turns a stream record into a JSON object in a single pass, where the requested form changes two
 * spots: the number type of the creation time and the spelling of the identity members.
 */
#include "services/dynamodb/streams/event.hpp"

#include <chrono>

namespace quoravin::services::dynamodb::streams::event {

using nlohmann::json;
namespace records = models::dynamodb::streams;

json record_json(const StreamRecord& record, Form form) {
    // Floor drops the fraction towards the past, so 1772352930.250 becomes 1772352930 in both
    // forms.
    const auto seconds =
        std::chrono::floor<std::chrono::seconds>(record.created).time_since_epoch().count();
    json change = json::object();
    if (form == Form::LambdaEvent) {
        change["ApproximateCreationDateTime"] = seconds;
    } else {
        change["ApproximateCreationDateTime"] = static_cast<double>(seconds);
    }
    change["Keys"] = models::dynamodb::value::to_json(record.key_attributes());
    // An image the record does not carry leaves its member out altogether; no null is written in
    // its place.
    if (record.new_image)
        change["NewImage"] = models::dynamodb::value::to_json(record.new_image->item);
    if (record.old_image)
        change["OldImage"] = models::dynamodb::value::to_json(record.old_image->item);
    change["SequenceNumber"] = records::sequence_text(record.sequence_number);
    change["SizeBytes"] = record.size_bytes;
    change["StreamViewType"] = records::name(record.view_type);

    json out = {
        {"awsRegion", record.region.name()}, {"dynamodb", std::move(change)},
        {"eventID", record.event_id_text()}, {"eventName", records::name(record.event_name)},
        {"eventSource", "aws:dynamodb"},     {"eventVersion", "1.1"}};
    // Records without a user identity get no such member, so readers must test for it before
    // reading it.
    if (const auto identity = record.user_identity()) {
        out["userIdentity"] =
            form == Form::LambdaEvent
                ? json{{"principalId", identity->principal_id}, {"type", identity->type}}
                : json{{"PrincipalId", identity->principal_id}, {"Type", identity->type}};
    }
    return out;
}

}  // namespace quoravin::services::dynamodb::streams::event
