/*
 * Runs tables of requests against two rules of the EFS engine: how throughput members of a body
 * merge into a stored record, and which lists of lifecycle policies are accepted. A throughput row
 * passes its body through `members` and `throughput_of`, then lets `throughput` change a copy of
 * the record. A lifecycle row goes straight to `check_lifecycle`. A row that names a refusal is
 * compared by code, message and status through `refusal_of`; the others are compared by what is
 * left in the record, or by the absence of an exception.
 */
#include <gtest/gtest.h>

#include "services/efs/engine.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::efs {
namespace {
namespace rules_cases {

using nlohmann::json;
using test_support::Refusal;
using test_support::refusal_of;

// The refusals in both tables share this code and status, so a row tells them apart by message
// alone.
Refusal bad_request(const char* message) { return {"BadRequest", message, 400}; }

// A text mode in the body wins, otherwise the record's mode stands, and "bursting" fills in when
// neither has one: a mode of 5 is ignored, so `general` becomes bursting. Leaving provisioned mode
// drops the stored number, as the "elastic" row shows. A number sent along with another mode is
// refused, and a null counts as sent.
TEST(EfsRules, ThroughputTakesTheBodyOverTheRecord) {
    const json general = {{"PerformanceMode", "generalPurpose"}};
    const json max_io = {{"PerformanceMode", "maxIO"}};
    // Starts with a stored number, so rows can show it kept (100.0), replaced (200.5) or dropped
    // (elastic).
    const json provisioned = {{"PerformanceMode", "generalPurpose"},
                              {"ThroughputMode", "provisioned"},
                              {"ProvisionedThroughputInMibps", 100.0}};
    const struct {
        json record;
        json body;
        std::optional<json> mode;   // the record's "ThroughputMode" after
        // `json()` is a present optional that holds null and means the member must be gone; `{}`
        // is an empty optional, used in refusal rows, which end before reading it.
        std::optional<json> mibps;  // its "ProvisionedThroughputInMibps" (null: absent)
        std::optional<Refusal> refusal;
    } cases[] = {
        {general, json::object(), json("bursting"), json(), std::nullopt},
        {general,
         {{"ThroughputMode", "provisioned"}, {"ProvisionedThroughputInMibps", 3414}},
         json("provisioned"),
         json(3414.0),
         std::nullopt},
        {general,
         {{"ThroughputMode", "provisioned"}, {"ProvisionedThroughputInMibps", 1}},
         json("provisioned"),
         json(1.0),
         std::nullopt},
        {general, {{"ThroughputMode", 5}}, json("bursting"), json(), std::nullopt},
        {provisioned, json::object(), json("provisioned"), json(100.0), std::nullopt},
        {provisioned,
         {{"ProvisionedThroughputInMibps", 200.5}},
         json("provisioned"),
         json(200.5),
         std::nullopt},
        {provisioned, {{"ThroughputMode", "elastic"}}, json("elastic"), json(), std::nullopt},
        {general, {{"ThroughputMode", "Bursting"}}, {}, {}, bad_request("Invalid ThroughputMode")},
        {max_io,
         {{"ThroughputMode", "elastic"}},
         {},
         {},
         bad_request("Elastic throughput is incompatible with maxIO")},
        {general,
         {{"ThroughputMode", "provisioned"}},
         {},
         {},
         bad_request("Provisioned throughput must be 1 to 3414 MiBps")},
        {general,
         {{"ThroughputMode", "provisioned"}, {"ProvisionedThroughputInMibps", 0.5}},
         {},
         {},
         bad_request("Provisioned throughput must be 1 to 3414 MiBps")},
        {general,
         {{"ThroughputMode", "provisioned"}, {"ProvisionedThroughputInMibps", 3414.5}},
         {},
         {},
         bad_request("Provisioned throughput must be 1 to 3414 MiBps")},
        {general,
         {{"ThroughputMode", "provisioned"}, {"ProvisionedThroughputInMibps", "100"}},
         {},
         {},
         bad_request("Provisioned throughput must be 1 to 3414 MiBps")},
        {general,
         {{"ThroughputMode", "bursting"}, {"ProvisionedThroughputInMibps", nullptr}},
         {},
         {},
         bad_request("Provisioned throughput requires provisioned mode")},
        {provisioned,
         {{"ThroughputMode", "bursting"}, {"ProvisionedThroughputInMibps", 100}},
         {},
         {},
         bad_request("Provisioned throughput requires provisioned mode")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record.dump() + " " + c.body.dump());
        // `throughput` edits its argument in place, so it gets a copy and the row's own record
        // stays as the reference for the comparison after a refusal.
        json record = c.record;
        if (c.refusal) {
            // Reading and applying both happen inside the lambda, so a refusal from either step
            // would be caught.
            EXPECT_EQ(refusal_of([&] { throughput(record, throughput_of(members(c.body))); }),
                      *c.refusal);
            EXPECT_EQ(record, c.record) << "a refusal changes nothing";
            continue;
        }
        throughput(record, throughput_of(members(c.body)));
        EXPECT_EQ(record["ThroughputMode"], *c.mode);
        // `value` substitutes null for a missing member without inserting it, which `operator[]`
        // on a mutable record would do.
        EXPECT_EQ(record.value("ProvisionedThroughputInMibps", json()), *c.mibps);
        // JSON numbers compare equal across integer and float, so 3414 would match 3414.0 above;
        // the stored type needs its own check. The body's integer 3414 must end up as a float.
        if (c.mibps->is_number()) {
            EXPECT_TRUE(record["ProvisionedThroughputInMibps"].is_number_float());
        }
    }
}

// The rows follow the order of the checks: [1, 2, 3, 4] is refused for its length before its
// elements are looked at, and a policy with two members is refused before either name is judged.
// Three policies with distinct transitions are the longest list that passes.
TEST(EfsRules, LifecyclePoliciesTakeOneKnownTransitionEach) {
    // Builds a policy object with a single member; rows that need two members or a value that is
    // not text spell out the object themselves.
    const auto one = [](const char* member, const char* value) { return json{{member, value}}; };
    const struct {
        json value;
        std::optional<Refusal> refusal;
    } cases[] = {
        {json::array(), std::nullopt},
        {json::array({one("TransitionToIA", "AFTER_30_DAYS"),
                      one("TransitionToPrimaryStorageClass", "AFTER_1_ACCESS"),
                      one("TransitionToArchive", "AFTER_365_DAYS")}),
         std::nullopt},
        {json::object(), bad_request("LifecyclePolicies must be an array")},
        {json::array({1, 2, 3, 4}), bad_request("At most three lifecycle policies")},
        {json::array({{{"TransitionToIA", "AFTER_1_DAY"}, {"TransitionToArchive", "AFTER_1_DAY"}}}),
         bad_request("One transition per lifecycle policy")},
        {json::array({"TransitionToIA"}), bad_request("One transition per lifecycle policy")},
        {json::array({one("TransitionToGlacier", "AFTER_1_DAY")}),
         bad_request("Invalid lifecycle transition")},
        {json::array(
             {one("TransitionToIA", "AFTER_30_DAYS"), one("TransitionToIA", "AFTER_60_DAYS")}),
         bad_request("Invalid lifecycle policy")},
        {json::array({one("TransitionToIA", "AFTER_1_ACCESS")}),
         bad_request("Invalid lifecycle policy")},
        {json::array({one("TransitionToPrimaryStorageClass", "AFTER_1_DAY")}),
         bad_request("Invalid lifecycle policy")},
        {json::array({{{"TransitionToIA", 30}}}), bad_request("Invalid lifecycle policy")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        if (c.refusal) {
            EXPECT_EQ(refusal_of([&] { check_lifecycle(c.value); }), *c.refusal);
        } else {
            EXPECT_NO_THROW(check_lifecycle(c.value));
        }
    }
}

}  // namespace rules_cases
}  // namespace
}  // namespace quoravin::services::efs
