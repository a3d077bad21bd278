/*
 * Builds the JSON payloads for one object change from a `ChangeFacts`. `event_record` makes the S3
 * record, which `notification_message` then completes with a configuration id and wraps in a list,
 * while `eventbridge_event` builds its own shape from the same facts. Both shapes share the
 * request id, sequencer and modification time, so a receiver can match them.
 */
#include "services/s3/delivery/event_records.hpp"

#include "models/hex.hpp"
#include "models/s3/arns.hpp"

namespace quoravin::services::s3::delivery {

using nlohmann::json;

namespace {

json version_or_null(const models::s3::Object& record) {
    // Both branches are json, so a version without an id is written as an explicit null, not left
    // out.
    return record.version_id ? json(*record.version_id) : json(nullptr);
}

// Removes every quote at either end but none inside; an empty or all-quote tag gives an empty
// string.
std::string unquoted(std::string_view etag) {
    while (!etag.empty() && etag.front() == '"') etag.remove_prefix(1);
    while (!etag.empty() && etag.back() == '"') etag.remove_suffix(1);
    return std::string(etag);
}

}  // namespace

std::string form_encode(std::string_view key, std::string_view keep) {
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        // Unsigned, so that bytes from 0x80 up compare and encode as 128 to 255. With "/" kept, "a
        // b/é" in UTF-8 becomes "a+b/%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
            byte == '_' || keep.find(c) != std::string_view::npos) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            models::hex::append_byte(out, byte, models::hex::Case::upper);
        }
    }
    return out;
}

std::string sequencer_text(std::uint64_t number) {
    // The fixed width makes text order equal numeric order: 255 gives thirty zeros and "FF", which
    // sorts before 256.
    return models::hex::number(number, 32, models::hex::Case::upper);
}

std::string event_time(models::date_time::Instant time) {
    return models::date_time::rfc3339(time, models::date_time::Zone::Numeric);
}

json event_record(const ChangeFacts& facts) {
    const auto& record = facts.record;
    json object = {{"eTag", unquoted(record.etag)},
                   // S3 form-encodes the key but keeps its "/" separators.
                   {"key", form_encode(facts.key, "/")},
                   {"sequencer", facts.sequencer},
                   {"size", record.size},
                   {"versionId", version_or_null(record)}};
    json s3 = {{"bucket",
                {{"arn", models::s3::bucket_arn(facts.bucket)},
                 {"name", facts.bucket},
                 {"ownerIdentity", {{"principalId", "quoravin"}}}}},
               {"object", std::move(object)},
               {"s3SchemaVersion", "1.0"}};
    return {{"awsRegion", facts.region},
            {"eventName", facts.name},
            {"eventSource", "aws:s3"},
            {"eventTime", event_time(record.modified)},
            {"eventVersion", "2.1"},
            {"requestParameters", json::object()},
            {"responseElements", {{"x-amz-request-id", facts.request_id}}},
            {"s3", std::move(s3)},
            {"userIdentity", {{"principalId", facts.principal.value_or("oak-lane")}}}};
}

json notification_message(json record, std::string_view configuration_id) {
    // `record` is a copy or a moved-in value, so one base record can serve several configurations,
    // each with its own id.
    record["s3"]["configurationId"] = configuration_id;
    json records = json::array();
    records.push_back(std::move(record));
    return {{"Records", std::move(records)}};
}

json eventbridge_event(const ChangeFacts& facts) {
    // Only the prefix decides: "ObjectRemoved:Delete" gives "Object Deleted".
    const bool removed = facts.name.starts_with("ObjectRemoved");
    // The key goes in as stored here, unlike the form-encoded key of `event_record`.
    json detail = {{"bucket", {{"name", facts.bucket}}},
                   {"object",
                    {{"key", facts.key},
                     {"sequencer", facts.sequencer},
                     {"version-id", version_or_null(facts.record)}}}};
    return {{"account", "000000000000"},
            {"detail", std::move(detail)},
            {"detail-type", removed ? "Object Deleted" : "Object Created"},
            {"id", facts.request_id},
            {"region", facts.region},
            {"resources", json::array({models::s3::bucket_arn(facts.bucket)})},
            {"source", "aws.s3"},
            {"time", event_time(facts.record.modified)},
            {"version", "0"}};
}

}  // namespace quoravin::services::s3::delivery
