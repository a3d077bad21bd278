/*
 * Turns SQS messages into what a function and its filters see, and turns the function's answer
 * back into the set of messages that failed. Everything here works on plain JSON whose members may
 * be absent or of the wrong type, so reads go through one lookup that yields null instead of
 * throwing. For a FIFO queue the result of failures is meant to be passed on to hold_groups, which
 * widens it in place and needs the same batch in received order.
 */
#include "services/lambda/mappings/queues.hpp"

#include "models/json/reader.hpp"
#include "services/lambda/mappings/messages.hpp"
#include "services/lambda/mappings/validation.hpp"

namespace quoravin::services::lambda::mappings::queues {

namespace {

using nlohmann::json;

// Returns a reference either into the object or to one shared null, so lookups can be chained
// without checks, as hold_groups does for Attributes and then MessageGroupId. The object must
// outlive the reference.
const json& member_or_null(const json& object, const char* name) {
    static const json null;
    if (!object.is_object()) return null;
    const auto found = object.find(name);
    return found == object.end() ? null : *found;
}

// A missing or non-string id becomes "". Such a message still puts "" into the full set in
// failures, which is why an empty identifier is refused there separately.
std::string message_id(const json& message) {
    const auto& id = member_or_null(message, "MessageId");
    return id.is_string() ? id.get<std::string>() : std::string();
}

json message_attributes(const json& message) {
    json out = json::object();
    const auto& attributes = member_or_null(message, "MessageAttributes");
    if (!attributes.is_object()) return out;
    for (const auto& [name, value] : attributes.items()) {
        // Both list members are written as empty arrays whatever the message holds; dataType is
        // null when the attribute has none.
        json attribute{{"binaryListValues", json::array()},
                       {"dataType", member_or_null(value, "DataType")},
                       {"stringListValues", json::array()}};
        for (const auto& [from, to] : {std::pair{"BinaryValue", "binaryValue"},
                                       std::pair{"StringValue", "stringValue"}}) {
            // Copied only when present, so a Number attribute has no binaryValue key at all rather
            // than a null one.
            if (value.is_object() && value.contains(from)) attribute[to] = value[from];
        }
        out[name] = std::move(attribute);
    }
    return out;
}

}  // namespace

MappingSettings settings(const MappingSettings& current, const MappingFields& fields, bool fifo) {
    // An on_failure that names no destination is not refused.
    const bool destination = fields.on_failure && fields.on_failure->destination;
    if (fields.parallelization_factor || fields.maximum_retry_attempts ||
        fields.maximum_record_age || fields.bisect_batch_on_function_error ||
        fields.tumbling_window || destination) {
        throw messages::invalid_parameter(
            "Stream retry, parallelization, tumbling windows and destinations do not apply to "
            "SQS mappings");
    }
    // The batch rule below judges the merged settings, not the request alone: with a current batch
    // of 100 and window of 5, an update that sets just the window to 0 is refused.
    auto merged = validation::settings(current, fields);
    // A batch of 11 with window 0 is refused for both kinds; 11 with window 1, or 10 with window
    // 1, is refused for FIFO alone.
    const bool refused = fifo ? merged.batch_size > 10 || merged.maximum_batching_window != 0
                              : merged.batch_size > 10 && merged.maximum_batching_window == 0;
    if (refused) {
        throw messages::invalid_parameter(
            "FIFO permits batches up to 10 without a window; standard batches over 10 require a "
            "batching window");
    }
    return merged;
}

std::uint32_t visibility_timeout(std::uint32_t function_timeout, std::uint32_t window) {
    // Computed in 64 bits: a 32-bit product would wrap from a timeout of 715,827,883 on and slip
    // under the upper bound.
    const std::uint64_t wanted = 6ull * function_timeout + window;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(wanted, 30),
                                                              43200));
}

json event_record(const json& message, const EventSourceMapping& mapping) {
    return json{{"attributes", member_or_null(message, "Attributes")},
                {"awsRegion", mapping.region},
                {"body", member_or_null(message, "Body")},
                {"eventSource", "aws:sqs"},
                {"eventSourceARN", mapping.event_source_arn},
                {"md5OfBody", member_or_null(message, "MD5OfBody")},
                {"messageAttributes", message_attributes(message)},
                {"messageId", member_or_null(message, "MessageId")},
                {"receiptHandle", member_or_null(message, "ReceiptHandle")}};
}

json filter_view(json record) {
    // Indexing adds a null body when the record has none, which the next check then turns into "".
    // The record was taken by value, so the caller's copy keeps its text.
    auto& body = record["body"];
    if (!body.is_string()) {
        body = "";
        return record;
    }
    try {
        // The assignment happens after the parse has succeeded, so a throw leaves the original
        // text in place.
        body = models::json::parse(body.get_ref<const std::string&>());
    } catch (const std::exception&) {
        // Not JSON: matched as the text.
    }
    return record;
}

json payload(const std::vector<json>& records) {
    json out = json::array();
    for (const auto& record : records) out.push_back(record);
    return json{{"Records", std::move(out)}};
}

std::set<std::string> failures(const Invoked& invoked, bool report_item_failures,
                               const std::vector<json>& batch) {
    std::set<std::string> all;
    for (const auto& message : batch) all.insert(message_id(message));
    const auto* outcome = std::get_if<invocation::FunctionOutcome>(&invoked);
    if (!outcome) return all;
    const auto* returned = std::get_if<invocation::Returned>(outcome);
    if (!returned) return all;
    // Comes after the error checks, so a function error fails the whole batch even when item
    // reporting is off.
    if (!report_item_failures) return {};
    const auto& result = returned->payload;
    if (result.is_null()) return {};
    if (!result.is_object()) return all;
    const auto found = result.find("batchItemFailures");
    // An absent or null list means success, while a list of the wrong type makes the answer
    // unreadable and fails everything.
    if (found == result.end() || found->is_null()) return {};
    if (!found->is_array()) return all;
    std::set<std::string> failed;
    for (const auto& item : *found) {
        const auto& identifier = member_or_null(item, "itemIdentifier");
        if (!identifier.is_string()) return all;
        const auto& text = identifier.get_ref<const std::string&>();
        // One unknown identifier discards those already collected: for a batch of a, b, c the
        // answer a, z fails all three.
        if (text.empty() || !all.contains(text)) return all;
        failed.insert(text);
    }
    return failed;
}

// One pass is enough because a failure affects just the messages behind it. Messages without a
// group share the name "" and so are held as one group.
void hold_groups(const std::vector<json>& batch, std::set<std::string>& failed) {
    std::set<std::string> held;
    for (const auto& message : batch) {
        const auto& group = member_or_null(member_or_null(message, "Attributes"), "MessageGroupId");
        const auto name = group.is_string() ? group.get<std::string>() : std::string();
        const auto id = message_id(message);
        if (failed.contains(id)) {
            held.insert(name);
        } else if (held.contains(name)) {
            failed.insert(id);
        }
    }
}

}  // namespace quoravin::services::lambda::mappings::queues
