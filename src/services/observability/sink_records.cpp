/*
 * Maps a journal record to what each sink sends. Both logs_entry overloads aim at the same entry
 * for the same record: one reads parsed JSON, the other picks three strings out of the stored text
 * and falls back to the first where that is not enough. They refuse a record without a region,
 * while bus_event fills such gaps with empty strings, nulls or "unknown". Nothing is kept between
 * calls.
 */
#include "services/observability/sink_records.hpp"

#include <tuple>

#include "models/error.hpp"
#include "services/observability/payload_members.hpp"

namespace quoravin::services::observability {

namespace {

using journal::json_text;

// The string member `name` of `object`, or `fallback` when it is absent or not a string.
std::string text_member(const nlohmann::json& object, const char* name, std::string fallback = {}) {
    if (!object.is_object()) return fallback;
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The result refers into `object` or to the static null, so nothing is copied and `object` has to
// outlive it. The shared null lets lookups be chained through absent members.
const nlohmann::json& member_or_null(const nlohmann::json& object, const char* name) {
    static const nlohmann::json null;
    if (!object.is_object()) return null;
    auto it = object.find(name);
    return it == object.end() ? null : *it;
}

}  // namespace

LogsEntry logs_entry(const journal::Record& record, std::string_view account) {
    const auto& payload = record.payload;
    const bool audit = record.kind == "audit";
    const auto& region = member_or_null(payload, audit ? "awsRegion" : "region");
    // Checked before the guest members, so a guest record lacking both region and group reports
    // the region. An empty string passes, as only the type is tested.
    if (!region.is_string()) throw AwsError::internal("Missing event region");

    LogsEntry entry;
    entry.region = region.get<std::string>();
    entry.event_id = record.id;
    if (record.kind == "guest") {
        const auto& group = member_or_null(payload, "group");
        if (!group.is_string()) throw AwsError::internal("Guest group missing");
        const auto& stream = member_or_null(payload, "stream");
        if (!stream.is_string()) throw AwsError::internal("Guest stream missing");
        entry.group = group.get<std::string>();
        entry.stream = stream.get<std::string>();
        // An absent detail is sent as the text null.
        entry.message = json_text(member_or_null(payload, "detail"));
        return entry;
    }
    entry.group =
        std::string("/oak-lane/") + (audit ? "audit" : "events") + "/" + std::string(account);
    const auto source = text_member(payload, audit ? "eventSource" : "source", "unknown");
    const auto time = text_member(payload, audit ? "eventTime" : "time", "unknown");
    // The first ten characters of the time are its day: "2025-03-01T10:00:00Z" gives "2025-03-01".
    // Shorter text such as "unknown" is kept whole.
    entry.stream = source + "/" + time.substr(0, 10);
    entry.message = json_text(payload);
    return entry;
}

LogsEntry logs_entry(const journal::StoredRecord& record, std::string_view account) {
    const bool audit = record.kind() == "audit";
    if (record.kind() == "guest") return logs_entry(*record.record(), account);
    auto text = record.payload_text();
    static constexpr std::string_view audit_names[] = {"awsRegion", "eventSource", "eventTime"};
    static constexpr std::string_view other_names[] = {"region", "source", "time"};
    const auto members = top_level_strings(text, audit ? audit_names : other_names);
    // No result at all means the text could not be scanned; a single empty entry means that name
    // is absent or not a string, and is handled below.
    if (!members) return logs_entry(*record.record(), account);
    const auto& [region, source, time] = std::tie((*members)[0], (*members)[1], (*members)[2]);
    if (!region) throw AwsError::internal("Missing event region");
    LogsEntry entry;
    entry.region = *region;
    entry.event_id = record.id();
    entry.group =
        std::string("/oak-lane/") + (audit ? "audit" : "events") + "/" + std::string(account);
    entry.stream = source.value_or("unknown") + "/" + time.value_or("unknown").substr(0, 10);
    entry.message = std::move(text);
    return entry;
}

BusEvent bus_event(const journal::Record& record) {
    const auto& payload = record.payload;
    BusEvent out;
    if (record.kind == "resource") {
        out.region = text_member(payload, "region");
        out.event = payload;
    } else {
        out.region = text_member(payload, "awsRegion");
        auto source = text_member(payload, "eventSource", "unknown");
        // "s3.amazonaws.com" becomes "s3"; with no dot, find returns npos and the name stays
        // whole.
        source = source.substr(0, source.find('.'));
        out.event = nlohmann::json{{"version", "0"},
                                   {"id", record.id},
                                   {"detail-type", "AWS API Call via CloudTrail"},
                                   {"source", "quoravin." + source},
                                   {"account", member_or_null(payload, "recipientAccountId")},
                                   {"region", out.region},
                                   {"time", member_or_null(payload, "eventTime")},
                                   {"resources", nlohmann::json::array()},
                                   {"detail", payload}};
    }
    // Read from the record's own payload, not from the envelope built above, whose detail is that
    // payload.
    out.context.request_id = text_member(member_or_null(payload, "detail"), "requestId");
    const auto& lineage = member_or_null(member_or_null(payload, "quoravin"), "lineage");
    if (lineage.is_array()) {
        for (const auto& entry : lineage) {
            // Other types are skipped: ["a", 7, "b"] gives "a" and "b", in that order.
            if (entry.is_string()) out.context.lineage.push_back(entry.get<std::string>());
        }
    }
    out.context.region = out.region;
    return out;
}

}  // namespace quoravin::services::observability
