// The outbox of sending events: the typed form of one entry of a region's `events` list, and the
// event step of a send, which appends the entries of a message's events ("Send", then its
// outcome) to the working region. Pure values and functions; the step runs under the SES lock.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ses/state.hpp"

namespace quoravin::services::ses {

class Ses;

// One event waiting for publication (stored as {"Event", "TopicArn"?, "Published",
// "LastError"?}). An entry without a topic is recorded but never published.
struct OutboxEntry {
    nlohmann::json event;
    std::optional<std::string> topic_arn;
    bool published = false;
    std::optional<std::string> last_error;

    bool operator==(const OutboxEntry&) const = default;
};

nlohmann::json to_json(const OutboxEntry& entry);
// Reads a stored entry leniently: a missing "Event" is null, a "TopicArn" that is no text is
// none, "Published" true only when it is the boolean true.
OutboxEntry outbox_entry(const nlohmann::json& stored);

// What the event step knows of an accepted message.
struct SentMessage {
    std::string message_id;
    std::string sender;                   // bare address
    std::vector<std::string> recipients;  // bare addresses, Bcc included
    std::string outcome;                  // "Delivery", "Bounce" or "Complaint"
};

// The entries of the message's two events in order ("Send", then the outcome): per event one
// entry per topic (the governing identity's notification topic of that type, then each enabled
// matching SNS destination of the configuration set by destination name), or one entry without
// a topic. `identity` and `configuration_set` may be null.
std::vector<OutboxEntry> sending_events(const Ses& ses, const SentMessage& message,
                                        const Identity* identity,
                                        const nlohmann::json* configuration_set);

}  // namespace quoravin::services::ses
