/*
 * Checks the records' JSON forms and the date-time text they rely on. The role tests start from
 * one good stored role: the first reads it, writes it and reads it again, the second breaks one
 * member at a time and expects a refusal. The last two cover members that may be absent and the
 * limits of date-time reading and writing.
 */
#include "models/iam/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quoravin::models::iam {
namespace {

using nlohmann::json;
using namespace std::chrono;

// Leaves out "description" on purpose, so the round trip shows an absent member being written as
// null. The time carries an offset to show that it is normalised.
json stored_role() {
    return json::parse(R"({"name":"r","id":"AROAR","arn":"arn:aws:iam::123456789012:role/r",
        "path":"/","assume_role_policy":"{}","max_session_duration":3600,
        "created":"2024-05-01T14:00:00+02:00","tags":[{"key":"k","value":"v"}],
        "attached":[],"inline":{}})");
}

TEST(IamRecords, RoleRoundTrip) {
    const Role role = role_from_json(stored_role());
    EXPECT_FALSE(role.description);
    // 14:00 at +02:00 is 12:00 UTC.
    EXPECT_EQ(role.created, date_time::Instant(sys_days(2024y / May / 1) + 12h));
    const json written = role;
    // `written` is const, so indexing it needs the member to exist: this also relies on the null
    // being written out.
    EXPECT_EQ(written["description"], nullptr);
    EXPECT_EQ(written["created"], "2024-05-01T12:00:00Z");
    EXPECT_EQ(written["inline"], json::object());
    EXPECT_EQ(written["attached"], json::array());
    // Reading back what was written closes the loop, null description included.
    EXPECT_EQ(role_from_json(written), role);
}

TEST(IamRecords, WhatDoesNotRead) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
    };
    // Each edit makes a single change, so the refusal can come from nothing else. 2^63 is the
    // first integer past the signed range, and 3600.0 is refused although its value is whole.
    const std::vector<Case> role_cases = {
        {"no tags", [](json& j) { j.erase("tags"); }},
        {"no arn", [](json& j) { j.erase("arn"); }},
        {"fractional duration", [](json& j) { j["max_session_duration"] = 3600.0; }},
        {"duration past the signed range",
         [](json& j) { j["max_session_duration"] = std::uint64_t{1} << 63; }},
        {"description a number", [](json& j) { j["description"] = 1; }},
        {"created not a date", [](json& j) { j["created"] = "yesterday"; }},
        {"tag without value", [](json& j) { j["tags"] = json::parse(R"([{"key":"k"}])"); }},
    };
    for (const auto& item : role_cases) {
        SCOPED_TRACE(item.name);
        // A fresh copy per case, so edits do not add up.
        json stored = stored_role();
        item.edit(stored);
        EXPECT_THROW(role_from_json(stored), UnreadableRecord);
    }
}

TEST(IamRecords, PolicyAndVersionDefaults) {
    const auto policy = managed_policy_from_json(json::parse(
        R"({"name":"p","id":"ANPAP","arn":"arn:aws:iam::123456789012:policy/p","path":"/",
            "document":"{}","created":"2024-05-01T12:00:00Z"})"));
    EXPECT_TRUE(policy.tags.empty());
    EXPECT_EQ(json(policy)["tags"], json::array());
    const auto version = policy_version_from_json(
        json::parse(R"({"id":"v1","document":"{}","created":"2024-05-01T12:00:00Z"})"));
    EXPECT_FALSE(version.is_default);
}

TEST(DateTime, WritesTheShortestExactFraction) {
    const date_time::Instant noon{sys_days(2024y / May / 1) + 12h};
    // The fraction grows in groups of three digits, so 250ms is ".250" and not ".25"; zero has no
    // fraction at all.
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {0ns, "2024-05-01T12:00:00Z"},
        {250ms, "2024-05-01T12:00:00.250Z"},
        {1us, "2024-05-01T12:00:00.000001Z"},
        {1ns, "2024-05-01T12:00:00.000000001Z"},
    };
    for (const auto& [offset, text] : cases) {
        EXPECT_EQ(date_time::rfc3339(noon + offset), text);
        EXPECT_EQ(date_time::parse_rfc3339(text), noon + offset);
    }
    EXPECT_EQ(date_time::rfc3339(noon, date_time::Zone::Numeric), "2024-05-01T12:00:00+00:00");
    // A negative offset is added to reach UTC: 10:30 plus 1:30 is noon.
    EXPECT_EQ(date_time::parse_rfc3339("2024-05-01T10:30:00-01:30"), noon);
    EXPECT_EQ(date_time::parse_rfc3339("2024-05-01 12:00:00z"), noon);
    EXPECT_FALSE(date_time::parse_rfc3339("2300-01-01T00:00:00Z"));  // past the nanosecond clock
    // The timestamp form counts whole seconds, so it reaches the year the line above cannot.
    EXPECT_EQ(date_time::parse_rfc3339_timestamp("2300-01-01T00:00:00.5Z")->seconds, 10413792000);
    // In order: a wrong separator, a day that does not exist, no zone, a point without digits, and
    // an offset without its colon.
    for (const char* bad : {"2024-05-01_12:00:00Z", "2024-02-30T12:00:00Z", "2024-05-01T12:00:00",
                            "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+0200"}) {
        EXPECT_FALSE(date_time::parse_rfc3339(bad)) << bad;
    }
}

}  // namespace
}  // namespace quoravin::models::iam
