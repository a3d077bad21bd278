/*
 * Drives restore requests, passes and reads against a service built on in-memory fakes, with a
 * clock that the tests set by hand. Each test asks for a restore, calls reconcile_restores itself
 * to move the job one step at a time, and then looks at the stored job, the response header and
 * whether the object may be read. Failures are brought about through two shared switches, one on
 * the object store and one on the authorizer. Time matters in two places, when a lease is computed
 * and when it is compared with now, so the clock is set between steps where expiry is tested.
 */
#include <gtest/gtest.h>

#include "models/date_time.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3 {
namespace {

using models::error::AwsError;

// The text must be a valid timestamp, since the parsed result is dereferenced without a check.
models::s3::Instant at(std::string_view text) { return *models::date_time::parse_rfc3339(text); }

// Accepts every archive action until refuse is set. The fixture keeps a pointer to the same
// instance it gives the service, so a test can turn refusals on between two passes.
class SwitchAuthorizer final : public role_authorizer::ArchiveAuthorizer {
  public:
    void require(std::string_view, std::string_view, const std::optional<std::string>&) const override {
        if (refuse) throw AwsError("AccessDenied", "Access Denied", 403);
    }
    mutable std::atomic<bool> refuse{false};
};

// Starts each test with a bucket holding one GLACIER object, one DEEP_ARCHIVE object and one
// stored without a class, which needs no restore. The authorizer is set before any request, as
// request_restore answers NotImplemented without a provider.
struct RestoreFixture : ::testing::Test {
    RestoreFixture()
        : objects(std::make_shared<testing::TestObjects>()),
          clock(std::make_shared<clock::ManualClock>(at("2026-12-15T18:14:35Z"))),
          s3(S3::persistent(objects, std::make_shared<testing::MemoryCatalog>(),
                            std::make_shared<ids::RandomIds>(), clock)),
          authorizer(std::make_shared<SwitchAuthorizer>()) {
        s3->bucket_settings().create_bucket_with_acl("bkt", "us-east-1", std::nullopt);
        s3->archive().set_archive_authorizer(authorizer);
        s3->objects().put_object("bkt", "cold", "body", {{"x-amz-storage-class", "GLACIER"}}, {});
        s3->objects().put_object("bkt", "deep", "body", {{"x-amz-storage-class", "DEEP_ARCHIVE"}},
                                 {});
        s3->objects().put_object("bkt", "warm", "body", {}, {});
    }

    std::optional<archive::Restore> job(const std::string& key) const {
        return archive::restore(*s3->objects().metadata("bkt", key, std::nullopt));
    }
    // Works on a copy, because archive_response rewrites the headers of the object it is given. An
    // empty result means that no restore header would be sent.
    std::string shown(const std::string& key) const {
        models::s3::Object copy = *s3->objects().metadata("bkt", key, std::nullopt);
        s3->archive().archive_response(copy);
        const auto found = copy.headers.find("x-amz-restore");
        return found == copy.headers.end() ? "" : found->second;
    }
    // Gives "readable" when the check passes, and otherwise the refusal as its code and message,
    // so both outcomes compare as plain text.
    std::string read(const std::string& key) const {
        return test_support::outcome_line(
            [&] {
                s3->archive().check_object_read(*s3->objects().metadata("bkt", key, std::nullopt));
            },
            {.passed = "readable"});
    }

    // Members are initialized in the order declared here, not in the order of the constructor's
    // list. The service is built from objects and clock, so these two must stay above s3.
    std::shared_ptr<testing::TestObjects> objects;
    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<S3> s3;
    std::shared_ptr<SwitchAuthorizer> authorizer;
};

TEST(ArchiveLease, EndsAtTheMidnightAfterTheDays) {
    // One day after the 15th is the 16th, and the lease runs on to the next midnight, the start of
    // the 17th. A start exactly at midnight gets no shorter end, and zero days still reaches the
    // coming midnight, here across the year.
    EXPECT_EQ(archive::lease_end(at("2026-12-15T18:14:35Z"), 1), at("2026-12-17T00:00:00Z"));
    EXPECT_EQ(archive::lease_end(at("2026-12-15T00:00:00Z"), 1), at("2026-12-17T00:00:00Z"));
    EXPECT_EQ(archive::lease_end(at("2026-12-31T23:59:59Z"), 0), at("2027-01-01T00:00:00Z"));
}

// Each refused case passes the checks before the one it names, which pins their order. For
// example, the object "warm" with 0 days fails the check on days, and with 1 day gets as far as
// the check that it is archived at all.
TEST_F(RestoreFixture, RequestsRefuseInTheirOrder) {
    const struct {
        std::string key;
        std::uint32_t days;
        std::string tier;
        std::string outcome;
    } cases[] = {
        {"cold", 36501, "Standard", "InvalidArgument: Invalid restore days or tier"},
        {"cold", 1, "standard", "InvalidArgument: Invalid restore days or tier"},
        {"missing", 1, "Standard", "NoSuchKey: The specified key does not exist."},
        {"warm", 0, "Standard",
         "InvalidArgument: Days required for Glacier and omitted for intelligent tiering"},
        {"warm", 1, "Standard", "InvalidObjectState: Object does not require restore"},
        {"deep", 1, "Expedited",
         "InvalidTier: Expedited restore is unavailable for deep archive"},
        {"cold", 36500, "Expedited", "202"},
    };
    // The cases share one bucket. The last one can succeed because the refusals before it left no
    // job on "cold"; a stored job would have answered RestoreAlreadyInProgress.
    for (const auto& test : cases) {
        const auto got = test_support::outcome_line([&] {
            return std::to_string(
                s3->archive().request_restore("bkt", test.key, std::nullopt, test.days, test.tier));
        });
        // For a missing key just the error code is compared, so the wording of the message is left
        // free.
        if (test.key == "missing") {
            EXPECT_TRUE(got.starts_with("NoSuchKey")) << got;
        } else {
            EXPECT_EQ(got, test.outcome) << test.key << " " << test.days << " " << test.tier;
        }
    }
}

TEST_F(RestoreFixture, AJobMovesAStepAPassAndTheCopyLasts) {
    EXPECT_EQ(read("cold"), "InvalidObjectState: Object is archived; restore it before reading");
    EXPECT_EQ(s3->archive().request_restore("bkt", "cold", std::nullopt, 1, "Standard"), 202);
    EXPECT_EQ(job("cold")->state, "Pending");
    EXPECT_EQ(shown("cold"), "ongoing-request=\"true\"");
    EXPECT_EQ(test_support::outcome_line([&] {
                  return std::to_string(
                      s3->archive().request_restore("bkt", "cold", std::nullopt, 1, "Standard"));
              }),
              "RestoreAlreadyInProgress: A restore is already running");
    // The stored record writes "Z" times and null for what is not set yet.
    const auto text = s3->objects()
                          .metadata("bkt", "cold", std::nullopt)
                          ->headers.at(std::string(archive::restore_header));
    EXPECT_NE(text.find("\"requested\":\"2026-12-15T18:14:35Z\",\"expires\":null,\"attempts\":0,"
                        "\"error\":null}"),
              std::string::npos)
        << text;

    // The first pass only marks the job InProgress, so the object stays unreadable; the second
    // verifies the blob and completes it.
    EXPECT_EQ(s3->archive().reconcile_restores(100), 1u);
    EXPECT_EQ(job("cold")->state, "InProgress");
    EXPECT_EQ(read("cold"), "InvalidObjectState: Object is archived; restore it before reading");
    EXPECT_EQ(s3->archive().reconcile_restores(100), 1u);
    EXPECT_EQ(job("cold")->state, "Completed");
    // Completed on the 15th with 1 day, so the lease ends as the 17th begins.
    EXPECT_EQ(job("cold")->expires, at("2026-12-17T00:00:00Z"));
    EXPECT_EQ(shown("cold"), "ongoing-request=\"false\", expiry-date=\"Thu, 17 Dec 2026 00:00:00 GMT\"");
    EXPECT_EQ(read("cold"), "readable");
    // A completed job is no longer active, so the pass finds nothing to do.
    EXPECT_EQ(s3->archive().reconcile_restores(100), 0u);

    // Extending the copy counts from now and may shorten it.
    clock->set(at("2026-12-16T10:00:00Z"));
    // The lease still runs until the 17th, so this is a reset answered with 200. Three days from
    // the 16th is the 19th, and the following midnight opens the 20th.
    EXPECT_EQ(s3->archive().request_restore("bkt", "cold", std::nullopt, 3, "Bulk"), 200);
    EXPECT_EQ(job("cold")->expires, at("2026-12-20T00:00:00Z"));
    // The clock stands exactly at the expiry. The comparison is strict, so the copy is already
    // gone: the read is refused, no header is shown, and a new request starts a job with 202.
    clock->set(at("2026-12-20T00:00:00Z"));
    EXPECT_EQ(read("cold"), "InvalidObjectState: Object is archived; restore it before reading");
    EXPECT_EQ(shown("cold"), "");
    EXPECT_EQ(s3->archive().request_restore("bkt", "cold", std::nullopt, 1, "Standard"), 202);
}

TEST_F(RestoreFixture, FiveFailedVerificationsFailTheJob) {
    ASSERT_EQ(s3->archive().request_restore("bkt", "cold", std::nullopt, 1, "Standard"), 202);
    ASSERT_EQ(s3->archive().reconcile_restores(100), 1u);
    // Set after the first pass, because that step does not read the blob. From here each
    // verification fails.
    objects->short_by = 1;
    for (std::uint32_t attempt = 1; attempt <= 5; ++attempt) {
        // A failed attempt is committed to the job too, so it counts as an advance and the pass
        // returns 1.
        EXPECT_EQ(s3->archive().reconcile_restores(100), 1u);
        EXPECT_EQ(job("cold")->attempts, attempt);
        EXPECT_EQ(job("cold")->error, "InternalFailure");
        EXPECT_EQ(job("cold")->state, attempt < 5 ? "InProgress" : "Failed");
    }
    // The failed job is no longer a candidate.
    EXPECT_EQ(s3->archive().reconcile_restores(100), 0u);
    objects->short_by = 0;
    // A refused authorization counts like a failed verification; a failed job may start over.
    EXPECT_EQ(s3->archive().request_restore("bkt", "cold", std::nullopt, 1, "Standard"), 202);
    authorizer->refuse = true;
    EXPECT_EQ(s3->archive().reconcile_restores(100), 1u);
    // A refusal leaves the job in the state it had, with the error noted, so a later pass can try
    // the same step again.
    EXPECT_EQ(job("cold")->state, "Pending");
    EXPECT_EQ(job("cold")->error, "AccessDenied");
}

TEST_F(RestoreFixture, AnIntelligentTieringRestoreTakesNoDaysAndLeavesTheArchiveTier) {
    for (const char* key : {"tiered", "deep-tiered"}) {
        s3->objects().put_object("bkt", key, "body",
                                 {{"x-amz-storage-class", "INTELLIGENT_TIERING"}}, {});
        // The tier header is written straight into the stored record, which puts the object in an
        // archive tier without any waiting.
        s3->state().update("bkt", [&](Bucket& working) {
            const auto old = *working.objects.find(key);
            models::s3::Object changed = *old;
            changed.headers[std::string(archive::tier_header)] =
                std::string(key) == "tiered" ? "ARCHIVE_ACCESS" : "DEEP_ARCHIVE_ACCESS";
            objects::replace(working, key, old, std::move(changed));
        });
    }
    const auto status = [&](const std::string& key) {
        models::s3::Object copy = *s3->objects().metadata("bkt", key, std::nullopt);
        s3->archive().archive_response(copy);
        const auto found = copy.headers.find("x-amz-archive-status");
        return found == copy.headers.end() ? "" : found->second;
    };
    EXPECT_EQ(status("deep-tiered"), "DEEP_ARCHIVE_ACCESS");
    EXPECT_EQ(read("tiered"), "InvalidObjectState: Object is archived; restore it before reading");
    const auto requested = [&](const std::string& key, std::uint32_t days, std::string_view tier) {
        return test_support::outcome_line([&] {
            return std::to_string(
                s3->archive().request_restore("bkt", key, std::nullopt, days, tier));
        });
    };
    EXPECT_EQ(requested("tiered", 1, "Standard"),
              "InvalidArgument: Days required for Glacier and omitted for intelligent tiering");
    // The storage class is the same for both objects; the tier header alone makes this one deep.
    // The object in ARCHIVE_ACCESS may use Expedited, as the next request shows.
    EXPECT_EQ(requested("deep-tiered", 0, "Expedited"),
              "InvalidTier: Expedited restore is unavailable for deep archive");
    EXPECT_EQ(requested("tiered", 0, "Expedited"), "202");
    EXPECT_EQ(s3->archive().reconcile_restores(100), 1u);
    EXPECT_EQ(s3->archive().reconcile_restores(100), 1u);
    // Back out of the archive tier for good: no expiry, no status, readable.
    EXPECT_EQ(job("tiered")->state, "Completed");
    // With zero days no lease is set. The completing step also removes the tier header, and that
    // is what makes the object readable.
    EXPECT_FALSE(job("tiered")->expires);
    EXPECT_FALSE(s3->objects()
                     .metadata("bkt", "tiered", std::nullopt)
                     ->headers.contains(std::string(archive::tier_header)));
    EXPECT_EQ(shown("tiered"), "ongoing-request=\"false\"");
    EXPECT_EQ(status("tiered"), "");
    EXPECT_EQ(read("tiered"), "readable");
    // Years later the read still passes: the object is no longer archived, so check_object_read
    // returns before it looks for a lease.
    clock->set(at("2030-01-01T00:00:00Z"));
    EXPECT_EQ(read("tiered"), "readable");
}

// The job is kept in the headers of the record it restores. Overwriting the key puts a record
// without a job in its place, so there is no candidate left and no step to take.
TEST_F(RestoreFixture, AJobOfAReplacedRecordStops) {
    ASSERT_EQ(s3->archive().request_restore("bkt", "cold", std::nullopt, 1, "Standard"), 202);
    s3->objects().put_object("bkt", "cold", "other", {{"x-amz-storage-class", "GLACIER"}}, {});
    EXPECT_EQ(s3->archive().restore_candidates().size(), 0u);
    EXPECT_EQ(s3->archive().reconcile_restores(100), 0u);
    EXPECT_FALSE(job("cold"));
}

}  // namespace
}  // namespace quoravin::services::s3
