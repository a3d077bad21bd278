/*
 * Runs batch_copy, batch_metadata and batch_receipt against an S3 service opened over an in-memory
 * catalog and a clock the tests set by hand. Each test gets a fresh fixture, so receipt ids may
 * recur between tests, but within one test a repeated id on the same bucket turns the call into
 * one that changes nothing. Outcomes are compared as text: "passed", or the error's code, status
 * and message. What was stored is then read back from the bucket's published record.
 */
#include "services/s3/batch/batch_changes.hpp"

#include <gtest/gtest.h>

#include "models/date_time.hpp"
#include "services/clock/clock.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/s3_shared_test.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_planted.hpp"

namespace quoravin::services::s3::batch {
namespace {

using models::date_time::Instant;
using testing::outcome;

const std::string kBatchRole = "arn:aws:iam::000000000000:role/batch";

// The parse result is dereferenced unchecked, so `text` must be a valid RFC 3339 time.
Instant batch_time(std::string_view text) { return *models::date_time::parse_rfc3339(text); }

// "src" holds a.txt (content type, metadata, a tag, an internal header); "dst" is versioned;
// "locked" has Object Lock and holds l.txt; "plain" holds p.txt without Object Lock.
struct BatchChangesFixture : ::testing::Test {
    BatchChangesFixture() {
        // Object Lock stands here as a bare "<x/>" document: the tests need the setting to be
        // present and set each retention themselves.
        const testing::PlantedBucket planted[] = {
            {"src", {}},
            {"dst", {{"versioning", testing::versioning_enabled}}},
            {"locked", {{"versioning", testing::versioning_enabled}, {"object-lock", "<x/>"}}},
            {"plain", {}},
        };
        // The bucket rows go into the catalog before the service opens over it; the objects are
        // then stored through the service itself.
        testing::plant(*catalog, planted);
        s3 = testing::open_over(catalog, clock);
        s3->objects().put_object("src", "a.txt", "alpha",
                                 {{"content-type", "text/plain"},
                                  {"x-amz-meta-colour", "blue"},
                                  {"x-quoravin-internal", "x"}},
                                 {{"k", "v"}});
        s3->objects().put_object("locked", "l.txt", "locked", {}, {});
        s3->objects().put_object("plain", "p.txt", "plain", {}, {});
    }
    // A key without any version has no list at all, which counts as 0.
    std::size_t versions(const std::string& bucket, const std::string& key) const {
        const auto* list = s3->bucket(bucket)->versions.find(key);
        return list ? list->size() : 0;
    }
    // The key must have a current object: the lookup is dereferenced without a check.
    ObjectPtr current(const std::string& bucket, const std::string& key) const {
        return *s3->bucket(bucket)->objects.find(key);
    }

    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(batch_time("2026-12-15T10:00:00Z"));
    // The catalog and the clock are held apart from the service, so that a test can open a second
    // service over the same rows and the same time.
    std::shared_ptr<testing::MemoryCatalog> catalog = std::make_shared<testing::MemoryCatalog>();
    std::shared_ptr<S3> s3;
};

TEST_F(BatchChangesFixture, ACopyRunTwiceWithOneReceiptStoresOneVersion) {
    const auto source = s3->objects().metadata("src", "a.txt", std::nullopt);
    models::caller::Caller caller;
    caller.arn = kBatchRole;
    EXPECT_FALSE(batch_receipt(*s3, "dst", "job:0"));
    // The first run stores the copy and its receipt. The second finds "job:0" and stores nothing,
    // so the versioned bucket ends with 1 version; without the receipt it would hold 2.
    for (int run = 0; run < 2; ++run) {
        batch_copy(*s3, "dst", "copies/a.txt", "alpha", *source, caller, "job:0");
    }
    EXPECT_TRUE(batch_receipt(*s3, "dst", "job:0"));
    EXPECT_EQ(versions("dst", "copies/a.txt"), 1u);
    const auto copy = current("dst", "copies/a.txt");
    EXPECT_EQ(copy->headers.at("content-type"), "text/plain");
    EXPECT_EQ(copy->headers.at("x-amz-meta-colour"), "blue");
    // The source carries this header, so its absence shows that the copy dropped it and did not
    // merely lack it.
    EXPECT_FALSE(copy->headers.contains("x-quoravin-internal"));
    EXPECT_EQ(copy->tags, (std::vector<Tag>{{"k", "v"}}));
    EXPECT_EQ(s3->objects().fetch_version("dst", "copies/a.txt", std::nullopt).body, "alpha");
    // Another receipt is another change.
    batch_copy(*s3, "dst", "copies/a.txt", "alpha", *source, caller, "job:1");
    EXPECT_EQ(versions("dst", "copies/a.txt"), 2u);
    // A missing bucket is an error, not a receipt that is absent.
    EXPECT_EQ(outcome([&] { batch_receipt(*s3, "gone", "job:0"); }),
              "NoSuchBucket 404 The specified bucket does not exist");
}

// The second service shares only the catalog and the clock with the first, so it can know "job:7"
// only from the committed rows. "job:8" shows that it does not report every id as held.
TEST_F(BatchChangesFixture, ReceiptsSurviveARestart) {
    batch_metadata(*s3, "src", "a.txt", std::nullopt, {}, "job:7", clock->now());
    s3 = testing::open_over(catalog, clock);
    EXPECT_TRUE(batch_receipt(*s3, "src", "job:7"));
    EXPECT_FALSE(batch_receipt(*s3, "src", "job:8"));
}

// The steps run in order on one service and build on each other: "tags removed" needs the tags of
// the step before it, and each retention is judged against the last one that passed.
TEST_F(BatchChangesFixture, MetadataChanges) {
    using Kind = MetadataChange::Kind;
    // Only the three fields a retention uses are set; the others keep their defaults.
    const auto retention = [](std::string until, std::string mode) {
        MetadataChange change;
        change.kind = Kind::retention;
        change.retain_until = std::move(until);
        change.mode = std::move(mode);
        return change;
    };
    // The third field is the state of the legal hold: `hold` and `release` differ in nothing else.
    MetadataChange tags{Kind::put_tags, {{"a", "1"}}, false, {}, {}};
    MetadataChange untag{Kind::delete_tags, {}, false, {}, {}};
    MetadataChange hold{Kind::legal_hold, {}, true, {}, {}};
    MetadataChange release{Kind::legal_hold, {}, false, {}, {}};
    struct Step {
        const char* name;
        const char* bucket;
        const char* key;
        MetadataChange change;
        std::string expected;
        // Left null, a step checks its outcome alone.
        std::function<bool(const models::s3::Object&)> holds = nullptr;
    };
    // On "l.txt" the clock stays at 2026-12-15. GOVERNANCE until 2027-01-01 passes, and 2026-12-31
    // is then refused although it is after now, being a day shorter. COMPLIANCE until 2027-02-01
    // is longer and passes. GOVERNANCE until 2027-03-01 is refused although longer still, because
    // it would give up COMPLIANCE in force.
    const Step steps[] = {
        {"tags replaced", "src", "a.txt", tags, "passed",
         [](const auto& o) {
             return o.tags == std::vector<Tag>{{"a", "1"}};
         }},
        {"tags removed", "src", "a.txt", untag, "passed",
         [](const auto& o) { return o.tags.empty(); }},
        {"removing no tags", "src", "a.txt", untag, "passed"},
        {"a missing key", "src", "none", untag, "NoSuchKey 404 Object does not exist"},
        {"a hold without Object Lock", "plain", "p.txt", hold,
         "InvalidRequest 400 Object Lock is not enabled"},
        {"a retention without Object Lock", "plain", "p.txt",
         retention("2027-01-01T00:00:00Z", "GOVERNANCE"),
         "InvalidRequest 400 Object Lock is not enabled"},
        {"a hold", "locked", "l.txt", hold, "passed", [](const auto& o) { return o.legal_hold; }},
        {"a hold cleared", "locked", "l.txt", release, "passed",
         [](const auto& o) { return !o.legal_hold; }},
        {"a date that does not read", "locked", "l.txt", retention("tomorrow", "GOVERNANCE"),
         "InvalidRequest 400 Invalid date"},
        {"a date equal to now", "locked", "l.txt", retention("2026-12-15T10:00:00Z", "GOVERNANCE"),
         "AccessDenied 403 Access denied"},
        {"a date in the past", "locked", "l.txt", retention("2020-01-01T00:00:00Z", "GOVERNANCE"),
         "AccessDenied 403 Access denied"},
        {"GOVERNANCE, in another offset", "locked", "l.txt",
         retention("2027-01-01T02:00:00+02:00", "GOVERNANCE"), "passed",
         [](const auto& o) {
             // 02:00 at offset +02:00 is midnight UTC, so the stored instant must equal
             // 2027-01-01T00:00:00Z.
             return o.retention_mode == "GOVERNANCE" &&
                    o.retain_until == batch_time("2027-01-01T00:00:00Z");
         }},
        {"GOVERNANCE shortened", "locked", "l.txt", retention("2026-12-31T00:00:00Z", "GOVERNANCE"),
         "AccessDenied 403 Access denied"},
        {"GOVERNANCE made COMPLIANCE and longer", "locked", "l.txt",
         retention("2027-02-01T00:00:00Z", "COMPLIANCE"), "passed",
         [](const auto& o) { return o.retention_mode == "COMPLIANCE"; }},
        {"COMPLIANCE given up", "locked", "l.txt", retention("2027-03-01T00:00:00Z", "GOVERNANCE"),
         "AccessDenied 403 Access denied"},
    };
    // The steps use "job:0" to "job:14". A shared id would make a later step on the same bucket
    // pass without being judged.
    int receipt = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(outcome([&] {
                      batch_metadata(*s3, step.bucket, step.key, std::nullopt, step.change,
                                     "job:" + std::to_string(receipt++), clock->now());
                  }),
                  step.expected)
            << step.name;
        // The object is fetched anew after each step, so that the check sees the record the step
        // committed.
        if (step.holds) {
            EXPECT_TRUE(step.holds(*current(step.bucket, step.key))) << step.name;
        }
    }
    // Once the COMPLIANCE date has passed any mode and any later date may follow.
    clock->set(batch_time("2027-02-02T00:00:00Z"));
    // The COMPLIANCE retention ended on 2027-02-01, a day before the clock's new time, so
    // GOVERNANCE until 2027-02-03 is judged only against now.
    EXPECT_EQ(outcome([&] {
                  batch_metadata(*s3, "locked", "l.txt", std::nullopt,
                                 retention("2027-02-03T00:00:00Z", "GOVERNANCE"), "job:expired",
                                 clock->now());
              }),
              "passed");
    EXPECT_EQ(current("locked", "l.txt")->retention_mode, "GOVERNANCE");
    // A receipt already held changes nothing, even a change that would be refused now.
    EXPECT_EQ(outcome([&] {
                  // A date in 2020 would be "AccessDenied" under a fresh id, so passing here shows
                  // that the receipt is looked up before the date is judged.
                  batch_metadata(*s3, "locked", "l.txt", std::nullopt,
                                 retention("2020-01-01T00:00:00Z", "GOVERNANCE"), "job:expired",
                                 clock->now());
              }),
              "passed");
}

TEST_F(BatchChangesFixture, AVersionIsChangedAloneAndADeleteMarkerIsMissing) {
    s3->objects().put_object("locked", "l.txt", "second", {}, {});
    const auto* list = s3->bucket("locked")->versions.find("l.txt");
    // This has to stop the test on failure, since the next line reads the second entry.
    ASSERT_EQ(list->size(), 2u);
    // The newest version comes first, so index 1 is the one the fixture stored. Its id is copied
    // out here because the next change publishes a new bucket record.
    const std::string older = *(*list)[1]->version_id;
    MetadataChange tags{MetadataChange::Kind::put_tags, {{"old", "1"}}, false, {}, {}};
    batch_metadata(*s3, "locked", "l.txt", older, tags, "job:0", clock->now());
    EXPECT_TRUE(current("locked", "l.txt")->tags.empty());
    // The list is looked up again: `list` belongs to the record from before the change.
    EXPECT_EQ((*s3->bucket("locked")->versions.find("l.txt"))[1]->tags, tags.tags);
    // Deleting without a version in a versioned bucket puts a delete marker on top. The older
    // versions remain, yet a change that names no version meets the marker and is refused.
    s3->objects().delete_object("locked", "l.txt", std::nullopt);
    EXPECT_EQ(outcome([&] {
                  batch_metadata(*s3, "locked", "l.txt", std::nullopt, tags, "job:1", clock->now());
              }),
              "NoSuchKey 404 Object does not exist");
    EXPECT_EQ(outcome([&] {
                  // An unknown version id gives the same error as a delete marker, although the
                  // key still has versions.
                  batch_metadata(*s3, "locked", "l.txt", "no-such-version", tags, "job:2",
                                 clock->now());
              }),
              "NoSuchKey 404 Object does not exist");
}

}  // namespace
}  // namespace quoravin::services::s3::batch
