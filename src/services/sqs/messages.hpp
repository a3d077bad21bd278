// The message operations of the dispatcher: SendMessage, ReceiveMessage (with FIFO group order,
// receive-attempt retries and dead-letter redrive), ChangeMessageVisibility, DeleteMessage and
// the batch frame of the three batch operations. Each works on the live state through the
// commit's Change, under the SQS state lock; a failure leaves what it wrote to be taken back.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/sqs/change.hpp"
#include "services/sqs/message_attributes.hpp"
#include "services/sqs/requests.hpp"

namespace quoravin::services::sqs {

struct Identity;

// What one queue may hold, whatever room the account's catalog has left, so that a full queue
// refuses only sends to itself ("OverLimit", 403): the messages in flight at once (received and
// neither deleted nor visible again), past which a receive is refused, and the bytes its
// messages take in the document, past which a send is.
inline constexpr std::uint64_t max_in_flight = 120'000;
inline constexpr std::uint64_t max_in_flight_fifo = 20'000;
inline constexpr std::size_t max_queue_bytes = std::size_t{64} << 20;
// The room under the catalog's size that a change adding to it must leave, for those that only
// shrink or keep what it holds (a receive's new receipt handles, a deletion's tombstone).
inline constexpr std::size_t kept_free_bytes = std::size_t{32} << 20;

// What SendMessage makes of its input before it looks at the queue: the message's content as
// far as the input tells (body, digests, attribute documents), with the stored form of its body
// and attributes; nothing when a member of the message is refused, which the send raises in its
// turn. Built off the state lock; a send takes the content once (`spent`), a second run of the
// same send builds it again.
struct SendInput {
    static SendInput of(const MessageInput& input);

    MessageContent content;
    std::optional<ContentTexts> texts;
    bool spent = false;
};

// SendMessage on the queue `key`: the reply object. `prepared`, when given, is
// `SendInput::of(input)`.
nlohmann::json send_one(Change& change, const Identity& identity, const std::string& key,
                        const MessageInput& input, std::int64_t now, SendInput* prepared = nullptr);

// The messages a ReceiveMessage took, as it left them, with the attribute names its reply
// shows: the reply is encoded from them, after the state lock when the caller likes.
struct Received {
    std::vector<MessagePtr> messages;
    std::vector<std::string> attributes;
    std::vector<std::string> system;
    // A retried receive attempt lists its messages even when there are none.
    bool retried = false;
    nlohmann::json reply() const;
};

// What an operation learns from its input before the state lock, and (ReceiveMessage) what its
// reply is built from after it.
struct Prepared {
    static Prepared of(const Request& request);

    std::optional<SendInput> send;   // SendMessage
    std::vector<SendInput> entries;  // SendMessageBatch: one per entry, or none
    // ReceiveMessage: what it took, set by the dispatcher in place of the reply.
    std::optional<Received> received;
};

// ReceiveMessage on the queue `key`; redrive may move messages into another queue. The second
// form leaves the reply to `Received::reply`.
nlohmann::json receive(Change& change, const Identity& identity, const std::string& key,
                       const ReceiveMessage& input, std::int64_t now);
Received receive_messages(Change& change, const Identity& identity, const std::string& key,
                          const ReceiveMessage& input, std::int64_t now);

// ChangeMessageVisibility of `handle` to `timeout`, and each entry of its batch.
nlohmann::json visibility_one(Change& change, const std::string& key, const std::string& handle,
                              const Integer& timeout, std::int64_t now);

// DeleteMessage of `handle`, and each entry of its batch.
nlohmann::json delete_one(Change& change, const std::string& key, const std::string& handle);

// SendMessageBatch, DeleteMessageBatch and ChangeMessageVisibilityBatch. Each entry is
// all-or-nothing and sees the effects of the entries before it. `entries`, when given, holds
// `SendInput::of` of each entry of a SendMessageBatch.
nlohmann::json batch(Change& change, const Identity& identity, const std::string& key,
                     const SendMessageBatch& input, std::int64_t now,
                     std::vector<SendInput>* entries = nullptr);
nlohmann::json batch(Change& change, const std::string& key, const DeleteMessageBatch& input);
nlohmann::json batch(Change& change, const std::string& key,
                     const ChangeMessageVisibilityBatch& input, std::int64_t now);

// The reply view of a stored message with the attributes the two name lists select.
nlohmann::json encoded_message(const Message& message, const std::vector<std::string>& attributes,
                               const std::vector<std::string>& system);

}  // namespace quoravin::services::sqs
