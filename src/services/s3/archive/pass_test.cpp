/*
 * Runs the lifecycle and restore passes against in-memory stores and a hand-moved clock, and
 * checks which records, blobs and uploads are left. Most tests store a lifecycle configuration,
 * write objects, move the clock to or just past a due moment, call reconcile_lifecycle and read
 * the bucket back. Others split a pass into collecting candidates and acting on one, to show that
 * a candidate is judged again when it is acted on. The last two drive the background loops on real
 * threads and count commits after a service is rebuilt from the same stores.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "models/date_time.hpp"
#include "services/background/background.hpp"
#include "services/loops/pace.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/archive/rules.hpp"
#include "services/s3/multipart/uploads.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3 {
namespace {

// The text has to be valid RFC 3339, as the parse result is dereferenced directly.
models::s3::Instant at(std::string_view text) { return *models::date_time::parse_rfc3339(text); }

// The require() method has no return value, so an empty body that simply returns lets each archive
// request through.
class AllowAll final : public role_authorizer::ArchiveAuthorizer {
  public:
    void require(std::string_view, std::string_view, const std::optional<std::string>&) const override {}
};

// Callers pass the Rule elements alone, one or several in a row, and this adds the root element
// around them.
std::string configuration(std::string_view rules) {
    return "<LifecycleConfiguration>" + std::string(rules) + "</LifecycleConfiguration>";
}

// Gives each test a fresh service with two buckets: "flat", which keeps no versions, and "kept",
// which has versioning enabled. The clock starts at 15:00 rather than midnight, so that rounding
// to the next midnight shows: one day from the start is 2024-03-11T15:00, but the work falls due
// at 2024-03-12T00:00.
struct PassFixture : ::testing::Test {
    PassFixture()
        : objects(std::make_shared<testing::TestObjects>()),
          clock(std::make_shared<clock::ManualClock>(at("2024-03-10T15:00:00Z"))),
          s3(S3::persistent(objects, std::make_shared<testing::MemoryCatalog>(),
                            std::make_shared<ids::RandomIds>(), clock)) {
        s3->archive().set_archive_authorizer(std::make_shared<AllowAll>());
        s3->bucket_settings().create_bucket_with_acl("flat", "us-east-1", std::nullopt);
        s3->bucket_settings().create_bucket_with_acl("kept", "us-east-1", std::nullopt);
        s3->bucket_settings().put_setting("kept", "versioning",
                                          "<VersioningConfiguration><Status>Enabled</Status>"
                                          "</VersioningConfiguration>");
    }

    // Counts delete markers as well as stored versions, and gives 0 when the key has no version
    // list.
    std::size_t versions(const std::string& bucket, const std::string& key) const {
        const auto* list = s3->bucket(bucket)->versions.find(key);
        return list ? list->size() : 0;
    }
    // A key whose newest version is a delete marker is not among the bucket's objects, so this is
    // false for it even while older versions remain.
    bool current(const std::string& bucket, const std::string& key) const {
        return s3->bucket(bucket)->objects.contains(key);
    }

    // Changes one stored version in place (index into the key's version list, or its current
    // record when the bucket keeps no versions), as Object Lock would have left it.
    void alter(const std::string& bucket, const std::string& key, std::size_t index,
               const std::function<void(models::s3::Object&)>& change) {
        // The version list runs from newest to oldest, so index 0 is the latest version. The
        // stored record is not edited: a copy is changed and swapped in for the old one through
        // objects::replace, and whoever still holds the old pointer keeps seeing the old values.
        s3->state().update(bucket, [&](Bucket& working) {
            const auto* list = working.versions.find(key);
            const auto old = list ? (*list)[index] : *working.objects.find(key);
            models::s3::Object changed = *old;
            change(changed);
            objects::replace(working, key, old, std::move(changed));
        });
    }
    void enable_mfa_delete(const std::string& bucket) {
        // Writes the setting straight into the bucket's state instead of going through
        // put_setting. This lets a test have MFA Delete and a lifecycle configuration on one
        // bucket, a pair that put_setting refuses when the lifecycle configuration comes second.
        s3->state().update(bucket, [](Bucket& working) {
            working.settings["versioning"] =
                "<VersioningConfiguration><Status>Enabled</Status><MfaDelete>Enabled</MfaDelete>"
                "</VersioningConfiguration>";
        });
    }

    // Members are initialised in the order of declaration, and s3 is built from objects and clock,
    // so it has to stay below them.
    std::shared_ptr<testing::TestObjects> objects;
    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<S3> s3;
};

// Keeps submitted work until the test runs it.
class LoopRunner final : public background::Background {
  public:
    // Nothing runs on submit, so a test can first check how much work was handed over and then
    // choose the threads that run it.
    void submit(background::Work work) override { queued.push_back(std::move(work)); }
    std::vector<background::Work> queued;
};

// Puts the same rules on both buckets and runs a pass one second before and exactly at the due
// midnight. Written on 2024-03-10 at 15:00 with one day to live, the object and the upload last
// through 2024-03-11T23:59:59 and go at 2024-03-12T00:00:00.
TEST_F(PassFixture, ExpiresFromTheMidnightAfterTheDays) {
    const auto rules = configuration(
        "<Rule><Status>Enabled</Status><Filter><Prefix>tmp/</Prefix></Filter>"
        "<Expiration><Days>1</Days></Expiration></Rule>"
        "<Rule><Status>Enabled</Status><Filter><Prefix>up/</Prefix></Filter>"
        "<AbortIncompleteMultipartUpload><DaysAfterInitiation>1</DaysAfterInitiation>"
        "</AbortIncompleteMultipartUpload></Rule>");
    for (const char* bucket : {"flat", "kept"}) {
        s3->bucket_settings().put_setting(bucket, "lifecycle", rules);
        s3->objects().put_object(bucket, "tmp/a", "body", {}, {});
        s3->objects().put_object(bucket, "keep/a", "body", {}, {});
        s3->uploads().initiate_upload(bucket, "up/a", {}, {});
    }
    // The blob's name is taken now because the record that carries it is gone after the second
    // pass.
    const auto blob = s3->bucket("flat")->objects.find("tmp/a")->get()->blob;
    clock->set(at("2024-03-11T23:59:59Z"));
    s3->archive().reconcile_lifecycle();
    EXPECT_TRUE(current("flat", "tmp/a"));
    EXPECT_EQ(s3->bucket("flat")->uploads.size(), 1u);

    clock->set(at("2024-03-12T00:00:00Z"));
    s3->archive().reconcile_lifecycle();
    // Unversioned: gone with its blob. Versioned: behind a delete marker, bytes kept.
    EXPECT_FALSE(current("flat", "tmp/a"));
    EXPECT_THROW(objects->get(blob), std::exception);
    EXPECT_FALSE(current("kept", "tmp/a"));
    // The two entries are the stored version and the delete marker that the pass put in front of
    // it.
    EXPECT_EQ(versions("kept", "tmp/a"), 2u);
    EXPECT_TRUE(s3->bucket("kept")->versions.find("tmp/a")->front()->delete_marker);
    EXPECT_TRUE(current("flat", "keep/a"));
    EXPECT_EQ(s3->bucket("flat")->uploads.size(), 0u);
    EXPECT_EQ(s3->bucket("kept")->uploads.size(), 0u);
}

// A delete marker is removed only when no other version stands behind it, and a transition changes
// a record's class while its blob and version id stay the same.
TEST_F(PassFixture, LoneMarkersGoAndTransitionsChangeOnlyTheClass) {
    s3->bucket_settings().put_setting(
        "kept", "lifecycle",
        configuration("<Rule><Status>Enabled</Status><Prefix>gone/</Prefix>"
                      "<Expiration><ExpiredObjectDeleteMarker>true"
                      "</ExpiredObjectDeleteMarker></Expiration></Rule>"
                      "<Rule><Status>Enabled</Status><Prefix>cold/</Prefix>" +
                      std::string("<Transition><Days>1</Days><StorageClass>"
                                  "STANDARD_IA</StorageClass></Transition>"
                                  "<Transition><Days>2</Days><StorageClass>"
                                  "DEEP_ARCHIVE</StorageClass></Transition>") +
                      "</Rule>"));
    // Deleting a key that was never written still leaves a marker in a versioned bucket, which
    // gives a marker with nothing behind it.
    s3->objects().delete_object("kept", "gone/lone", std::nullopt);
    s3->objects().put_object("kept", "gone/backed", "body", {}, {});
    s3->objects().delete_object("kept", "gone/backed", std::nullopt);
    s3->objects().put_object("kept", "cold/a", "body", {}, {});
    // Copies the pointer, not just a reference into the bucket, so the record from before the pass
    // can still be compared once the pass has replaced it.
    const auto before = *s3->bucket("kept")->objects.find("cold/a");
    // The two transitions fell due on 2024-03-12 and 2024-03-13, so both are open here. The
    // version goes to DEEP_ARCHIVE in a single pass, without a stop at STANDARD_IA.
    clock->set(at("2024-03-14T00:00:00Z"));
    s3->archive().reconcile_lifecycle();
    EXPECT_EQ(versions("kept", "gone/lone"), 0u);
    EXPECT_EQ(versions("kept", "gone/backed"), 2u);
    const auto after = *s3->bucket("kept")->objects.find("cold/a");
    EXPECT_EQ(archive::storage_class(*after), "DEEP_ARCHIVE");
    EXPECT_EQ(after->blob, before->blob);
    EXPECT_EQ(after->version_id, before->version_id);
    // Nothing is due twice.
    s3->archive().reconcile_lifecycle();
    // Compares addresses: a second transition would have stored a new record even if its content
    // were equal. Because `after` still owns the first one, its address cannot have been reused.
    EXPECT_EQ(s3->bucket("kept")->objects.find("cold/a")->get(), after.get());
    EXPECT_TRUE(s3->archive().lifecycle_transition_candidates().empty());
}

// Four writes leave v3 current and v2, v1 and v0 noncurrent. All three noncurrent versions are
// past their one day by 2024-03-20, but the newest, v2, is spared by the count of one, so v1 and
// v0 go and two versions remain.
TEST_F(PassFixture, NoncurrentVersionsKeepTheNewerOnes) {
    s3->bucket_settings().put_setting(
        "kept", "lifecycle",
        configuration("<Rule><Status>Enabled</Status><Filter/>"
                      "<NoncurrentVersionExpiration><NoncurrentDays>1</NoncurrentDays>"
                      "<NewerNoncurrentVersions>1</NewerNoncurrentVersions>"
                      "</NoncurrentVersionExpiration></Rule>"));
    for (int i = 0; i < 4; ++i)
        s3->objects().put_object("kept", "k", "v" + std::to_string(i), {}, {});
    clock->set(at("2024-03-20T00:00:00Z"));
    s3->archive().reconcile_lifecycle();
    // The current version and the newest noncurrent one stay.
    EXPECT_EQ(versions("kept", "k"), 2u);
}

// Between collecting and acting, the rule grows from 1 day to 30, which moves the due moment from
// 2024-03-12 to 2024-04-10. The candidate in hand is then refused, because expire_candidate goes
// by the configuration stored at that time and not by the one it was collected under.
TEST_F(PassFixture, AChangedConfigurationMakesCollectedWorkUndue) {
    s3->bucket_settings().put_setting(
        "flat", "lifecycle",
        configuration("<Rule><Status>Enabled</Status><Filter/>"
                      "<Expiration><Days>1</Days></Expiration></Rule>"));
    s3->objects().put_object("flat", "a", "body", {}, {});
    clock->set(at("2024-03-12T00:00:00Z"));
    const auto candidates = s3->archive().lifecycle_candidates();
    ASSERT_EQ(candidates.size(), 1u);
    s3->bucket_settings().put_setting(
        "flat", "lifecycle",
        configuration("<Rule><Status>Enabled</Status><Filter/>"
                      "<Expiration><Days>30</Days></Expiration></Rule>"));
    EXPECT_FALSE(s3->archive().expire_candidate(candidates[0]));
    EXPECT_TRUE(current("flat", "a"));
}

// The same check for transitions, where a handle also names its target class. It is acted on only
// while the stored rules still make that very class due.
TEST_F(PassFixture, AChangedConfigurationMakesCollectedTransitionsUndue) {
    const auto moving = [](std::string_view days, std::string_view storage_class) {
        return configuration("<Rule><Status>Enabled</Status><Filter/><Transition><Days>" +
                             std::string(days) + "</Days><StorageClass>" +
                             std::string(storage_class) + "</StorageClass></Transition></Rule>");
    };
    s3->bucket_settings().put_setting("flat", "lifecycle", moving("1", "GLACIER"));
    s3->objects().put_object("flat", "a", "body", {}, {});
    clock->set(at("2024-03-12T00:00:00Z"));
    const auto work = s3->archive().lifecycle_transition_candidates();
    ASSERT_EQ(work.size(), 1u);
    ASSERT_EQ(work[0].storage_class, "GLACIER");
    // Reads the bucket anew on each call, since a transition replaces the record and an earlier
    // pointer would go on showing the old class.
    const auto stored_class = [&] {
        return archive::storage_class(**s3->bucket("flat")->objects.find("a"));
    };
    // Not due any more, due to another class, or no configuration at all: the handle is skipped.
    for (const auto& document : {moving("30", "GLACIER"), moving("1", "DEEP_ARCHIVE")}) {
        s3->bucket_settings().put_setting("flat", "lifecycle", document);
        s3->archive().transition_version(work[0]);
        EXPECT_EQ(stored_class(), "STANDARD") << document;
    }
    s3->bucket_settings().delete_setting("flat", "lifecycle");
    s3->archive().transition_version(work[0]);
    EXPECT_EQ(stored_class(), "STANDARD");
    // With the first configuration back, the same handle works. The skips above therefore came
    // from the rules in force at the time, not from the handle having been used up.
    s3->bucket_settings().put_setting("flat", "lifecycle", moving("1", "GLACIER"));
    s3->archive().transition_version(work[0]);
    EXPECT_EQ(stored_class(), "GLACIER");
}

// Retention and legal hold block an expiration without cancelling it: the version stays due and
// goes on the first pass after the block has ended. One bucket shows this for a current object,
// the other for a noncurrent version.
TEST_F(PassFixture, ARetainedVersionIsSkippedAndRetriedOnEveryPass) {
    s3->bucket_settings().put_setting(
        "flat", "lifecycle",
        configuration("<Rule><Status>Enabled</Status><Filter/>"
                      "<Expiration><Days>1</Days></Expiration></Rule>"));
    s3->bucket_settings().put_setting(
        "kept", "lifecycle",
        configuration("<Rule><Status>Enabled</Status><Filter/>"
                      "<NoncurrentVersionExpiration><NoncurrentDays>1</NoncurrentDays>"
                      "</NoncurrentVersionExpiration></Rule>"));
    s3->objects().put_object("flat", "retained", "body", {}, {});
    s3->objects().put_object("flat", "free", "body", {}, {});
    for (const char* body : {"old", "older", "new"})
        s3->objects().put_object("kept", "k", body, {}, {});
    alter("flat", "retained", 0, [&](models::s3::Object& version) {
        version.retention_mode = "GOVERNANCE";
        version.retain_until = at("2024-03-13T12:00:00Z");
    });
    // Index 2 is the oldest of the three writes, "old"; index 0 is "new" and index 1 is "older".
    alter("kept", "k", 2, [](models::s3::Object& version) { version.legal_hold = true; });

    clock->advance(std::chrono::hours(33));  // 2024-03-12T00:00Z
    s3->archive().reconcile_lifecycle();
    EXPECT_TRUE(current("flat", "retained"));
    EXPECT_FALSE(current("flat", "free"));
    // The held oldest version stays; the one above it, not held, goes.
    ASSERT_EQ(versions("kept", "k"), 2u);
    EXPECT_TRUE(s3->bucket("kept")->versions.find("k")->back()->legal_hold);

    // Still retained a pass later; free once the retention has passed or the hold is lifted.
    s3->archive().reconcile_lifecycle();
    EXPECT_TRUE(current("flat", "retained"));
    // The held version has moved up to index 1, because "older" was removed from between it and
    // the current version.
    alter("kept", "k", 1, [](models::s3::Object& version) { version.legal_hold = false; });
    // 13:00 is one hour past the retention end of 12:00.
    clock->advance(std::chrono::hours(37));  // 2024-03-13T13:00Z
    s3->archive().reconcile_lifecycle();
    EXPECT_FALSE(current("flat", "retained"));
    EXPECT_EQ(versions("kept", "k"), 1u);
}

// MFA Delete stops what would remove or hide a version, namely both kinds of expiration and the
// removal of lone markers. Aborting uploads and changing the storage class go ahead in the same
// pass, under the same configuration.
TEST_F(PassFixture, AnMfaDeleteBucketKeepsItsObjectsButAbortsUploadsAndTransitions) {
    s3->bucket_settings().put_setting(
        "kept", "lifecycle",
        configuration("<Rule><Status>Enabled</Status><Filter/>"
                      "<Expiration><Days>1</Days></Expiration>"
                      "<NoncurrentVersionExpiration><NoncurrentDays>1</NoncurrentDays>"
                      "</NoncurrentVersionExpiration>"
                      "<AbortIncompleteMultipartUpload><DaysAfterInitiation>1"
                      "</DaysAfterInitiation></AbortIncompleteMultipartUpload>"
                      "<Transition><Days>1</Days><StorageClass>GLACIER</StorageClass>"
                      "</Transition></Rule>"
                      "<Rule><Status>Enabled</Status><Prefix>gone/</Prefix>"
                      "<Expiration><ExpiredObjectDeleteMarker>true</ExpiredObjectDeleteMarker>"
                      "</Expiration></Rule>"));
    s3->objects().put_object("kept", "a", "one", {}, {});
    s3->objects().put_object("kept", "a", "two", {}, {});
    s3->objects().delete_object("kept", "gone/lone", std::nullopt);
    s3->uploads().initiate_upload("kept", "up", {}, {});
    clock->set(at("2024-03-14T00:00:00Z"));
    // Expirations collected before MFA Delete was enabled are refused under the gate.
    const auto collected = s3->archive().lifecycle_candidates();
    EXPECT_EQ(collected.size(), 2u);
    enable_mfa_delete("kept");
    for (const auto& candidate : collected) EXPECT_FALSE(s3->archive().expire_candidate(candidate));
    // Kept as a copy of the text, to show at the end that the refused put_setting left the stored
    // configuration as it was.
    const std::string rules = s3->bucket("kept")->settings.at("lifecycle");

    s3->archive().reconcile_lifecycle();
    EXPECT_TRUE(current("kept", "a"));
    EXPECT_EQ(versions("kept", "a"), 2u);
    EXPECT_EQ(versions("kept", "gone/lone"), 1u);
    EXPECT_TRUE(s3->bucket("kept")->uploads.empty());
    EXPECT_EQ(archive::storage_class(**s3->bucket("kept")->objects.find("a")), "GLACIER");

    // And no lifecycle configuration may be stored on it while MFA Delete is on.
    EXPECT_EQ(test_support::outcome_line([&] {
                  s3->bucket_settings().put_setting(
                      "kept", "lifecycle",
                      configuration("<Rule><Status>Enabled</Status><Filter/>"
                                    "<Expiration><Days>9</Days></Expiration></Rule>"));
              }),
              "InvalidBucketState: MFA Delete cannot be combined with lifecycle configuration");
    EXPECT_EQ(s3->bucket("kept")->settings.at("lifecycle"), rules);
}

// Asks transition_due directly with parsed rules that are not stored on any bucket, so no pass
// runs and the answer depends only on the version, the rules and the clock.
TEST_F(PassFixture, TransitionChoiceTakesTheColdestDueClassAboveTheVersionsOwn) {
    const auto rules = lifecycle::rules(configuration(
        "<Rule><Status>Enabled</Status><Prefix>c/</Prefix>"
        "<Transition><Days>1</Days><StorageClass>STANDARD_IA</StorageClass></Transition>"
        "<Transition><Days>3</Days><StorageClass>DEEP_ARCHIVE</StorageClass></Transition>"
        "<Transition><Days>2</Days><StorageClass>GLACIER_IR</StorageClass></Transition></Rule>"
        "<Rule><Status>Enabled</Status><Filter><Tag><Key>t</Key><Value>1</Value></Tag></Filter>"
        "<Transition><Days>0</Days><StorageClass>ONEZONE_IA</StorageClass></Transition></Rule>"
        "<Rule><Status>Enabled</Status><Filter><Prefix>n</Prefix></Filter>"
        "<NoncurrentVersionTransition><NoncurrentDays>1</NoncurrentDays>"
        "<StorageClass>GLACIER</StorageClass><NewerNoncurrentVersions>2"
        "</NewerNoncurrentVersions></NoncurrentVersionTransition></Rule>"));
    s3->objects().put_object("kept", "c/plain", "body", {}, {});
    s3->objects().put_object("kept", "c/glacier", "body", {{"x-amz-storage-class", "GLACIER"}}, {});
    s3->objects().put_object("kept", "c/tagged", "body", {}, {{"t", "1"}});
    s3->objects().put_object("kept", "untagged", "body", {}, {});
    // Writes v0 to v4 one hour apart, from 15:00 to 19:00, so that each version is replaced at a
    // different time. Index 0 is then v4, the current one, and index 4 is v0.
    for (int i = 0; i < 5; ++i) {
        s3->objects().put_object("kept", "n", "v" + std::to_string(i), {}, {});
        clock->advance(std::chrono::hours(1));
    }
    // Turns an empty answer into "none", so that the table can hold plain strings for both
    // outcomes.
    const auto choice = [&](const std::string& key, std::size_t index = 0) {
        const auto bucket = s3->bucket("kept");
        return s3->archive()
            .transition_due(*bucket, key, *(*bucket->versions.find(key))[index], rules)
            .value_or("none");
    };
    // The c/ objects were written on 2024-03-10 at 15:00, so waits of 1, 2 and 3 days end at
    // midnight on the 12th, 13th and 14th, and the tag rule's 0 days at midnight on the 11th. For
    // "n" at index 3, which is v1, the day runs from 17:00, when v2 replaced it, and also ends at
    // midnight on the 12th.
    const struct {
        std::string now;
        std::string key;
        std::size_t index;
        std::string chosen;
    } cases[] = {
        {"2024-03-11T23:00:00Z", "c/plain", 0, "none"},
        {"2024-03-11T23:00:00Z", "c/tagged", 0, "ONEZONE_IA"},
        {"2024-03-11T23:00:00Z", "untagged", 0, "none"},
        {"2024-03-12T00:00:00Z", "c/plain", 0, "STANDARD_IA"},
        // Both rules apply to the tagged version; the colder class wins.
        {"2024-03-12T00:00:00Z", "c/tagged", 0, "ONEZONE_IA"},
        {"2024-03-13T00:00:00Z", "c/plain", 0, "GLACIER_IR"},
        {"2024-03-14T00:00:00Z", "c/plain", 0, "DEEP_ARCHIVE"},
        {"2024-03-14T00:00:00Z", "c/tagged", 0, "DEEP_ARCHIVE"},
        // A GLACIER version moves only to a colder class.
        {"2024-03-13T00:00:00Z", "c/glacier", 0, "none"},
        {"2024-03-14T00:00:00Z", "c/glacier", 0, "DEEP_ARCHIVE"},
        // The newest two noncurrent versions are kept where they are, whatever their age.
        {"2030-01-01T00:00:00Z", "n", 0, "none"},
        {"2030-01-01T00:00:00Z", "n", 1, "none"},
        {"2030-01-01T00:00:00Z", "n", 2, "none"},
        {"2030-01-01T00:00:00Z", "n", 3, "GLACIER"},
        {"2030-01-01T00:00:00Z", "n", 4, "GLACIER"},
        // Noncurrent days count from the moment the next newer version replaced it.
        {"2024-03-11T23:59:59Z", "n", 3, "none"},
        {"2024-03-12T00:00:00Z", "n", 3, "GLACIER"},
    };
    // The clock is set for each case, and also goes backwards, from 2030 to 2024 for the last two.
    for (const auto& test : cases) {
        clock->set(at(test.now));
        EXPECT_EQ(choice(test.key, test.index), test.chosen)
            << test.key << "[" << test.index << "] at " << test.now;
    }
}

TEST_F(PassFixture, TheLoopsRunOnTheirPaceAndEndWhenTheServiceIsReleased) {
    // The pace is built on the fixture's clock, so the loops' waits and the service's idea of now
    // belong to the same time.
    auto pace = std::make_shared<loops::ManualPace>(clock);
    auto runner = std::make_shared<LoopRunner>();
    // The expiration date is long past, so the object is due from the start and only the loop's
    // own wait keeps it alive.
    s3->bucket_settings().put_setting(
        "flat", "lifecycle",
        configuration("<Rule><Status>Enabled</Status><Prefix>tmp/</Prefix>"
                      "<Expiration><Date>2020-01-01T00:00:00Z</Date></Expiration>"
                      "</Rule>"));
    s3->objects().put_object("flat", "tmp/a", "body", {}, {});
    s3->objects().put_object("flat", "cold", "body", {{"x-amz-storage-class", "GLACIER"}}, {});
    ASSERT_EQ(s3->archive().request_restore("flat", "cold", std::nullopt, 1, "Standard"), 202);
    const auto state = [&] {
        return archive::restore(*s3->objects().metadata("flat", "cold", std::nullopt))->state;
    };
    archive::ArchiveLifecycle::start_lifecycle(s3, pace, runner, std::chrono::seconds(30));
    archive::ArchiveLifecycle::start_restores(s3, pace, runner);
    ASSERT_EQ(runner->queued.size(), 2u);
    std::atomic<int> ended = 0;
    // Checks below this point are EXPECT and not ASSERT: a failed ASSERT would leave the test
    // early, and destroying a thread that has not been joined ends the whole program.
    std::vector<std::thread> threads;
    for (auto& work : runner->queued) {
        // Each thread runs its own copy of the work and raises the count only after the loop has
        // returned, so `ended` counts finished loops.
        threads.emplace_back([&ended, work] {
            work();
            ++ended;
        });
    }
    // The restore pass comes first, one second on; the lifecycle pass thirty seconds on.
    EXPECT_EQ(pace->await_waiting(2), pace->now() + std::chrono::seconds(1));
    pace->advance(std::chrono::seconds(1));
    pace->await_waiting(2);
    EXPECT_EQ(state(), "InProgress");
    EXPECT_TRUE(current("flat", "tmp/a"));
    pace->advance(std::chrono::seconds(29));
    pace->await_waiting(2);
    EXPECT_EQ(state(), "Completed");
    EXPECT_FALSE(current("flat", "tmp/a"));

    // The loops hold the service only between their waits: once released it is gone, and the
    // next wake-up ends both loops though nothing asked them to stop.
    std::weak_ptr<S3> held = s3;
    // The await_waiting(2) above has to come first, as a loop in the middle of a pass would still
    // own the service. The queued work and the threads' copies of it are alive here too, so the
    // check also shows that they hold no owning pointer.
    s3.reset();
    EXPECT_TRUE(held.expired());
    pace->advance(std::chrono::seconds(30));
    // Real time is used because the loops end on their own threads after the wake-up. The limit of
    // ten seconds makes a loop that never ends fail the check below instead of hanging here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ended, 2);
    // Checked before stop() is called, which shows that the loops ended because the service was
    // gone.
    EXPECT_FALSE(pace->stopping());
    pace->stop();
    for (auto& thread : threads) thread.join();
}

// Does not use the fixture, because the service is built twice over the same object store and
// catalog, and the catalog's saves are watched.
TEST(LifecyclePass, ABucketsDueWorkGoesInCommitsOfAHundredAfterAReload) {
    auto objects = std::make_shared<testing::TestObjects>();
    auto catalog = std::make_shared<testing::MemoryCatalog>();
    auto clock = std::make_shared<clock::ManualClock>(at("2024-03-10T15:00:00Z"));
    std::vector<std::string> blobs;
    {
        // This service lives only to the end of the block. What the second one knows about the
        // objects, the rules and the pending restore comes from the two shared stores.
        const auto s3 = S3::persistent(objects, catalog, std::make_shared<ids::RandomIds>(), clock);
        s3->archive().set_archive_authorizer(std::make_shared<AllowAll>());
        s3->bucket_settings().create_bucket_with_acl("flat", "us-east-1", std::nullopt);
        s3->bucket_settings().put_setting(
            "flat", "lifecycle",
            configuration("<Rule><Status>Enabled</Status><Filter><Prefix>tmp/</Prefix>"
                          "</Filter><Expiration><Days>1</Days></Expiration></Rule>"));
        for (int i = 0; i < 250; ++i) {
            blobs.push_back(
                s3->objects().put_object("flat", "tmp/" + std::to_string(i), "b", {}, {})->blob);
        }
        s3->objects().put_object("flat", "keep", "b", {}, {});
        s3->objects().put_object("flat", "cold", "b", {{"x-amz-storage-class", "GLACIER"}}, {});
        EXPECT_EQ(s3->archive().request_restore("flat", "cold", std::nullopt, 1, "Bulk"), 202);
    }
    // The indexes are filed again from the loaded buckets.
    const auto s3 = S3::persistent(objects, catalog, std::make_shared<ids::RandomIds>(), clock);
    s3->archive().set_archive_authorizer(std::make_shared<AllowAll>());
    std::vector<std::string> saves;
    // Hooked in only after the setup and the reload, so the list holds just the saves made by the
    // passes below.
    catalog->on_save = [&](const std::string& name) { saves.push_back(name); };
    clock->set(at("2024-03-11T23:59:59Z"));
    s3->archive().reconcile_lifecycle();
    // A pass that finds nothing due saves nothing.
    EXPECT_TRUE(saves.empty());
    clock->set(at("2024-03-12T00:00:00Z"));
    s3->archive().reconcile_lifecycle();
    EXPECT_EQ(saves.size(), 3u);  // 100, 100 and 50 expirations
    // What is left is "keep", outside the rule's prefix, and "cold", whose restore is still
    // pending.
    EXPECT_EQ(s3->bucket("flat")->objects.size(), 2u);
    for (const auto& blob : blobs) EXPECT_THROW(objects->get(blob), std::exception);
    s3->state().check_totals();
    // The restore needs two passes to reach Completed, and each reports one record handled. After
    // that it is no longer a candidate, so the list is empty.
    EXPECT_EQ(s3->archive().reconcile_restores(100), 1u);
    EXPECT_EQ(s3->archive().reconcile_restores(100), 1u);
    EXPECT_EQ(archive::restore(**s3->bucket("flat")->objects.find("cold"))->state, "Completed");
    EXPECT_TRUE(s3->archive().restore_candidates().empty());
}

}  // namespace
}  // namespace quoravin::services::s3
