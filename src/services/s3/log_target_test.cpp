/*
 * Plants buckets in an in-memory catalog, opens the S3 service over it and drives access logging
 * from its configuration to the queued log record. The first tests check which targets are
 * accepted and that the policy is asked again on later calls. The others follow records into the
 * outbox of "src", made directly by `record_access` or later through a background runner that the
 * test steps by hand. Outcomes are compared as text, "passed" or the error's code, status and
 * message, so a changed message fails here too.
 */
#include <gtest/gtest.h>

#include <utility>

#include "models/s3/intent.hpp"
#include "services/background/background.hpp"
#include "services/loops/pace.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/delivery/delivery.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/s3_planted.hpp"

namespace quoravin::services::s3 {
namespace {

using models::error::AwsError;
using testing::outcome;

// The grant covers only keys under "src/" and only requests whose source account is `account`, so
// a wrong prefix and a wrong account can each be refused on their own.
std::string log_policy(const std::string& bucket, const std::string& account) {
    return R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)"
           R"("Principal":{"Service":"logging.s3.amazonaws.com"},"Action":"s3:PutObject",)"
           R"("Resource":"arn:aws:s3:::)" + bucket + R"(/src/*",)"
           R"("Condition":{"StringEquals":{"aws:SourceAccount":")" +
           account + R"("}}}]})";
}

std::string log_status(const std::string& target, const std::string& prefix) {
    return "<BucketLoggingStatus><LoggingEnabled><TargetBucket>" + target +
           "</TargetBucket><TargetPrefix>" + prefix +
           "</TargetPrefix></LoggingEnabled></BucketLoggingStatus>";
}

// Each planted bucket differs from the accepted target "logs" in one respect that matters to a
// case: "other" admits a foreign account, "bare" has no policy, "west" is in another region,
// "locked" has Object Lock and "binary" holds a policy that is not UTF-8. "src" is the bucket
// being logged.
struct LogFixture {
    LogFixture() {
        struct Planted {
            const char* name;
            const char* region;
            std::map<std::string, std::string> settings;
        };
        const Planted planted[] = {
            {"src", "us-east-1", {}},
            {"logs", "us-east-1", {{"policy", log_policy("logs", "000000000000")}}},
            {"other", "us-east-1", {{"policy", log_policy("other", "111111111111")}}},
            {"bare", "us-east-1", {}},
            {"west", "us-west-2", {{"policy", log_policy("west", "000000000000")}}},
            {"locked", "us-east-1",
             {{"policy", log_policy("locked", "000000000000")}, {"object-lock", "<x/>"}}},
            {"binary", "us-east-1", {{"policy", "\xff"}}},
        };
        for (const auto& plant : planted) {
            models::s3::Bucket bucket;
            bucket.name = plant.name;
            bucket.region = plant.region;
            for (const auto& [name, value] : plant.settings) bucket.settings[name] = value;
            catalog->put(models::s3::seal(std::move(bucket)));
        }
        // The service is opened after all buckets are in the catalog, so it finds them while
        // opening. `catalog` is usable here although it is declared below, because member
        // initialisers run before the constructor's body.
        s3 = testing::open_over(catalog);
    }
    std::shared_ptr<testing::MemoryCatalog> catalog = std::make_shared<testing::MemoryCatalog>();
    std::shared_ptr<S3> s3;
};

delivery::LoggedRequest logged_get() { return {.request_id = "REQ-1", .method = "GET"}; }

// All cases configure the same bucket "src" of one fixture, so a refused document must leave the
// stored setting as it was. "logs" with prefix "other/" fails on the resource of the grant, and
// "other" with prefix "src/" fails on its account condition.
TEST(LogTarget, LoggingIsAcceptedOnlyIntoAnAdmittingSameRegionTarget) {
    LogFixture fixture;
    const std::string denied = "AccessDenied 403 Access Denied";
    const std::string placed =
        "InvalidArgument 400 Log destination must be same-region without Object Lock";
    struct Case {
        std::string body;
        std::string outcome;
    };
    const Case cases[] = {
        {log_status("logs", "src/"), "passed"},
        {"<BucketLoggingStatus/>", "passed"},
        {log_status("src", "src/"),
         "InvalidArgument 400 Access logging cannot target its own bucket"},
        {log_status("absent", "src/"), "NoSuchBucket 404 The specified bucket does not exist"},
        {log_status("logs", "other/"), denied},
        {log_status("other", "src/"), denied},
        {log_status("bare", "src/"), denied},
        {log_status("west", "src/"), placed},
        {log_status("locked", "src/"), placed},
        {log_status("binary", "src/"), "InvalidArgument 400 Invalid log policy"},
        {"<BucketLoggingStatus><LoggingEnabled><TargetBucket>logs</TargetBucket><TargetGrants>"
         "<Grant/></TargetGrants></LoggingEnabled></BucketLoggingStatus>",
         "NotImplemented 501 ACL grants and partitioned logging prefixes are unsupported"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            outcome([&] { fixture.s3->deliveries().configure_delivery("src", "logging", c.body); }),
            c.outcome)
            << c.body;
    }
    // Only the accepted documents were stored; the last accepted one stays.
    EXPECT_EQ(fixture.s3->bucket("src")->settings.at("logging"), "<BucketLoggingStatus/>");
}

// The same call passes and then fails with nothing changed but the target's policy, which shows
// that an earlier acceptance is not remembered.
TEST(LogTarget, ARemovedGrantRefusesLaterDeliveries) {
    LogFixture fixture;
    EXPECT_EQ(
        outcome([&] { fixture.s3->deliveries().authorize_log_target("logs", "src/", "src"); }),
        "passed");
    fixture.s3->state().update("logs", [](Bucket& bucket) { bucket.settings.erase("policy"); });
    EXPECT_EQ(
        outcome([&] { fixture.s3->deliveries().authorize_log_target("logs", "src/", "src"); }),
        "AccessDenied 403 Access Denied");
}

// Fills the outbox of "src" up to one short of its bound.
void leave_room_for_one(LogFixture& fixture) {
    fixture.s3->state().update("src", [](Bucket& bucket) {
        // The list replaces whatever the outbox held, so the count is 4095 regardless of earlier
        // records. One more makes 4096, which is the bound.
        std::vector<delivery::Intent> intents(4095);
        for (std::size_t n = 0; n < intents.size(); ++n) {
            intents[n].id = "i" + std::to_string(n);
            intents[n].region = "us-east-1";
            intents[n].target = delivery::target::Log{"logs", "src/", "x\n"};
        }
        delivery::save(bucket, intents);
    });
}

// Covers four situations in turn: logging not yet configured, an ordinary request, a request
// marked as the service's own delivery, and logging switched off again. Only the second adds a
// record.
TEST(AccessRecords, ALoggedRequestLeavesOneLineInTheOutbox) {
    LogFixture fixture;
    fixture.s3->deliveries().record_access("src", "a b.txt", logged_get(), 200);
    EXPECT_TRUE(delivery::pending(*fixture.s3->bucket("src")).empty());  // not logging yet

    fixture.s3->deliveries().configure_delivery("src", "logging", log_status("logs", "src/"));
    fixture.s3->deliveries().record_access("src", "a b.txt", logged_get(), 200);
    // A delivery made by the service itself must leave no record; otherwise writing a log object
    // could itself give rise to another log line.
    auto own = logged_get();
    own.own_delivery = true;
    fixture.s3->deliveries().record_access("src", "k", own, 200);
    const auto queued = delivery::pending(*fixture.s3->bucket("src"));
    ASSERT_EQ(queued.size(), 1U);
    EXPECT_EQ(queued[0].key, "a b.txt");
    EXPECT_EQ(queued[0].region, "us-east-1");
    // A log record carries its text in the target, so the event and object fields stay empty.
    EXPECT_TRUE(queued[0].event.is_null());
    EXPECT_FALSE(queued[0].object.has_value());
    const auto* log = std::get_if<delivery::target::Log>(&queued[0].target);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->bucket, "logs");
    EXPECT_EQ(log->prefix, "src/");
    // The time between the brackets varies from run to run, so only the text on either side of it
    // is compared. The key "a b.txt" appears as "a+b.txt" in the line, while the intent keeps it
    // unencoded.
    EXPECT_TRUE(log->line.starts_with("000000000000 src ["));
    EXPECT_TRUE(log->line.ends_with("] - - REQ-1 REST.GET a+b.txt \"GET /src\" 200 - - - - - - - - -\n"))
        << log->line;

    // Switching logging off stops new records but does not drop the one already queued, hence the
    // count stays at one.
    fixture.s3->deliveries().configure_delivery("src", "logging", "<BucketLoggingStatus/>");
    fixture.s3->deliveries().record_access("src", "k", logged_get(), 200);
    EXPECT_EQ(delivery::pending(*fixture.s3->bucket("src")).size(), 1U);
}

// The first record takes the last free place, 4095 to 4096, and the second is refused with an
// error. The refusal must leave the outbox at 4096.
TEST(AccessRecords, AFullOutboxRefusesTheRecord) {
    LogFixture fixture;
    fixture.s3->deliveries().configure_delivery("src", "logging", log_status("logs", "src/"));
    leave_room_for_one(fixture);
    fixture.s3->deliveries().record_access("src", "k", logged_get(), 200);
    EXPECT_EQ(
        outcome([&] { fixture.s3->deliveries().record_access("src", "k", logged_get(), 200); }),
        "SlowDown 503 S3 access log queue is full");
    EXPECT_EQ(delivery::pending(*fixture.s3->bucket("src")).size(), 4096U);
}

// Keeps submitted work until the test runs it; work once run is released (it holds the
// service, which holds this runner).
class HeldRunner final : public background::Background {
  public:
    void submit(background::Work work) override { queued.push_back(std::move(work)); }
    // The slot is emptied but not removed, so the positions of later work stay fixed and the test
    // can run 1 and then 2. The moved-out work is destroyed at the end of this statement.
    void run(std::size_t n) { std::exchange(queued.at(n), {})(); }
    std::vector<background::Work> queued;
};

// Contrasts with the direct path above: `record_access_later` only notes the line, and the work
// queued on the runner writes it to the outbox. An overflow there has no caller left to tell, so
// the line is dropped instead of raising "SlowDown".
TEST(AccessRecords, RecordsMadeAfterAReplyAreAdmittedLaterTogetherAndOverflowIsDropped) {
    LogFixture fixture;
    fixture.s3->deliveries().configure_delivery("src", "logging", log_status("logs", "src/"));
    auto runner = std::make_shared<HeldRunner>();
    auto pace = std::make_shared<loops::ManualPace>();
    pace->stop();
    delivery::Deliveries::start_delivery(fixture.s3, pace, runner);
    ASSERT_EQ(runner->queued.size(), 1U);  // the worker's loop

    for (const char* key : {"a", "b", "c"}) {
        fixture.s3->deliveries().record_access_later("src", key, logged_get(), 200);
    }
    fixture.s3->deliveries().record_access_later("bare", "k", logged_get(), 200);  // not logging
    // An unknown bucket is still reported at once, in the caller, and not in the queued work.
    EXPECT_THROW(fixture.s3->deliveries().record_access_later("none", "k", logged_get(), 200),
                 AwsError);
    // Nothing waited for a commit: one admission is queued for all three.
    EXPECT_TRUE(delivery::pending(*fixture.s3->bucket("src")).empty());
    // Slot 0 is the worker's loop, which the test never runs; slot 1 is the single admission for
    // "a", "b" and "c". The calls for "bare" and "none" added nothing.
    ASSERT_EQ(runner->queued.size(), 2U);
    runner->run(1);
    const auto queued = delivery::pending(*fixture.s3->bucket("src"));
    std::vector<std::string> keys;
    for (const auto& intent : queued) keys.push_back(intent.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));

    // An outbox with room for one more takes one of the next two lines; the other is dropped.
    leave_room_for_one(fixture);
    fixture.s3->deliveries().record_access_later("src", "d", logged_get(), 200);
    fixture.s3->deliveries().record_access_later("src", "e", logged_get(), 200);
    // The earlier admission has run, so new lines need a new one; "d" and "e" share it in slot 2.
    ASSERT_EQ(runner->queued.size(), 3U);
    runner->run(2);
    const auto full = delivery::pending(*fixture.s3->bucket("src"));
    ASSERT_EQ(full.size(), 4096U);
    // Lines are admitted in the order they were made, so "d" gets the last place and "e" is the
    // one dropped.
    EXPECT_EQ(full.back().key, "d");
}

}  // namespace
}  // namespace quoravin::services::s3
