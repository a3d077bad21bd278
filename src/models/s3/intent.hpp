// The records of a bucket's delivery outbox: `Intent`, one pending delivery of one change of one
// bucket, and its `Target`, with their one JSON form, which the S3 catalog keeps in the bucket's
// "intent" rows. Plain values while they are built; once shared they are sealed (`IntentPtr`),
// immutable and safe to read from any thread, carrying their JSON text encoded once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "models/s3/object.hpp"
#include "models/s3/sealed.hpp"

namespace quoravin::models::s3 {

// The four destinations of an intent, in the order of their tags.
namespace target {
struct Notification {
    std::string kind;  // "sqs", "sns" or "lambda"
    std::string arn;
    bool operator==(const Notification&) const = default;
};
struct EventBridge {
    bool operator==(const EventBridge&) const = default;
};
struct Replication {
    std::string bucket;
    std::string role;
    std::optional<std::string> source_access_point;
    std::optional<std::string> target_access_point;
    bool operator==(const Replication&) const = default;
};
struct Log {
    std::string bucket;
    std::string prefix;
    std::string line;
    bool operator==(const Log&) const = default;
};
}  // namespace target

using Target = std::variant<target::Notification, target::EventBridge, target::Replication,
                            target::Log>;

struct Intent {
    std::string id;  // unique within the bucket's outbox
    std::string region;
    std::string key;
    nlohmann::json event;  // the payload to deliver; null for access-log lines
    std::optional<Object> object;  // the version a replication copies
    Target target;
    std::uint32_t attempts = 0;
    std::uint64_t next_attempt = 0;  // milliseconds since the Unix epoch
    std::optional<std::string> error;  // the code of the last failed attempt

    bool operator==(const Intent&) const = default;
};

// Compact JSON, members in declared order, an absent value written as null, the event's objects
// with their members in byte order. Throws std::invalid_argument when the event holds text that
// is not UTF-8.
std::string encode(const Intent& intent);
std::string encode(const Target& target);

// Read the JSON form: members in any order, unknown ones skipped, a repeated one refused,
// "object" and "error" (and a replication's access points) optional; a record may also be a JSON
// array of its values in order. A target is "EventBridge", {"EventBridge":null} or an object of
// one member named after its variant. Only white space may follow. Throw UnreadableRecord.
Intent read_intent(std::string_view text);
Target read_target(std::string_view text);

// The text of a "sequence" row: the last sequencer number issued for a key, in decimal.
std::string encode_sequence(std::uint64_t counter);
// Reads that text (a JSON unsigned 64-bit number). Throws UnreadableRecord.
std::uint64_t read_sequence(std::string_view text);

// Throws std::invalid_argument as `encode` does.
IntentPtr seal(Intent intent);

// The catalog's row key of the intent at `position`: 20 decimal digits, so that rows sort as the
// positions do; and back (nothing for anything but 20 digits).
std::string intent_row_id(std::uint64_t position);
std::optional<std::uint64_t> parse_intent_row_id(std::string_view id);

}  // namespace quoravin::models::s3
