// SendMessage: validation, digests, FIFO deduplication and sequence numbers.
#include "models/error.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/attributes.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/messages.hpp"
#include "services/sqs/sqs.hpp"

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
    auto& content = out.content;
    try {
        content.body = required(input, "MessageBody");
        if (!valid_message_text(content.body)) {
            throw AwsError("InvalidMessageContents",
                           "Message contains invalid characters or is empty", 400);
        }
        content.body_md5 = md5(content.body);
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
        return out;
    }
    content.attrs = member_or_empty(input, "MessageAttributes");
    content.system = member_or_empty(input, "MessageSystemAttributes");
    if (out.attributes.digest) content.attrs_md5 = *out.attributes.digest;
    try {
        out.texts = render_texts(content);
    } catch (const json::exception&) {
        // Left to the send, which meets the same refusal where it stores the message.
    }
    return out;
}

Prepared Prepared::of(std::string_view operation, const json& input) {
    Prepared out;
    if (operation == "SendMessage") {
        out.send.emplace(SendInput::of(input));
    } else if (operation == "SendMessageBatch") {
        // Only a batch that can run: its own checks come first, under the lock.
        const auto* entries = member(input, "Entries");
        if (entries != nullptr && entries->is_array() && entries->size() <= 10) {
            out.entries.reserve(entries->size());
            for (const auto& entry : *entries) out.entries.push_back(SendInput::of(entry));
        }
    }
    return out;
}

json send_one(Change& change, const Identity& identity, const std::string& key, const json& input,
              std::int64_t now, SendInput* prepared) {
    const auto& queue = *change.state().queue(key);
    const auto& backlog = *change.state().backlog(key);
    const bool fifo = is_fifo(queue.name);
    std::optional<SendInput> own;
    // A second run of the same send (the commit started again) builds its content again.
    if (prepared == nullptr || prepared->spent) prepared = &own.emplace(SendInput::of(input));
    // Raised in the order the checks run.
    for (const auto& error :
         {prepared->body_error, prepared->attributes_error, prepared->system_error}) {
        if (error) std::rethrow_exception(error);
    }
    const auto& body = prepared->content.body;
    const auto& check = prepared->attributes;
    const auto& system_check = prepared->system;
    if (body.size() + check.size >
        static_cast<std::uint64_t>(attr_int(queue.attrs, "MaximumMessageSize"))) {
        throw invalid_value("Message exceeds MaximumMessageSize");
    }
    const auto delay = integer(input, "DelaySeconds", attr_int(queue.attrs, "DelaySeconds"), 0, 900);
    if (fifo && member(input, "DelaySeconds")) {
        throw invalid_value("Per-message delay is not allowed for FIFO queues");
    }
    auto group = optional(input, "MessageGroupId");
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
    // A repeated FIFO send is answered above, full queue or not.
    if (backlog.bytes() + body.size() + check.size > max_queue_bytes) {
        throw AwsError("OverLimit",
                       "The queue's messages would exceed its storage limit (" +
                           std::to_string(max_queue_bytes) + " bytes)",
                       403);
    }
    change.set_sequence(key, backlog.sequence + 1);
    auto content = std::move(prepared->content);
    prepared->spent = true;
    content.id = identity.ids->uuid();
    json reply{{"MessageId", content.id}, {"MD5OfMessageBody", content.body_md5}};
    if (check.digest) reply["MD5OfMessageAttributes"] = *check.digest;
    if (system_check.digest) reply["MD5OfMessageSystemAttributes"] = *system_check.digest;
    if (fifo) {
        content.sequence = std::to_string(backlog.sequence);
        reply["SequenceNumber"] = *content.sequence;
        content.dedup = std::move(dedup);
    }
    content.sent = now;
    content.group = std::move(group);
    auto message = std::make_shared<Message>();
    message->content = seal(std::move(content), prepared->texts ? &*prepared->texts : nullptr);
    message->available = now + delay * 1000;
    change.append(key, std::move(message));
    if (fifo) change.set_dedup(key, dedup_key, Backlog::DedupEntry{now, reply});
    return reply;
}

}  // namespace quoravin::services::sqs
