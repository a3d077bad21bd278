/*
 * Checks the mapping of journal records to log entries and bus events, using two payload fixtures
 * and a fixed record id. Each log case, accepted or refused, runs through both overloads of
 * logs_entry, once on the parsed record and once on its stored form, and has to give the same
 * result. Most expected messages come from dump(), so they follow the fixtures when those are
 * edited.
 */
#include "services/observability/sink_records.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"

namespace quoravin::services::observability {
namespace {

// The id is fixed, so the tests can expect "rec-1" in both log entries and bus events.
journal::Record record(std::string kind, nlohmann::json payload) {
    journal::Record out;
    out.id = "rec-1";
    out.kind = std::move(kind);
    out.payload = std::move(payload);
    return out;
}

// The record as the journal keeps it, its payload's text held in memory.
journal::StoredRecord stored(const journal::Record& record) {
    journal::RecordHead head;
    head.id = record.id;
    head.kind = record.kind;
    journal::StoredRecord::Place place;
    place.text = journal::payload_text(record.payload);
    return journal::StoredRecord(std::move(head), std::move(place), 0, std::nullopt, 0);
}

const nlohmann::json audit = {{"awsRegion", "us-west-2"},
                              {"eventSource", "s3.amazonaws.com"},
                              {"eventTime", "2025-03-01T10:00:00+00:00"},
                              {"recipientAccountId", "123456789012"}};
// The 7 in the lineage checks that non-strings are dropped, and the fraction in the time that the
// stream name stops at the day.
const nlohmann::json resource = {{"region", "us-east-1"},
                                 {"source", "quoravin.sqs"},
                                 {"time", "2025-03-01T10:00:00.5+00:00"},
                                 {"detail", {{"requestId", "req-9"}}},
                                 {"quoravin", {{"lineage", {"a", 7, "b"}}}}};

TEST(SinkRecords, LogsEntries) {
    struct Case {
        journal::Record record;
        std::string region, group, stream, message;
    };
    // Without eventSource the stream name starts with the fallback "unknown".
    auto no_source = audit;
    no_source.erase("eventSource");
    // Read from the text alone: members nested deeper, or not strings, do not count, and
    // escapes are decoded.
    const nlohmann::json nested = {{"requestParameters", {{"awsRegion", "eu-west-1"}}},
                                   {"awsRegion", "ap-south-\"1"},
                                   {"eventSource", 7},
                                   {"eventTime", "2025-03-01T10:00:00Z"},
                                   {"resources", {"x", {{"eventTime", "y"}}}}};
    // In the first case the region is the top-level awsRegion with its quote unescaped, not the
    // "eu-west-1" one level down, and the numeric eventSource counts as absent. The last case has
    // no detail, so its message is "null".
    const Case cases[] = {
        {record("audit", nested), "ap-south-\"1", "/oak-lane/audit/123456789012",
         "unknown/2025-03-01", nested.dump()},
        {record("audit", audit), "us-west-2", "/oak-lane/audit/123456789012",
         "s3.amazonaws.com/2025-03-01", audit.dump()},
        {record("resource", resource), "us-east-1", "/oak-lane/events/123456789012",
         "quoravin.sqs/2025-03-01", resource.dump()},
        {record("audit", no_source), "us-west-2", "/oak-lane/audit/123456789012",
         "unknown/2025-03-01", no_source.dump()},
        {record("guest", {{"region", "eu-west-1"},
                          {"group", "/oak-lane/ec2/i-1"},
                          {"stream", "syslog"},
                          {"detail", {{"line", "boot"}}}}),
         "eu-west-1", "/oak-lane/ec2/i-1", "syslog", R"({"line":"boot"})"},
        {record("guest", {{"region", "eu-west-1"}, {"group", "g"}, {"stream", "s"}}), "eu-west-1",
         "g", "s", "null"},
    };
    for (const auto& c : cases) {
        // Either overload has to meet the same expectation; `c.stream` in the failure text tells
        // the cases apart.
        for (const auto& entry :
             {logs_entry(c.record, "123456789012"), logs_entry(stored(c.record), "123456789012")}) {
            EXPECT_EQ(entry.region, c.region) << c.stream;
            EXPECT_EQ(entry.group, c.group) << c.stream;
            EXPECT_EQ(entry.stream, c.stream);
            EXPECT_EQ(entry.message, c.message) << c.stream;
            EXPECT_EQ(entry.event_id, "rec-1");
        }
    }
}

TEST(SinkRecords, LogsRefusals) {
    struct Case {
        journal::Record record;
        std::string message;
    };
    // The audit case does have a region, but under the name that other kinds use. The guest cases
    // carry a valid region, since it is checked first and would hide the later message.
    const Case cases[] = {
        {record("audit", {{"region", "us-east-1"}}), "Missing event region"},
        {record("resource", {{"region", 1}}), "Missing event region"},
        {record("guest", {{"region", "us-east-1"}, {"stream", "s"}}), "Guest group missing"},
        {record("guest", {{"region", "us-east-1"}, {"group", "g"}}), "Guest stream missing"},
    };
    for (const auto& c : cases) {
        for (const bool from_text : {false, true}) {
            try {
                if (from_text) {
                    logs_entry(stored(c.record), "123456789012");
                } else {
                    logs_entry(c.record, "123456789012");
                }
                // Reached only when nothing was thrown. The failure is not fatal, so the remaining
                // cases still run.
                ADD_FAILURE() << c.message;
            } catch (const AwsError& error) {
                EXPECT_EQ(error.code, "InternalFailure");
                EXPECT_EQ(error.message, c.message);
                EXPECT_EQ(error.status, 500);
            }
        }
    }
}

TEST(SinkRecords, BusEvents) {
    auto from_resource = bus_event(record("resource", resource));
    EXPECT_EQ(from_resource.region, "us-east-1");
    EXPECT_EQ(from_resource.event, resource);
    EXPECT_EQ(from_resource.context,
              (models::observability::RequestContext{"req-9", {"a", "b"}, "us-east-1"}));

    // The whole text can be compared because nlohmann::json writes object members in ascending
    // order of key, here from "account" to "version".
    auto from_audit = bus_event(record("audit", audit));
    EXPECT_EQ(
        from_audit.event.dump(),
        R"({"account":"123456789012","detail":)" + audit.dump() +
            R"(,"detail-type":"AWS API Call via CloudTrail","id":"rec-1","region":"us-west-2",)"
            R"("resources":[],"source":"quoravin.s3","time":"2025-03-01T10:00:00+00:00",)"
            R"("version":"0"})");
    // The audit fixture has neither "detail" nor "quoravin", hence the empty request id and
    // lineage.
    EXPECT_EQ(from_audit.context, (models::observability::RequestContext{"", {}, "us-west-2"}));

    // An empty payload is accepted here, unlike in logs_entry. The region is an empty string
    // because it is read as text with a fallback, while account and time are copied as members and
    // become null.
    auto bare = bus_event(record("audit", nlohmann::json::object()));
    EXPECT_EQ(bare.event["source"], "quoravin.unknown");
    EXPECT_EQ(bare.event["region"], "");
    EXPECT_TRUE(bare.event["account"].is_null());
    EXPECT_TRUE(bare.event["time"].is_null());
    auto nodot = bus_event(record("audit", {{"eventSource", "custom"}}));
    EXPECT_EQ(nodot.event["source"], "quoravin.custom");
}

}  // namespace
}  // namespace quoravin::services::observability
