// The payloads of the delivery intents of one change: the S3 event record, the notification
// message that wraps it for SQS, SNS and Lambda, and the EventBridge event. Objects keep their
// members in byte order of the names (nlohmann::json), which is how they are written. Pure
// functions, safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::delivery {

// What one change's payloads are made of.
struct ChangeFacts {
    std::string_view name;  // the resolved event name, without "s3:"
    const models::s3::Object& record;  // the version the change is about
    std::string_view bucket;
    std::string_view region;
    const std::optional<std::string>& principal;
    std::string_view request_id;  // a version-4 UUID, new for the change
    std::string_view sequencer;   // 32 upper-case hexadecimal digits
    std::string_view key;         // as stored
};

// The key in application/x-www-form-urlencoded byte form: A-Z a-z 0-9 * - . _ and the bytes of
// `keep` as they are, a space as "+", every other byte as "%" and two upper-case hexadecimal
// digits.
std::string form_encode(std::string_view key, std::string_view keep = {});
// The number in upper-case hexadecimal, zero-padded to 32 digits.
std::string sequencer_text(std::uint64_t number);
// RFC 3339 with the offset "+00:00", a fraction of 3, 6 or 9 digits only when needed.
std::string event_time(models::date_time::Instant time);

// The S3 event record, without "configurationId".
nlohmann::json event_record(const ChangeFacts& facts);
// {"Records":[record]} with "s3"."configurationId" set.
nlohmann::json notification_message(nlohmann::json record, std::string_view configuration_id);
// The event for the default bus; its "account" is the placeholder of twelve zeros, which the
// delivery overwrites.
nlohmann::json eventbridge_event(const ChangeFacts& facts);

}  // namespace quoravin::services::s3::delivery
