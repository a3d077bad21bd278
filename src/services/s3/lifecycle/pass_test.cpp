/*
 * Runs lifecycle passes against in-memory storage and a clock set by hand. Each test stores a
 * configuration and some objects, moves the clock past or just short of a due time, reconciles,
 * and looks at the bucket afterwards. Two buckets, one with versioning and one without, show the
 * two ways an object expires. One test applies a collected candidate itself to reach the moment
 * between collecting and changing, and the last one starts a second service on the same storage.
 */
#include <gtest/gtest.h>

#include "models/date_time.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/lifecycle/rules.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/testing/fakes.hpp"

namespace quoravin::services::s3 {
namespace {

// Dereferences the parse result unchecked, so the text must be a valid RFC 3339 time.
models::s3::Instant at(std::string_view text) { return *models::date_time::parse_rfc3339(text); }

class AllowAll final : public role_authorizer::ArchiveAuthorizer {
  public:
    // Refuses nothing, so transitions get past the permission check that transition_version makes
    // before anything else.
    void require(std::string_view, std::string_view, const std::optional<std::string>&) const override {}
};

// Adds the root element, so that a test spells out only its rules.
std::string configuration(std::string_view rules) {
    return "<LifecycleConfiguration>" + std::string(rules) + "</LifecycleConfiguration>";
}

struct PassFixture : ::testing::Test {
    // The clock starts at 15:00, not at midnight, so that rounding a due time up to the next
    // midnight makes a visible difference.
    PassFixture()
        : objects(std::make_shared<testing::TestObjects>()),
          clock(std::make_shared<clock::ManualClock>(at("2024-03-10T15:00:00Z"))),
          s3(S3::persistent(objects, std::make_shared<testing::MemoryCatalog>(),
                            std::make_shared<ids::RandomIds>(), clock)) {
        s3->set_archive_authorizer(std::make_shared<AllowAll>());
        s3->create_bucket_with_acl("flat", "us-east-1", std::nullopt);
        s3->create_bucket_with_acl("kept", "us-east-1", std::nullopt);
        s3->put_setting("kept", "versioning",
                        "<VersioningConfiguration><Status>Enabled</Status>"
                        "</VersioningConfiguration>");
    }

    // Counts delete markers as well, and gives 0 for a key without a version list.
    std::size_t versions(const std::string& bucket, const std::string& key) const {
        const auto* list = s3->bucket(bucket)->versions.find(key);
        return list ? list->size() : 0;
    }
    // False also for a key that is hidden behind a delete marker.
    bool current(const std::string& bucket, const std::string& key) const {
        return s3->bucket(bucket)->objects.contains(key);
    }

    // The storage and the clock must stay declared before s3: members are initialised in this
    // order, and the service is built from both.
    std::shared_ptr<testing::TestObjects> objects;
    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<S3> s3;
};

TEST_F(PassFixture, ExpiresFromTheMidnightAfterTheDays) {
    // One day after 10 March 15:00 is 11 March 15:00, which is rounded up to 12 March 00:00.
    // Expirations and aborted uploads follow the same reckoning.
    const auto rules = configuration(
        "<Rule><Status>Enabled</Status><Filter><Prefix>tmp/</Prefix></Filter>"
        "<Expiration><Days>1</Days></Expiration></Rule>"
        "<Rule><Status>Enabled</Status><Filter><Prefix>up/</Prefix></Filter>"
        "<AbortIncompleteMultipartUpload><DaysAfterInitiation>1</DaysAfterInitiation>"
        "</AbortIncompleteMultipartUpload></Rule>");
    for (const char* bucket : {"flat", "kept"}) {
        s3->put_setting(bucket, "lifecycle", rules);
        s3->put_object(bucket, "tmp/a", "body", {}, {});
        s3->put_object(bucket, "keep/a", "body", {}, {});
        s3->initiate_upload(bucket, "up/a", {}, {});
    }
    // Noted while the object still exists, to look for its bytes after it has expired.
    const auto blob = s3->bucket("flat")->objects.find("tmp/a")->get()->blob;
    // One second before the due midnight, though more than a full day after the writes: nothing
    // may go yet.
    clock->set(at("2024-03-11T23:59:59Z"));
    s3->reconcile_lifecycle();
    EXPECT_TRUE(current("flat", "tmp/a"));
    EXPECT_EQ(s3->bucket("flat")->uploads.size(), 1u);

    clock->set(at("2024-03-12T00:00:00Z"));
    s3->reconcile_lifecycle();
    // Unversioned: gone with its blob. Versioned: behind a delete marker, bytes kept.
    EXPECT_FALSE(current("flat", "tmp/a"));
    EXPECT_THROW(objects->get(blob), std::exception);
    EXPECT_FALSE(current("kept", "tmp/a"));
    // The new marker and the version it hides.
    EXPECT_EQ(versions("kept", "tmp/a"), 2u);
    EXPECT_TRUE(s3->bucket("kept")->versions.find("tmp/a")->front()->delete_marker);
    // Lies outside the prefix of both rules.
    EXPECT_TRUE(current("flat", "keep/a"));
    EXPECT_EQ(s3->bucket("flat")->uploads.size(), 0u);
    EXPECT_EQ(s3->bucket("kept")->uploads.size(), 0u);
}

TEST_F(PassFixture, LoneMarkersGoAndTransitionsChangeOnlyTheClass) {
    s3->put_setting("kept", "lifecycle",
                    configuration("<Rule><Status>Enabled</Status><Prefix>gone/</Prefix>"
                                  "<Expiration><ExpiredObjectDeleteMarker>true"
                                  "</ExpiredObjectDeleteMarker></Expiration></Rule>"
                                  "<Rule><Status>Enabled</Status><Prefix>cold/</Prefix>"
                                  + std::string("<Transition><Days>1</Days><StorageClass>"
                                                "STANDARD_IA</StorageClass></Transition>"
                                                "<Transition><Days>2</Days><StorageClass>"
                                                "DEEP_ARCHIVE</StorageClass></Transition>") +
                                  "</Rule>"));
    // Deleting a key that was never written leaves a marker with nothing behind it, which is the
    // case the rule removes.
    s3->delete_object("kept", "gone/lone", std::nullopt);
    // Here the marker hides a real version, so the list has two entries and the marker must stay.
    s3->put_object("kept", "gone/backed", "body", {}, {});
    s3->delete_object("kept", "gone/backed", std::nullopt);
    s3->put_object("kept", "cold/a", "body", {}, {});
    const auto before = *s3->bucket("kept")->objects.find("cold/a");
    // The transitions fell due on 12 and 13 March, so both compete now and the object skips
    // STANDARD_IA.
    clock->set(at("2024-03-14T00:00:00Z"));
    s3->reconcile_lifecycle();
    EXPECT_EQ(versions("kept", "gone/lone"), 0u);
    EXPECT_EQ(versions("kept", "gone/backed"), 2u);
    const auto after = *s3->bucket("kept")->objects.find("cold/a");
    EXPECT_EQ(archive::storage_class(*after), "DEEP_ARCHIVE");
    // The same blob and version id show that the move rewrote neither the bytes nor the version.
    EXPECT_EQ(after->blob, before->blob);
    EXPECT_EQ(after->version_id, before->version_id);
    // Nothing is due twice.
    s3->reconcile_lifecycle();
    // Compares the record's address: a second transition would have put a new record in its place.
    EXPECT_EQ(s3->bucket("kept")->objects.find("cold/a")->get(), after.get());
    EXPECT_TRUE(s3->lifecycle_transition_candidates().empty());
}

TEST_F(PassFixture, NoncurrentVersionsKeepTheNewerOnes) {
    s3->put_setting("kept", "lifecycle",
                    configuration("<Rule><Status>Enabled</Status><Filter/>"
                                  "<NoncurrentVersionExpiration><NoncurrentDays>1</NoncurrentDays>"
                                  "<NewerNoncurrentVersions>1</NewerNoncurrentVersions>"
                                  "</NoncurrentVersionExpiration></Rule>"));
    // Leaves v3 current at index 0, then v2, v1 and v0. With one newer noncurrent version to keep,
    // v2 stays and the other two expire. Once v1 is gone v0 moves from index 3 to 2, which is
    // still beyond the limit.
    for (int i = 0; i < 4; ++i) s3->put_object("kept", "k", "v" + std::to_string(i), {}, {});
    clock->set(at("2024-03-20T00:00:00Z"));
    s3->reconcile_lifecycle();
    // The current version and the newest noncurrent one stay.
    EXPECT_EQ(versions("kept", "k"), 2u);
}

TEST_F(PassFixture, AChangedConfigurationMakesCollectedWorkUndue) {
    s3->put_setting("flat", "lifecycle",
                    configuration("<Rule><Status>Enabled</Status><Filter/>"
                                  "<Expiration><Days>1</Days></Expiration></Rule>"));
    s3->put_object("flat", "a", "body", {}, {});
    clock->set(at("2024-03-12T00:00:00Z"));
    // Collects without applying, so that the configuration can change in between as it might under
    // a concurrent request.
    const auto candidates = s3->lifecycle_candidates();
    ASSERT_EQ(candidates.size(), 1u);
    // With 30 days the object is not due before April, while the candidate was collected under the
    // one-day rule.
    s3->put_setting("flat", "lifecycle",
                    configuration("<Rule><Status>Enabled</Status><Filter/>"
                                  "<Expiration><Days>30</Days></Expiration></Rule>"));
    // The fresh check under the gate reads the new rules and turns the old candidate down.
    EXPECT_FALSE(s3->expire_candidate(candidates[0]));
    EXPECT_TRUE(current("flat", "a"));
}

TEST(LifecyclePass, ABucketsDueWorkGoesInCommitsOfAHundredAfterAReload) {
    // Storage, catalogue and clock live outside the block below, so they outlast the first service
    // and the second one finds its buckets in them.
    auto objects = std::make_shared<testing::TestObjects>();
    auto catalog = std::make_shared<testing::MemoryCatalog>();
    auto clock = std::make_shared<clock::ManualClock>(at("2024-03-10T15:00:00Z"));
    std::vector<std::string> blobs;
    {
        const auto s3 = S3::persistent(objects, catalog, std::make_shared<ids::RandomIds>(), clock);
        s3->set_archive_authorizer(std::make_shared<AllowAll>());
        s3->create_bucket_with_acl("flat", "us-east-1", std::nullopt);
        s3->put_setting("flat", "lifecycle",
                        configuration("<Rule><Status>Enabled</Status><Filter><Prefix>tmp/</Prefix>"
                                      "</Filter><Expiration><Days>1</Days></Expiration></Rule>"));
        for (int i = 0; i < 250; ++i) {
            blobs.push_back(s3->put_object("flat", "tmp/" + std::to_string(i), "b", {}, {})->blob);
        }
        s3->put_object("flat", "keep", "b", {}, {});
        // An archived object with a restore under way, outside the expiring prefix; it has to come
        // through both the reload and the passes.
        s3->put_object("flat", "cold", "b", {{"x-amz-storage-class", "GLACIER"}}, {});
        EXPECT_EQ(s3->request_restore("flat", "cold", std::nullopt, 1, "Bulk"), 202);
    }
    // The indexes are filed again from the loaded buckets.
    const auto s3 = S3::persistent(objects, catalog, std::make_shared<ids::RandomIds>(), clock);
    s3->set_archive_authorizer(std::make_shared<AllowAll>());
    std::vector<std::string> saves;
    // Attached after the set-up, so that only the saves made by the passes are recorded.
    catalog->on_save = [&](const std::string& name) { saves.push_back(name); };
    clock->set(at("2024-03-11T23:59:59Z"));
    s3->reconcile_lifecycle();
    // A pass that finds nothing due must not write to the catalogue at all.
    EXPECT_TRUE(saves.empty());
    clock->set(at("2024-03-12T00:00:00Z"));
    s3->reconcile_lifecycle();
    EXPECT_EQ(saves.size(), 3u);  // 100, 100 and 50 expirations
    // "keep" and "cold" remain.
    EXPECT_EQ(s3->bucket("flat")->objects.size(), 2u);
    for (const auto& blob : blobs) EXPECT_THROW(objects->get(blob), std::exception);
    s3->check_totals();
    // The restore request was made through the first service. It takes two runs to reach
    // "Completed", each reporting one object handled, and after that it is no longer a candidate.
    EXPECT_EQ(s3->reconcile_restores(100), 1u);
    EXPECT_EQ(s3->reconcile_restores(100), 1u);
    EXPECT_EQ(archive::restore(**s3->bucket("flat")->objects.find("cold"))->state, "Completed");
    EXPECT_TRUE(s3->restore_candidates().empty());
}

}  // namespace
}  // namespace quoravin::services::s3
