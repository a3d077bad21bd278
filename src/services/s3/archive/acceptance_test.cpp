#include <gtest/gtest.h>

#include "models/date_time.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/s3_shared_test.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_memory_service.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3 {
namespace {

class AnyArchiveWork final : public role_authorizer::ArchiveAuthorizer {
  public:
    void require(std::string_view, std::string_view, const std::optional<std::string>&) const override {}
};

std::string lifecycle_document(std::string_view actions) {
    return "<LifecycleConfiguration><Rule><Status>Enabled</Status><Filter/>" +
           std::string(actions) + "</Rule></LifecycleConfiguration>";
}

const std::string kExpires = "<Expiration><Days>1</Days></Expiration>";
const std::string kMoves =
    "<Transition><Days>1</Days><StorageClass>GLACIER</StorageClass></Transition>";
const std::string kMovesNoncurrent =
    "<NoncurrentVersionTransition><NoncurrentDays>1</NoncurrentDays>"
    "<StorageClass>GLACIER</StorageClass></NoncurrentVersionTransition>";

struct LifecycleAcceptance : ::testing::Test {
    LifecycleAcceptance()
        : s3(S3::with_limits(testing::memory_s3(std::make_shared<clock::ManualClock>(
                                 *models::date_time::parse_rfc3339("2024-03-10T15:00:00Z"))),
                             {})) {
        testing::create_general_and_outpost(*s3);
    }

    // "stored" when the configuration is kept, else the refusal; a refusal keeps nothing.
    std::string stored(const std::string& bucket, const std::string& document) {
        const auto line = test_support::outcome_line(
            [&] { s3->bucket_settings().put_setting(bucket, "lifecycle", document); },
            {.form = "{code} {status} {message}", .passed = "stored"});
        const auto settings = s3->bucket(bucket)->settings;
        const auto found = settings.find("lifecycle");
        EXPECT_EQ(found != settings.end() && found->second == document, line == "stored") << line;
        s3->state().update(bucket, [](Bucket& working) { working.settings.erase("lifecycle"); });
        return line;
    }

    std::shared_ptr<S3> s3;
};

TEST_F(LifecycleAcceptance, TransitionsNeedTheArchiveCapabilityAndNoOutpost) {
    const std::string no_worker =
        "NotImplemented 501 Lifecycle transition worker capability is not configured";
    const std::string outposts = "NotImplemented 501 Outposts storage transitions are unavailable";
    EXPECT_EQ(stored("general", lifecycle_document(kMoves)), no_worker);
    EXPECT_EQ(stored("general", lifecycle_document(kMovesNoncurrent)), no_worker);
    EXPECT_EQ(stored("outpost", lifecycle_document(kMoves)), no_worker);
    EXPECT_EQ(stored("general", lifecycle_document(kExpires)), "stored");
    EXPECT_EQ(stored("outpost", lifecycle_document(kExpires)), "stored");

    s3->archive().set_archive_authorizer(std::make_shared<AnyArchiveWork>());
    EXPECT_EQ(stored("general", lifecycle_document(kMoves)), "stored");
    EXPECT_EQ(stored("outpost", lifecycle_document(kMoves)), outposts);
    EXPECT_EQ(stored("outpost", lifecycle_document(kExpires + kMovesNoncurrent)), outposts);
    EXPECT_EQ(stored("outpost", lifecycle_document(kExpires)), "stored");
    // A disabled rule is not read into the rules, so its transitions ask for nothing.
    EXPECT_EQ(stored("outpost", "<LifecycleConfiguration><Rule><Status>Disabled</Status>"
                                "<Filter/>" + kMoves + "</Rule>" +
                                "<Rule><Status>Enabled</Status><Filter/>" + kExpires +
                                "</Rule></LifecycleConfiguration>"),
              "stored");
}

TEST_F(LifecycleAcceptance, AnOutpostsTransitionThatGotStoredEndsThePass) {
    s3->archive().set_archive_authorizer(std::make_shared<AnyArchiveWork>());
    s3->objects().put_object("outpost", "k", "body", {}, {});
    // Only a configuration stored around the checks can ask this.
    s3->state().update("outpost", [](Bucket& working) {
        working.settings["lifecycle"] = lifecycle_document(
            "<Transition><Date>2020-01-01T00:00:00Z</Date><StorageClass>GLACIER</StorageClass>"
            "</Transition>");
    });
    EXPECT_EQ(test_support::outcome_line([&] { s3->archive().reconcile_lifecycle(); }),
              "NotImplemented: Outposts transitions are unavailable");
    EXPECT_EQ(archive::storage_class(*s3->objects().metadata("outpost", "k", std::nullopt)),
              "OUTPOSTS");
}

}  // namespace
}  // namespace quoravin::services::s3
