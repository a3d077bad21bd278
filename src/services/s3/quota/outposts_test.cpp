/*
 * Runs one sequence of bucket changes through the kept figures and through the whole-state check,
 * and expects the same outcome from both. The steps build on each other: a passing step becomes
 * the base of the next, while a refused one leaves the state and the figures as they were.
 * Comparing with a fresh walk after a passing step finds figures that drift even when the outcome
 * is still right.
 */
#include "services/s3/quota/outposts.hpp"

#include <gtest/gtest.h>

#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::quota {
namespace {

using models::s3::Bucket;

// Both refusals share the code and the status, so only the message tells an exhausted Outpost from
// an unreadable capacity.
const std::string kExhausted = "InsufficientStorage 507 Configured Outposts capacity is exhausted";
const std::string kQuota = "InsufficientStorage 507 The configured S3 storage quota is exhausted";

// The bucket `name` on `outpost` (none: off every Outpost) with `capacity`, filing one object of
// `size` bytes per blob named in `blobs`.
Bucket bucket(const std::string& name, const char* outpost, const char* capacity,
              const std::vector<std::pair<std::string, std::uint64_t>>& blobs) {
    Bucket value;
    value.name = name;
    value.region = "us-east-1";
    if (outpost) {
        // The bucket's name follows "/bucket/", so two buckets have different markers and still
        // share the Outpost before it.
        value.settings["x-quoravin-outposts-arn"] = std::string(outpost) + "/bucket/" + name;
        value.settings["x-quoravin-outposts-capacity"] = capacity;
    }
    for (const auto& [blob, size] : blobs) {
        models::s3::Object object;
        object.blob = blob;
        object.size = size;
        value.objects.insert_or_assign("key-" + blob, models::s3::seal(std::move(object)));
    }
    return value;
}

// Each step changes one bucket, checked against the figures kept so far and against the whole
// state checked bucket by bucket; both must agree, and a passing step's figures must equal a
// fresh walk of the new state.
TEST(Outposts, TheKeptCheckAgreesWithTheWholeStateCheck) {
    struct Step {
        const char* name;
        std::string bucket;
        std::optional<Bucket> value;  // none: the bucket is removed
        std::string outcome;
    };
    // The blob "sixty" filed by both buckets costs 60 of 100. Adding "fifty" makes 110, refused by
    // the 100 of "one" although "two" now allows 200. Later "one" files 60 + 40 = 100, which fits
    // exactly. The unmarked "two" may file 500 bytes, as no Outpost counts them. The last step,
    // with a capacity of 10, passes only if the removal of "one" took its 100 bytes along.
    const Step steps[] = {
        {"a first bucket on o-1", "one", bucket("one", "arn:o-1", "100", {{"sixty", 60}}),
         "passed"},
        {"a second of equal capacity", "two", bucket("two", "arn:o-1", "100", {}), "passed"},
        {"a shared blob counts once", "two", bucket("two", "arn:o-1", "100", {{"sixty", 60}}),
         "passed"},
        {"raising one of two equal capacities leaves the other", "two",
         bucket("two", "arn:o-1", "200", {{"sixty", 60}, {"fifty", 50}}), kExhausted},
        {"lowering one below the bytes", "one", bucket("one", "arn:o-1", "50", {{"sixty", 60}}),
         kExhausted},
        {"moving to an Outpost too small", "two", bucket("two", "arn:o-2", "50", {{"sixty", 60}}),
         kExhausted},
        {"moving to one large enough", "two", bucket("two", "arn:o-2", "70", {{"sixty", 60}}),
         "passed"},
        {"the old Outpost keeps the shared blob", "one",
         bucket("one", "arn:o-1", "100", {{"sixty", 60}, {"forty", 40}}), "passed"},
        {"an unreadable capacity", "three", bucket("three", "arn:o-2", "1e3", {}), kQuota},
        {"a marker that is not UTF-8", "three", bucket("three", "arn:o-\xff", "10", {}),
         "InternalFailure 500 Invalid Outposts model marker"},
        {"off every Outpost", "two", bucket("two", nullptr, nullptr, {{"sixty", 60}, {"big", 500}}),
         "passed"},
        {"a bucket removed", "one", std::nullopt, "passed"},
        {"the removed bucket's blobs leave its Outpost", "four",
         bucket("four", "arn:o-1", "10", {}), "passed"},
    };
    BucketMap state;
    Outposts kept = Outposts::walk(state);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto found = state.find(step.bucket);
        const Bucket* before = found != state.end() ? found->second.get() : nullptr;
        // A null value stands for a removed bucket, both for `change` and for the next state
        // below.
        const auto after = step.value ? models::s3::seal(*step.value) : nullptr;
        const Outposts::Change change = kept.change(before, after.get());
        // Built as a copy, so a refused step leaves `state` as the base for the following one.
        BucketMap next = state;
        if (after) {
            next.insert_or_assign(step.bucket, after);
        } else {
            next.erase(step.bucket);
        }
        EXPECT_EQ(testing::outcome([&] { kept.check(change); }), step.outcome);
        EXPECT_EQ(testing::outcome([&] { Outposts::check_all(next); }), step.outcome);
        // A refused change must not be applied; the next step starts from the figures before it.
        if (step.outcome != "passed") continue;
        kept.apply(change);
        state = std::move(next);
        // The comparison covers members, capacities, reference counts and sizes, and would also
        // find an empty Outpost left behind.
        EXPECT_TRUE(kept == Outposts::walk(state));
    }
}

}  // namespace
}  // namespace quoravin::services::s3::quota
