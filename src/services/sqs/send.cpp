// SendMessage: validation, digests, FIFO deduplication and sequence numbers.
#include "models/error.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/attributes.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/messages.hpp"
#include "services/sqs/service.hpp"

namespace quoravin::services::sqs {

namespace {

using nlohmann::json;

const json& member_or_empty(const json& input, std::string_view name) {
    static const json empty = json::object();
    const auto* found = member(input, name);
    return found ? *found : empty;
}

}  // namespace

SendInput SendInput::of(const json& input) {
    SendInput out;
    try {
        out.body = required(input, "MessageBody");
        if (!valid_message_text(out.body)) {
            throw AwsError("InvalidMessageContents",
                           "Message contains invalid characters or is empty", 400);
        }
        out.body_md5 = md5(out.body);
    } catch (...) {
        out.body_error = std::current_exception();
        return out;
    }
    try {
        out.attributes = validate_message_attrs(member_or_empty(input, "MessageAttributes"), false);
    } catch (...) {
        out.attributes_error = std::current_exception();
        return out;
    }
    try {
        out.system = validate_message_attrs(member_or_empty(input, "MessageSystemAttributes"), true);
    } catch (...) {
        out.system_error = std::current_exception();
    }
    return out;
}

json send_one(Change& change, const Identity& identity, const std::string& key, const json& input,
              std::int64_t now, const SendInput* prepared) {
    const auto& queue = *change.state().queue(key);
    const auto& backlog = *change.state().backlog(key);
    const bool fifo = is_fifo(queue.name);
    std::optional<SendInput> own;
    if (prepared == nullptr) prepared = &own.emplace(SendInput::of(input));
    // Raised in the order the checks run.
    for (const auto& error :
         {prepared->body_error, prepared->attributes_error, prepared->system_error}) {
        if (error) std::rethrow_exception(error);
    }
    auto body = prepared->body;
    const auto& attributes = member_or_empty(input, "MessageAttributes");
    const auto& check = prepared->attributes;
    const auto& system = member_or_empty(input, "MessageSystemAttributes");
    const auto& system_check = prepared->system;
    if (body.size() + check.size >
        static_cast<std::uint64_t>(attr_int(queue.attrs, "MaximumMessageSize"))) {
        throw invalid_value("Message exceeds MaximumMessageSize");
    }
    const auto delay = integer(input, "DelaySeconds", attr_int(queue.attrs, "DelaySeconds"), 0, 900);
    if (fifo && member(input, "DelaySeconds")) {
        throw invalid_value("Per-message delay is not allowed for FIFO queues");
    }
    const auto group = optional(input, "MessageGroupId");
    if (group) validate_token(*group, "MessageGroupId");
    if (fifo && !group) throw AwsError::missing_parameter("MessageGroupId");
    auto dedup = optional(input, "MessageDeduplicationId");
    std::string dedup_key;
    if (!fifo) {
        if (dedup) throw invalid_value("MessageDeduplicationId requires a FIFO queue");
    } else {
        if (!dedup) {
            const auto content = queue.attrs.find("ContentBasedDeduplication");
            if (content == queue.attrs.end() || content->second != "true") {
                throw AwsError::missing_parameter("MessageDeduplicationId");
            }
            dedup = sha256(body);
        }
        validate_token(*dedup, "MessageDeduplicationId");
        const auto scope = queue.attrs.find("DeduplicationScope");
        dedup_key = scope != queue.attrs.end() && scope->second == "messageGroup"
                        ? *group + ":" + *dedup
                        : *dedup;
        if (const auto found = backlog.dedup().find(dedup_key); found != backlog.dedup().end()) {
            return found->second.second;
        }
    }
    change.set_sequence(key, backlog.sequence + 1);
    auto message = std::make_shared<Message>();
    message->id = identity.ids->uuid();
    message->body_md5 = prepared->body_md5;
    json reply{{"MessageId", message->id}, {"MD5OfMessageBody", message->body_md5}};
    if (check.digest) {
        reply["MD5OfMessageAttributes"] = *check.digest;
        message->attrs_md5 = *check.digest;
    }
    if (system_check.digest) reply["MD5OfMessageSystemAttributes"] = *system_check.digest;
    if (fifo) {
        message->sequence = std::to_string(backlog.sequence);
        reply["SequenceNumber"] = *message->sequence;
        message->dedup = *dedup;
    }
    message->body = std::move(body);
    message->attrs = attributes;
    message->system = system;
    message->sent = now;
    message->available = now + delay * 1000;
    message->group = group;
    change.append(key, std::move(message));
    if (fifo) change.set_dedup(key, dedup_key, Backlog::DedupEntry{now, reply});
    return reply;
}

}  // namespace quoravin::services::sqs
