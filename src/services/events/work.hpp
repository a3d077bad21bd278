// The items of EventBridge's delivery queue: one `Work` per event, rule and target, their JSON
// form in the "event-deliveries" document and change log, the kinds of target an ARN names and
// what a send carries (`payload`). Plain values; a Work is shared immutable (its event shared by
// every target of one publication) and safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/events/records.hpp"

namespace quoravin::services::events::delivery {

using models::events::Target;

// The bytes of an event as compact JSON with the event itself.
struct SharedEvent {
    nlohmann::json value;
    std::size_t bytes = 0;
};

struct Work {
    std::string id;
    std::string rule;
    Target target;
    // Null once delivered: nothing reads the event again.
    std::shared_ptr<const SharedEvent> event;
    std::vector<std::string> lineage;
    std::int64_t created = 0;
    std::uint32_t attempts = 0;
    std::int64_t next = 0;
    bool done = false;
    bool dead = false;
    std::optional<std::string> last_error;
    // The principal whose PutEvents queued it (principal_of its ARN); empty for the service's
    // own events and for an item queued before items named theirs. Stored as "producer" only
    // when not empty.
    std::string producer = {};

    bool pending() const { return !done && !dead; }
};

using WorkPtr = std::shared_ptr<const Work>;

// The item as its document writes it: every member, "event" null once dropped.
nlohmann::json work_json(const Work& work);
// The bytes of `"<id>":<item>` in the compact document, without rendering the event again.
std::size_t work_bytes(const Work& work);
// Reads one item; throws models::json::RecordError naming what does not read.
Work work_from(const nlohmann::json& value);

// The kind of target an ARN names.
struct TargetKind {
    enum Kind { Lambda, StateMachine, Sns, Sqs, Logs };
    Kind kind;

    bool operator==(const TargetKind&) const = default;
    bool operator==(Kind other) const { return kind == other; }

    // First match wins: a Lambda function, a state machine, a log group, then a six-part SNS
    // topic or SQS queue ARN (partition "aws", non-empty region and name, 12-digit account);
    // none for any other ARN.
    static std::optional<TargetKind> of(std::string_view arn);
};

// What a send carries for `target`: its Input parsed, else the whole event, else what its
// InputPath selects. Throws "InternalFailure" (500): the reader's message, or
// "InputPath {path} matched nothing".
nlohmann::json payload(const Target& target, const nlohmann::json& event);

}  // namespace quoravin::services::events::delivery
