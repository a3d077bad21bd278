/*
 * Holds the stored JSON form of IAM records in place from both sides. The first test sends
 * credential texts through the reader and the writer and expects the same bytes back. The second
 * starts from a user and an access key that read, spoils one member at a time and expects
 * UnreadableRecord.
 */
#include "models/iam/user_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace quoravin::models::iam {
namespace {

using nlohmann::json;

// Compares text, not values, so a member added, lost or turned into null shows up. nlohmann::json
// keeps object keys sorted and dumps without blanks, so each literal below must have its keys in
// byte order and no spaces, or it fails even when the reader and writer are right.
TEST(IamUserRecords, CredentialsKeepExactlyTheMembersTheyWereStoredWith) {
    const std::vector<std::string> stored = {
        // A key the session tool writes: no date, no last use.
        R"({"id":"AKIA1","kind":"access","secret":"s","status":"Active","user_id":"AIDA1","user_name":"a"})",
        R"({"created":"2026-03-14T15:09:26.250+00:00","id":"AKIA2","kind":"access","last_used":{"LastUsedDate":"2026-03-15T00:00:00+00:00","Region":"us-east-1","ServiceName":"s3"},"secret":"s","status":"Inactive","user_id":"AIDA1","user_name":"a"})",
        R"({"fingerprint":"f1","id":"APKA1","kind":"ssh","status":"Active","user_id":"AIDA1","user_name":"a"})",
        R"({"created":"2026-03-14T15:09:26+00:00","history":["$h2",""],"id":"login:AIDA1","kind":"login","password_changed":"2026-03-14T15:09:27+00:00","password_hash":"$h3","password_reset_required":true,"status":"Active","user_id":"AIDA1","user_name":"a"})",
        R"({"created":"2026-03-14T15:09:26+00:00","expiration":"2026-04-13T15:09:26+00:00","id":"ACCA1","kind":"service","secret":"s","service":"bedrock.amazonaws.com","service_user":"a-ACCA1","status":"Active","user_id":"AIDA1","user_name":"a"})",
    };
    for (const auto& text : stored) {
        SCOPED_TRACE(text);
        // The outer json(...) picks the credential's to_json, so this one line covers both
        // directions.
        EXPECT_EQ(json(credential_from_json(json::parse(text))).dump(), text);
    }
}

TEST(IamUserRecords, WhatDoesNotRead) {
    const json user = {{"name", "a"},
                       {"id", "AIDA1"},
                       {"arn", "arn:u/a"},
                       {"path", "/"},
                       {"created", "x"},
                       {"tags", json::array()},
                       {"attached", json::array()},
                       {"inline", json::object()},
                       {"groups", json::array()},
                       {"permissions_boundary", nullptr}};
    // The unspoiled records must read; otherwise a case below could throw for a reason other than
    // its own edit.
    ASSERT_NO_THROW(user_from_json(user));
    const json key = {{"kind", "access"},
                      {"id", "AKIA1"},
                      {"user_name", "a"},
                      {"user_id", "AIDA1"},
                      {"status", "Active"}};
    ASSERT_NO_THROW(credential_from_json(key));
    // One refusal: a good record and the single edit that spoils it.
    struct Case {
        const char* name;
        json record;
        std::function<void(json&)> edit;
    };
    const std::vector<Case> cases = {
        {"user without a boundary member", user, [](json& j) { j.erase("permissions_boundary"); }},
        {"user boundary not text", user, [](json& j) { j["permissions_boundary"] = 1; }},
        {"user group not text", user, [](json& j) { j["groups"] = {1}; }},
        {"user inline policy not text", user,
         [](json& j) {
             // nlohmann reads a list of pairs that start with a string as an object, so this is
             // {"p":1}: the right shape with a number where the document text belongs.
             j["inline"] = {{"p", 1}};
         }},
        {"user attached as objects", user,
         [](json& j) {
             // The extra pair of braces makes an array holding one object,
             // [{"PolicyArn":"arn:p"}], where plain ARN strings are expected.
             j["attached"] = {{{"PolicyArn", "arn:p"}}};
         }},
        {"credential secret null", key, [](json& j) { j["secret"] = nullptr; }},
        {"credential last use without region", key,
         [](json& j) {
             // Again a list of pairs: an object with "ServiceName" and no "Region".
             j["last_used"] = {{"ServiceName", "N/A"}};
         }},
        {"credential without owner id", key, [](json& j) { j.erase("user_id"); }},
        {"profile history not texts", key, [](json& j) { j["history"] = {nullptr}; }},
        {"profile reset flag as text", key, [](json& j) { j["password_reset_required"] = "true"; }},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A copy, because the edit changes it and the cases are const.
        json record = item.record;
        item.edit(record);
        // Only UnreadableRecord passes: an nlohmann exception that escaped from a reader would
        // fail the case.
        EXPECT_THROW(
            {
                if (record.contains("groups")) {
                    // The member "groups" tells a user from a credential, so no user case may
                    // erase it.
                    user_from_json(record);
                } else {
                    credential_from_json(record);
                }
            },
            UnreadableRecord);
    }
}

}  // namespace
}  // namespace quoravin::models::iam
