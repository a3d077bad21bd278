/*
 * Tests the validation of a synchronisation put and the building of the configuration that
 * replaces the stored one. Small builders make the JSON of a call, and the route decoder turns it
 * into the typed request, so a case also depends on how the decoder passes on absent and oddly
 * typed members. Two tests walk tables of accepted and refused input. The last one reuses a single
 * JSON call, and its order matters because the version is added halfway.
 */
#include "services/s3files/synchronization.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "routes/s3files/requests.hpp"
#include "test_support/error_of.hpp"

namespace quoravin::services::s3files {
namespace {

using nlohmann::json;

// The defaults form a rule that passes, so a case spells out only what it varies; the `json`
// parameters let it pass a wrong type, such as 1.5 or null.
json import_rule(json prefix = "", json trigger = "ON_FILE_ACCESS", json size = 1024) {
    return {{"prefix", prefix}, {"trigger", trigger}, {"sizeLessThan", size}};
}

json expiration(json days = 30) { return {{"daysAfterLastAccess", days}}; }

// A null argument leaves the member out altogether, which is how a case tests an absent array; a
// member that is present but null cannot be expressed.
json input(json imports, json expirations) {
    json out = {{"fileSystemId", "fs-1"}};
    if (!imports.is_null()) out["importDataRules"] = std::move(imports);
    if (!expirations.is_null()) out["expirationDataRules"] = std::move(expirations);
    return out;
}

// Repeats one rule, which works because duplicates are not refused: `rules(10)` passes with ten
// equal rules.
json rules(std::size_t count, json each = import_rule()) {
    json out = json::array();
    for (std::size_t n = 0; n < count; ++n) out.push_back(each);
    return out;
}

TEST(S3FilesValidateSync, Accepted) {
    // Covers the ends of the accepted ranges: 1 and 10 import rules, 1 and 365 days, and the
    // smallest size bound, 1.
    const json cases[] = {
        input(rules(1), {expiration(1)}),
        input(rules(10), {expiration(365)}),
        input({import_rule("data/logs"), import_rule("", "ON_DIRECTORY_FIRST_ACCESS", 1)},
              {expiration()}),
        input({[] {
                  auto rule = import_rule();
                  rule["extra"] = true;
                  return rule;
              }()},
              {expiration()}),
    };
    for (const auto& value : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_NO_THROW(
            validate_sync(quoravin::routes::s3files::decode::put_synchronization(value)));
    }
}

TEST(S3FilesValidateSync, Refusals) {
    struct Case {
        json input;
        std::string code;
        std::string message;
    };
    // Shared by several cases: a bad trigger and a bad size get the same message, and so do wrong
    // counts of import and expiration rules.
    const std::string bounded = "Only bounded file/directory access import rules are supported";
    const std::string counts = "One to ten import rules and one expiration rule are required";
    const Case cases[] = {
        {input(nullptr, {expiration()}), "ValidationException", "importDataRules required"},
        {input("x", {expiration()}), "ValidationException", "importDataRules required"},
        {input(rules(1), nullptr), "ValidationException", "expirationDataRules required"},
        {input({json{{"trigger", "ON_FILE_ACCESS"}}}, {expiration()}), "ValidationException",
         "prefix required"},
        {input({"rule"}, {expiration()}), "ValidationException", "prefix required"},
        {input({import_rule("a/../b")}, {expiration()}), "ValidationException",
         "Unsafe filesystem path"},
        {input({import_rule("/a")}, {expiration()}), "ValidationException",
         "Unsafe filesystem path"},
        {input({import_rule("", "ALWAYS")}, {expiration()}), "NotImplemented", bounded},
        {input({import_rule("", "ON_FILE_ACCESS", 0)}, {expiration()}), "NotImplemented", bounded},
        {input({import_rule("", "ON_FILE_ACCESS", -1)}, {expiration()}), "NotImplemented", bounded},
        {input({import_rule("", "ON_FILE_ACCESS", 1.5)}, {expiration()}), "NotImplemented",
         bounded},
        {input({import_rule("", "ON_FILE_ACCESS", nullptr)}, {expiration()}), "NotImplemented",
         bounded},
        {input(rules(1), {expiration(0)}), "ValidationException",
         "Cache expiration days must be 1..365"},
        {input(rules(1), {expiration(366)}), "ValidationException",
         "Cache expiration days must be 1..365"},
        {input(rules(1), {expiration("30")}), "ValidationException",
         "Cache expiration days must be 1..365"},
        {input(rules(11), {expiration()}), "NotImplemented", counts},
        {input(json::array(), {expiration()}), "NotImplemented", counts},
        {input(rules(1), {expiration(), expiration()}), "NotImplemented", counts},
        {input(rules(1), json::array()), "NotImplemented", counts},
        // An eleventh rule that is malformed is reported as malformed.
        {input(
             [] {
                 // With ten valid rules before it, the bad one is the eleventh, so this input
                 // breaks the count limit as well.
                 auto out = rules(10);
                 out.push_back(import_rule("", "NEVER"));
                 return out;
             }(),
             {expiration()}),
         "NotImplemented", bounded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.dump());
        const auto error = test_support::error_of([&] {
            validate_sync(quoravin::routes::s3files::decode::put_synchronization(c.input));
        });
        EXPECT_EQ(error.code, c.code);
        // The status is derived from the code, as only two codes occur in the table; a case with a
        // third code needs this line extended.
        EXPECT_EQ(error.status, c.code == "NotImplemented" ? 501 : 400);
        EXPECT_EQ(error.message, c.message);
    }
}

TEST(S3FilesNextSynchronization, VersionCheckAndReplacement) {
    const json stored = {{"expirationDataRules", {expiration(365)}},
                         {"importDataRules", {import_rule()}},
                         {"latestVersionNumber", 1}};
    auto put = input({import_rule("logs")}, {expiration(7)});
    const json replaced = {{"expirationDataRules", {expiration(7)}},
                           {"importDataRules", {import_rule("logs")}},
                           {"latestVersionNumber", 2}};
    // Without a version the put wins whatever is stored.
    EXPECT_EQ(
        next_synchronization(stored, quoravin::routes::s3files::decode::put_synchronization(put)),
        replaced);
    // Naming the stored version, 1, gives the same result as naming none: the check only lets the
    // put through, and the new version is still 1 + 1 = 2.
    put["latestVersionNumber"] = 1;
    EXPECT_EQ(
        next_synchronization(stored, quoravin::routes::s3files::decode::put_synchronization(put)),
        replaced);
    // 2 is ahead of the stored version and 0 behind it. The rest conflict as well, even 1.0, which
    // equals the stored 1 in value, and null, which counts as a given version and not as an absent
    // one.
    for (const json& stale : {json(2), json(0), json("1"), json(nullptr), json(-1), json(1.0)}) {
        SCOPED_TRACE(stale.dump());
        put["latestVersionNumber"] = stale;
        const auto error = test_support::error_of([&] {
            next_synchronization(stored,
                                 quoravin::routes::s3files::decode::put_synchronization(put));
        });
        EXPECT_EQ(error.code, "ConflictException");
        EXPECT_EQ(error.status, 409);
        EXPECT_EQ(error.message, "Synchronization version changed");
    }
}

}  // namespace
}  // namespace quoravin::services::s3files
