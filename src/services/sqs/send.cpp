// SendMessage: validation, digests, FIFO deduplication and sequence numbers.
#include "models/error.hpp"
#include "services/ids/id_source.hpp"
#include "services/sqs/attributes.hpp"
#include "services/sqs/input.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/messages.hpp"
#include "services/sqs/sqs.hpp"

namespace quoravin::services::sqs {

using nlohmann::json;

// Does the part of a send that needs no queue state: copying the body and attributes, hashing, and
// rendering the texts. A refused member yields an empty result and no error here; send_one reads
// the same members again and raises the refusal in its proper turn.
SendInput SendInput::of(const MessageInput& input) {
    SendInput out;
    if (input.message_body.refusal() || input.message_attributes.refusal() ||
        input.message_system_attributes.refusal()) {
        return out;
    }
    auto& content = out.content;
    content.body = *input.message_body;
    content.body_md5 = md5(content.body);
    const auto& attributes = *input.message_attributes;
    const auto& system = *input.message_system_attributes;
    content.attrs = attributes.document ? *attributes.document : json::object();
    content.system = system.document ? *system.document : json::object();
    if (attributes.check.digest) content.attrs_md5 = *attributes.check.digest;
    try {
        out.texts = render_texts(content);
    } catch (const json::exception&) {
        // Left to the send, which meets the same refusal where it stores the message.
    }
    return out;
}

// Prepares the contents for a single send or for each entry of a batch, in entry order. Any other
// request gives an empty result.
Prepared Prepared::of(const Request& request) {
    Prepared out;
    if (const auto* send = std::get_if<SendMessage>(&request)) {
        out.send.emplace(SendInput::of(send->message));
    } else if (const auto* sends = std::get_if<SendMessageBatch>(&request)) {
        // Only a batch that can run: its own refusal comes first, under the lock.
        if (!sends->entries.refusal()) {
            // The refusal was ruled out just above, so the value is read without the throwing
            // check.
            const auto& entries = sends->entries.unchecked();
            out.entries.reserve(entries.size());
            for (const auto& entry : entries) out.entries.push_back(SendInput::of(entry.message));
        }
    }
    return out;
}

// Validates, deduplicates and stores one message, and returns its reply. All checks come before
// the first change, so a refused or repeated send leaves the queue as it was. `prepared` may be
// null; when it is used, its content is moved out.
json send_one(Change& change, const Identity& identity, const std::string& key,
              const MessageInput& input, std::int64_t now, SendInput* prepared) {
    const auto& queue = *change.state().queue(key);
    const auto& backlog = *change.state().backlog(key);
    const bool fifo = is_fifo(queue.name);
    std::optional<SendInput> own;
    // A second run of the same send (the commit started again) builds its content again.
    if (prepared == nullptr || prepared->spent) prepared = &own.emplace(SendInput::of(input));
    // Raised in the order the checks run.
    const auto& body = *input.message_body;
    // Reading these members raises their refusals, so both lines belong in this place even though
    // the system digest is not needed until the reply.
    const auto& check = input.message_attributes->check;
    const auto& system_check = input.message_system_attributes->check;
    // Attributes count towards the limit together with the body: with a maximum of 1024, a
    // 1000-byte body and 24 bytes of attributes just fit. System attributes are not counted.
    if (body.size() + check.size >
        static_cast<std::uint64_t>(attr_int(queue.attrs, "MaximumMessageSize"))) {
        throw invalid_value("Message exceeds MaximumMessageSize");
    }
    const auto& given_delay = *input.delay_seconds;
    const auto delay = given_delay.value_or(attr_int(queue.attrs, "DelaySeconds"));
    // An explicit delay is refused on a FIFO queue even when it is 0; the queue's own DelaySeconds
    // still applies.
    if (fifo && given_delay) {
        throw invalid_value("Per-message delay is not allowed for FIFO queues");
    }
    auto group = *input.message_group_id;
    if (group) validate_token(*group, "MessageGroupId");
    if (fifo && !group) throw AwsError::missing_parameter("MessageGroupId");
    auto dedup = *input.message_deduplication_id;
    std::string dedup_key;
    if (!fifo) {
        if (dedup) throw invalid_value("MessageDeduplicationId requires a FIFO queue");
    } else {
        if (!dedup) {
            const auto content = queue.attrs.find("ContentBasedDeduplication");
            if (content == queue.attrs.end() || content->second != "true") {
                throw AwsError::missing_parameter("MessageDeduplicationId");
            }
            // Without an id of its own, the message is identified by the hash of its body alone,
            // so two sends that differ only in attributes count as the same.
            dedup = sha256(body);
        }
        validate_token(*dedup, "MessageDeduplicationId");
        const auto scope = queue.attrs.find("DeduplicationScope");
        // With the messageGroup scope the group is part of the key: id "a" in groups "g1" and "g2"
        // gives "g1:a" and "g2:a", two separate messages.
        dedup_key = scope != queue.attrs.end() && scope->second == "messageGroup"
                        ? *group + ":" + *dedup
                        : *dedup;
        // A repeat gets the stored reply of the first send, with the same MessageId and
        // SequenceNumber, and appends nothing.
        if (const auto found = backlog.records().dedup().find(dedup_key);
            found != backlog.records().dedup().end()) {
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
    // The first change to the state. The counter advances for standard queues as well, though only
    // FIFO messages carry the number.
    change.set_sequence(key, backlog.sequence + 1);
    auto content = std::move(prepared->content);
    // Marks the content as moved out, so that a second run of this work builds it again instead of
    // storing an empty message.
    prepared->spent = true;
    content.id = identity.ids->uuid();
    // Taken from `content` now, because it is moved into the sealed message below.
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
    // The delay is in seconds and `available` in milliseconds: a delay of 15 makes the message
    // receivable at now + 15000.
    message->available = now + delay * 1000;
    change.append(key, std::move(message));
    // Stores the finished reply for repeats. It uses dedup_key, which was built earlier, as
    // `dedup` itself has been moved into the content.
    if (fifo) change.set_dedup(key, dedup_key, Backlog::DedupEntry{now, reply});
    return reply;
}

}  // namespace quoravin::services::sqs
