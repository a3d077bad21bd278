/*
 * Turns a sent message into the outbox entries that record its events, and converts entries to and
 * from their stored JSON. Each message yields a "Send" event and one for its outcome, and each
 * event goes to the topics chosen from the identity and the configuration set. Nothing is
 * published here: new entries start as unpublished and without an error.
 */
#include "services/ses/outbox.hpp"

#include <algorithm>

#include "models/date_time.hpp"
#include "models/request.hpp"
#include "services/ses/ses.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

std::string event_time(const Ses& ses) {
    return models::date_time::rfc3339(ses.clock().now(), models::date_time::Zone::Numeric);
}

// The detail sits under a key made from the type in lower case, so "Send" fills a member named
// send.
json event_document(const Ses& ses, const SentMessage& message, const std::string& type) {
    json mail{{"timestamp", event_time(ses)},
              {"messageId", message.message_id},
              {"source", message.sender},
              {"destination", message.recipients}};
    json detail{{"timestamp", event_time(ses)}, {"recipients", message.recipients}};
    return {{"eventType", type},
            {"mail", std::move(mail)},
            {models::request::ascii_lower(type), std::move(detail)},
            {"localTransport", "capture"}};
}

// Fails closed: a destination whose Enabled is missing or not a boolean counts as off. Types match
// without regard to ASCII case, so "SEND" matches "Send".
bool matches(const json& destination, const std::string& type) {
    const auto enabled = destination.find("Enabled");
    if (enabled == destination.end() || !enabled->is_boolean() || !enabled->get<bool>())
        return false;
    const auto types = destination.find("MatchingEventTypes");
    if (types == destination.end() || !types->is_array()) return false;
    const auto wanted = models::request::ascii_lower(type);
    return std::any_of(types->begin(), types->end(), [&](const json& item) {
        return item.is_string() && models::request::ascii_lower(item.get<std::string>()) == wanted;
    });
}

// The identity's topic comes first, then those of the configuration set. Either pointer may be
// null and then adds nothing. Repeats are kept, so a topic named by both sources gets two entries.
std::vector<std::string> topics(const std::string& type, const Identity* identity,
                                const json* configuration_set) {
    std::vector<std::string> out;
    if (identity != nullptr) {
        const auto found = identity->notifications.find(type);
        if (found != identity->notifications.end()) out.push_back(found->second);
    }
    if (configuration_set != nullptr && configuration_set->is_object()) {
        const auto destinations = configuration_set->find("EventDestinations");
        if (destinations != configuration_set->end() && destinations->is_object()) {
            // nlohmann's objects iterate in ascending key order.
            for (const auto& [name, destination] : destinations->items()) {
                if (!destination.is_object() || !matches(destination, type)) continue;
                const auto topic = destination.find("TopicArn");
                if (topic != destination.end() && topic->is_string())
                    out.push_back(topic->get<std::string>());
            }
        }
    }
    return out;
}

}  // namespace

// Unset optionals are left out rather than written as null.
json to_json(const OutboxEntry& entry) {
    json out{{"Event", entry.event}};
    if (entry.topic_arn) out["TopicArn"] = *entry.topic_arn;
    out["Published"] = entry.published;
    if (entry.last_error) out["LastError"] = *entry.last_error;
    return out;
}

// Reads stored state leniently: a missing or mistyped member becomes null, unset or false and
// never throws.
OutboxEntry outbox_entry(const json& stored) {
    OutboxEntry entry;
    if (!stored.is_object()) {
        entry.event = nullptr;
        return entry;
    }
    const auto event = stored.find("Event");
    entry.event = event == stored.end() ? json(nullptr) : *event;
    const auto topic = stored.find("TopicArn");
    if (topic != stored.end() && topic->is_string()) entry.topic_arn = topic->get<std::string>();
    const auto published = stored.find("Published");
    entry.published =
        published != stored.end() && published->is_boolean() && published->get<bool>();
    const auto error = stored.find("LastError");
    if (error != stored.end() && error->is_string()) entry.last_error = error->get<std::string>();
    return entry;
}

std::vector<OutboxEntry> sending_events(const Ses& ses, const SentMessage& message,
                                        const Identity* identity, const json* configuration_set) {
    std::vector<OutboxEntry> out;
    for (const auto& type : {std::string("Send"), message.outcome}) {
        auto document = event_document(ses, message, type);
        const auto chosen = topics(type, identity, configuration_set);
        if (chosen.empty()) {
            // An event with no topic still gets one entry, so it stays on record. If Send has two
            // topics and the outcome none, the result is three entries.
            out.push_back({std::move(document), std::nullopt, false, std::nullopt});
            continue;
        }
        // The document is copied here, as the next topic needs it again.
        for (const auto& topic : chosen) out.push_back({document, topic, false, std::nullopt});
    }
    return out;
}

}  // namespace quoravin::services::ses
