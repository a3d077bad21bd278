// The event notification configuration of a bucket: the reader of a NotificationConfiguration
// document (kept verbatim as the bucket's "notification" setting) into its entries and its
// EventBridge flag, with the refusals a document gets, and the small document helpers the
// delivery configuration readers share. Pure functions, safe from any thread; the cache of
// parsed documents is locked inside.
#pragma once

#include <pugixml.hpp>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::s3::delivery {

// One topic, queue or function configuration, in document order.
struct Notification {
    std::string id;    // the Id, or "auto-" and the MD5 of the element's offset
    std::string kind;  // "sns", "sqs" or "lambda"
    std::string arn;   // exactly as written
    std::vector<std::string> events;  // in document order, duplicates kept
    std::string prefix;  // empty when no rule names it
    std::string suffix;
    bool operator==(const Notification&) const = default;
};

struct Notifications {
    std::vector<Notification> entries;
    bool eventbridge = false;  // the document holds an EventBridgeConfiguration
    bool empty() const { return entries.empty() && !eventbridge; }
};

// The parsed body: UTF-8, well-formed, no document type declaration, nested at most 256 deep.
// Throws "InvalidArgument" "Invalid XML" (400).
std::unique_ptr<pugi::xml_document> xml(std::string_view body);
// The text of the first child element of `element` named `name` (local names): its leading
// character data, text and CDATA joined, exactly as written; nothing when there is no such child
// or it does not begin with character data.
std::optional<std::string> text(const pugi::xml_node& element, std::string_view name);
// Throws "NotImplemented" "Unsupported configuration field" (501) for a child element whose
// local name is not among `allowed`.
void children(const pugi::xml_node& element, std::initializer_list<std::string_view> allowed);

// Reads a NotificationConfiguration. Throws the document's first refusal ("InvalidArgument"
// 400: "Invalid XML", "Expected NotificationConfiguration", "Invalid EventBridgeConfiguration",
// "Unknown notification configuration", "Destination ARN required", "Only standard
// same-instance destinations are supported", "Duplicate configuration Id", "Unsupported
// notification event", "Filter name required", "Invalid notification filter", "Invalid filter
// name", "Overlapping notification filters"; "NotImplemented" 501 "Unsupported configuration
// field").
Notifications notifications(std::string_view body);

// `notifications` of a stored document, kept by its bytes so that commits of a bucket do not
// read the same document again. Throws what `notifications` throws.
std::shared_ptr<const Notifications> stored_notifications(std::string_view body);

// Whether two event patterns (or a pattern and an event type such as "s3:ObjectCreated:Put")
// meet: equal, or one ends in "*" and the other begins with it without its "*".
bool events_meet(std::string_view a, std::string_view b);

}  // namespace quoravin::services::s3::delivery
