/*
 * Exercises the version record of a managed policy as an in-memory value, as JSON, and as an entry
 * in the catalog state. One Versions value is carried through a chain of edits, so each step
 * starts from what the step before it left. The parsing cases instead start from a copy of one
 * good record or from logged text, and check that a record that cannot be read makes metadata fall
 * back to the one derived from the policy itself.
 */
#include "services/iam/policies/policy_versions.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support/error_of.hpp"
#include "services/iam/catalog/changes.hpp"
#include "services/iam/directory.hpp"
#include "test_support/stored_iam.hpp"

namespace quoravin::services::iam::policy_versions {
namespace {

using models::date_time::Instant;
using nlohmann::json;
using test_support::error_of;

const Instant t0{std::chrono::seconds(1714557600)};  // 2024-05-01T10:00:00Z

// Only the document varies between tests. It tells the two sources of a record apart: a derived
// record carries the policy's own document, a stored one the text written into it.
ManagedPolicy policy_with(std::string document) {
    ManagedPolicy policy;
    policy.name = "Readers";
    policy.arn = "arn:aws:iam::123456789012:policy/Readers";
    policy.document = std::move(document);
    policy.created = t0;
    return policy;
}

// Folding the default mark into the id lets one list comparison check membership, order and
// default together.
std::vector<std::string> ids_of(const Versions& versions) {
    std::vector<std::string> out;
    for (const auto& version : versions.versions) out.push_back(version.id + (version.is_default ? "*" : ""));
    return out;
}

TEST(PolicyVersionsTest, StepsOverTheDerivedAndStoredRecord) {
    struct Step {
        const char* what;
        std::function<void(Versions&)> run;
        std::vector<std::string> after;  // ids, the default marked "*"
        std::uint64_t next;
        const char* error = nullptr;  // the code of a refusal, which changes nothing
    };
    const auto add_one = [](bool set_default) {
        return [set_default](Versions& v) { add(v, "{}", t0, set_default); };
    };
    // Lives outside the loop on purpose: the expected ids and counters hold only if the steps run
    // in this order. The derived record starts at v1, and the first addition takes v2 and leaves
    // next at 3.
    Versions versions = derived(policy_with("p1"));
    const std::vector<Step> steps{
        {"v2 beside the derived v1", add_one(false), {"v1*", "v2"}, 3},
        {"v3 as default", add_one(true), {"v1", "v2", "v3*"}, 4},
        {"the default cannot go", [](Versions& v) { remove(v, "v3"); }, {"v1", "v2", "v3*"}, 4,
         "DeleteConflict"},
        {"v3 away after moving the default",
         [](Versions& v) {
             // The default has to move first; the step above shows that removing v3 while it is
             // the default is refused.
             make_default(v, "v1");
             remove(v, "v3");
         },
         {"v1*", "v2"}, 4},
        {"numbers are not reused", add_one(false), {"v1*", "v2", "v4"}, 5},
        {"up to five", [](Versions& v) {
             // Three versions stand here (v1, v2, v4) with next at 5, so two additions take v5 and
             // v6, fill the limit of five and leave next at 7.
             add(v, "{}", t0, false);
             add(v, "{}", t0, false);
         },
         {"v1*", "v2", "v4", "v5", "v6"}, 7},
        {"no sixth", add_one(true), {"v1*", "v2", "v4", "v5", "v6"}, 7, "LimitExceeded"},
        {"unknown version", [](Versions& v) { make_default(v, "v3"); },
         {"v1*", "v2", "v4", "v5", "v6"}, 7, "NoSuchEntity"},
        {"default again is no error", [](Versions& v) { make_default(v, "v1"); },
         {"v1*", "v2", "v4", "v5", "v6"}, 7},
        {"a freed place takes the next number",
         [](Versions& v) {
             // The removal brings the count back to four. The addition then takes its id from
             // next, so it becomes v7 rather than filling the gap at v2.
             remove(v, "v2");
             add(v, "{}", t0, false);
         },
         {"v1*", "v4", "v5", "v6", "v7"}, 8},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const Versions before = versions;
        if (step.error != nullptr) {
            EXPECT_EQ(error_of([&] { step.run(versions); }).code, step.error);
            EXPECT_EQ(versions, before);
        } else {
            step.run(versions);
        }
        EXPECT_EQ(ids_of(versions), step.after);
        EXPECT_EQ(versions.next, step.next);
        // The stored form reads back as the same record.
        EXPECT_EQ(from_json(to_json(versions)), versions);
    }
}

TEST(PolicyVersionsTest, UnreadableRecordsReadAsDerived) {
    // Two versions with the default on the second, so that a case can spoil a member of either one
    // while the other stays well formed.
    const json good = to_json(Versions{{PolicyVersion{"v1", "a", t0, false},
                                        PolicyVersion{"v2", "b", t0, true}},
                                       3});
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool reads;
    };
    for (const auto& c : std::vector<Case>{
             {"as written", [](json&) {}, true},
             {"an unknown member is ignored", [](json& v) { v["extra"] = 1; }, true},
             {"no next", [](json& v) { v.erase("next"); }, false},
             {"negative next", [](json& v) { v["next"] = -1; }, false},
             {"fractional next", [](json& v) { v["next"] = 2.5; }, false},
             {"no versions", [](json& v) { v.erase("versions"); }, false},
             {"versions not a list", [](json& v) { v["versions"] = json::object(); }, false},
             {"a version without is_default", [](json& v) { v["versions"][0].erase("is_default"); },
              false},
             {"is_default not a boolean", [](json& v) { v["versions"][0]["is_default"] = 1; }, false},
             {"created not a time", [](json& v) { v["versions"][1]["created"] = "yesterday"; },
              false},
             {"document not text", [](json& v) { v["versions"][1]["document"] = json::object(); },
              false},
         }) {
        SCOPED_TRACE(c.what);
        // Each case spoils its own copy, so a fault never carries over into the next case.
        json value = good;
        c.change(value);
        EXPECT_EQ(from_json(value).has_value(), c.reads);

        catalog::IamState state;
        const auto policy = policy_with("current");
        state.policies.put(policy.arn, policy);
        // The record sits under "versions" inside the policy's metadata entry. The neighbour
        // "other" is there to show that write replaces the record and leaves the rest of the entry
        // in place.
        state.policy_metadata.put(policy.arn, json{{"versions", value}, {"other", true}});
        const auto read = metadata(state, policy);
        EXPECT_EQ(read, c.reads ? *from_json(value) : derived(policy));
        // The next change stores a record built from what was read, keeping the other members.
        write(state, policy.arn, read);
        EXPECT_EQ((*state.policy_metadata.find(policy.arn))["other"], true);
        EXPECT_EQ(from_json((*state.policy_metadata.find(policy.arn))["versions"]), read);
    }
}

TEST(PolicyVersionsTest, ALoggedRecordThatRepeatsAMemberReadsAsDerived) {
    const auto policy = policy_with("current");
    // Kept as text because a json object holds each key once: a repeated member would be lost as
    // soon as the entry was built as a json value.
    const std::string version =
        R"({"created":"2024-05-01T10:00:00Z","document":"a","id":"v1","is_default":true})";
    struct Case {
        const char* what;
        std::string entry;  // the policy's policy_metadata entry as logged
        bool reads;
    };
    for (const auto& c : std::vector<Case>{
             {"no repeat", R"({"versions":{"next":2,"versions":[)" + version + "]}}", true},
             {"a repeat beside the record",
              R"({"other":1,"other":2,"versions":{"next":2,"versions":[)" + version + "]}}", true},
             {"next twice", R"({"versions":{"next":2,"next":3,"versions":[)" + version + "]}}",
              false},
             {"an id twice",
              R"({"versions":{"next":2,"versions":[{"id":"v7","created":"2024-05-01T10:00:00Z","document":"a","id":"v1","is_default":true}]}})",
              false},
             {"the record twice",
              R"({"versions":{"next":2,"versions":[]},"versions":{"next":2,"versions":[)" +
                  version + "]}}",
              false},
         }) {
        SCOPED_TRACE(c.what);
        catalog::IamState state;
        state.policies.put(policy.arn, policy);
        // The policy is put directly, but its metadata arrives as the text of a change record, so
        // the repeated member reaches the code that reads the log.
        catalog::apply_change_record(
            state, R"({"put":{"policy_metadata":{")" + policy.arn + R"(":)" + c.entry + "}}}");
        const auto read = metadata(state, policy);
        // The logged version holds document "a" and the policy holds "current", so the document of
        // the first version also shows which source was used.
        EXPECT_EQ(read == derived(policy), !c.reads);
        EXPECT_EQ(read.versions.front().document, c.reads ? "a" : "current");
    }
}

TEST(PolicyVersionsTest, VersionIds) {
    // The twenty-digit id exceeds the signed 64-bit range but still fits an unsigned 64-bit
    // number.
    for (const char* id : {"v1", "v10", "v12345678901234567890"}) {
        SCOPED_TRACE(id);
        EXPECT_NO_THROW(check_version_id(id));
    }
    for (const char* id : {"", "v", "v0", "v01", "V1", "1", "v1a", "v-1"}) {
        SCOPED_TRACE(id);
        const auto error = error_of([&] { check_version_id(id); });
        EXPECT_EQ(error.code, "ValidationError");
        EXPECT_EQ(error.message, "Invalid policy version ID");
    }
    EXPECT_EQ(version_number("v10"), 10u);
    // Zero is the answer for an id without a readable number. It cannot be mistaken for a real
    // version, since "v0" is refused above.
    EXPECT_EQ(version_number("vx"), 0u);
}

}  // namespace
}  // namespace quoravin::services::iam::policy_versions
