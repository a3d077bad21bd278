/*
 * Runs delivery passes over buckets planted in an in-memory catalog, with a manual clock, an
 * adapter that notes what it sends and a link whose answer the test sets. Most tests call
 * deliver_pending themselves with no runner in place, so attempts run on the test's thread and
 * their outcomes are recorded before the call returns. Where overlap matters, a stepped runner or
 * real threads held back at a save fix the order of events. The checks read the outbox, the
 * adapter's list and the link's count of drops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "models/s3/intent.hpp"
#include "services/loops/pace.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/delivery/adapter.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3 {
namespace {

using delivery::Intent;
using models::error::AwsError;
using partitions::link::Passage;
using testing::outcome;
namespace target = delivery::target;

// Must stay above worker_configuration: both are initialized at run time in the order of their
// definition, and the second is built from this one.
const std::string worker_queue = "arn:aws:sqs:us-east-1:000000000000:q";
// Names two destinations for a created object, the queue and EventBridge, so each put into "bkt"
// adds two intents. Several counts below rest on that.
const std::string worker_configuration =
    "<NotificationConfiguration><QueueConfiguration><Queue>" + worker_queue +
    "</Queue><Event>s3:ObjectCreated:*</Event></QueueConfiguration>"
    "<EventBridgeConfiguration/></NotificationConfiguration>";

// Records what it was asked to send; fails every call while `failing` holds an error.
class FakeAdapter final : public delivery::DeliveryAdapter {
  public:
    void validate_notification(const models::region::Region&, std::string_view,
                               std::string_view, std::string_view) const override {}
    void authorize_replication(std::string_view, std::string_view,
                               std::string_view) const override {}
    void authorize_replication_version(std::string_view, std::string_view, std::string_view,
                                       std::optional<std::string_view>) const override {}
    void authorize_replication_access_point(std::string_view, std::string_view, std::string_view,
                                            std::optional<std::string_view>,
                                            std::string_view) const override {}
    void notify(const models::region::Region&, std::string_view, std::string_view,
                std::string_view arn, const nlohmann::json& event) const override {
        send("notify " + std::string(arn), event);
    }
    void eventbridge(const models::region::Region&, const nlohmann::json& event) const override {
        send("eventbridge", event);
    }

    // Returns a copy made under the lock, so a test can inspect it while another thread sends.
    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void fail_with(std::optional<AwsError> error) {
        std::lock_guard lock(mutex_);
        failing_ = std::move(error);
    }

  private:
    // Throws before it adds anything, so the list holds successful sends only and its size can be
    // read as the number of deliveries.
    void send(std::string what, const nlohmann::json&) const {
        std::lock_guard lock(mutex_);
        if (failing_) throw *failing_;
        sent_.push_back(std::move(what));
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::string> sent_;
    std::optional<AwsError> failing_;
};

// A link that answers `passage` for every replication and counts the drops it hears of.
class FixedLink final : public partitions::link::RegionLink {
  public:
    Passage admits(const models::region::Region&, const models::region::Region&) const override {
        return passage;
    }
    // Gives the same answer as admits and discards the work without running it.
    Passage carry(const models::region::Region&, const models::region::Region&,
                  background::Work) override {
        return passage;
    }
    void drop_noted(const models::region::Region&, const models::region::Region&) override {
        ++drops;
    }
    std::atomic<Passage> passage{Passage::Open};
    std::atomic<int> drops{0};
};

// Keeps submitted work until the test runs it, one piece at a time, by its place in the order of
// submission.
class SteppedRunner final : public background::Background {
  public:
    void submit(background::Work work) override { queued.push_back(std::move(work)); }
    // Takes the work out before calling it and leaves an empty place behind. Later pieces keep
    // their index, and work that submits more may grow the vector while it runs.
    void run(std::size_t n) { std::exchange(queued.at(n), {})(); }
    std::vector<background::Work> queued;
};

std::vector<std::string> ids(const std::vector<Intent>& intents) {
    std::vector<std::string> out;
    for (const auto& intent : intents) out.push_back(intent.id);
    return out;
}

// next_attempt keeps its default, which makes the intent due at once. Kind and ARN match
// worker_configuration, so still_configured lets it through to the adapter.
Intent queued_intent(int n) {
    Intent intent;
    intent.id = "n-" + std::to_string(n);
    intent.region = "us-east-1";
    intent.key = "k" + std::to_string(n);
    intent.event = {{"n", n}};
    intent.target = target::Notification{"sqs", worker_queue};
    return intent;
}

// Key and object are the same for every id. Tests that look at the object's replication status or
// body plant an object "k" with blob "b" to match.
Intent replication_intent(const std::string& id) {
    Intent intent;
    intent.id = id;
    intent.region = "us-east-1";
    intent.key = "k";
    models::s3::Object object;
    object.blob = "b";
    object.etag = "\"e\"";
    object.version_id = "v1";
    intent.object = object;
    intent.target = target::Replication{"dest", "arn:aws:iam::000000000000:role/r", {}, {}};
    return intent;
}

// The constructor only fills the catalog; `s3` stays null until open is called, so that a test can
// first plant intents or set hooks on the fakes.
struct DeliveryFixture {
    DeliveryFixture() {
        clock->set(clock::WallTime(std::chrono::seconds(1'800'000'000)));
        for (const char* name : {"bkt", "dest"}) {
            models::s3::Bucket bucket;
            bucket.name = name;
            bucket.region = "us-east-1";
            // Only the source bucket is configured for notifications; "dest" exists as the bucket
            // that replication_intent names.
            if (bucket.name == "bkt") bucket.settings["notification"] = worker_configuration;
            catalog->put(models::s3::seal(std::move(bucket)));
        }
    }
    // Opens the service over the catalog, after `plant` changed the bucket "bkt" as stored.
    void open(const std::function<void(models::s3::Bucket&)>& plant = {}) {
        // Changes a copy of the stored bucket and puts it back before the service is built over
        // the catalog, so the planted intents are there from its start.
        if (plant) {
            models::s3::Bucket bucket = *catalog->load().at("bkt");
            plant(bucket);
            catalog->put(models::s3::seal(std::move(bucket)));
        }
        auto opened = S3::persistent(store, catalog, std::make_shared<ids::SequentialIds>(), clock);
        opened = S3::with_region_link(std::move(opened), link);
        s3 = S3::with_limits(std::move(opened), {});
        s3->deliveries().with_delivery(adapter);
    }
    std::vector<Intent> pending() const { return delivery::pending(*s3->bucket("bkt")); }
    // In the unit of next_attempt, so that a wait can be computed by subtraction.
    std::uint64_t now() const {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              clock->now().time_since_epoch())
                                              .count());
    }

    std::shared_ptr<testing::TestObjects> store = std::make_shared<testing::TestObjects>();
    std::shared_ptr<testing::MemoryCatalog> catalog = std::make_shared<testing::MemoryCatalog>();
    std::shared_ptr<clock::ManualClock> clock = std::make_shared<clock::ManualClock>();
    std::shared_ptr<FixedLink> link = std::make_shared<FixedLink>();
    std::shared_ptr<FakeAdapter> adapter = std::make_shared<FakeAdapter>();
    std::shared_ptr<S3> s3;
};

TEST(DeliveryWorker, APassTakesAtMostAHundredIntentsOfABucket) {
    DeliveryFixture fixture;
    fixture.open([](models::s3::Bucket& bucket) {
        std::vector<Intent> intents;
        for (int n = 0; n < 250; ++n) intents.push_back(queued_intent(n));
        // Not yet due: skipped, and not counted.
        Intent later = queued_intent(999);
        // The largest possible time, so it never comes due. Placed at index 10 it lies within the
        // first pass's walk, where counting it by mistake would leave only 99 deliveries.
        later.next_attempt = std::numeric_limits<std::uint64_t>::max();
        intents.insert(intents.begin() + 10, later);
        delivery::save(bucket, intents);
    });
    std::vector<std::size_t> delivered;
    std::vector<bool> more;
    for (int pass = 0; pass < 3; ++pass) {
        more.push_back(fixture.s3->deliveries().deliver_pending());
        delivered.push_back(fixture.adapter->sent().size());
    }
    // Of 251 intents 250 are due. The first two passes take 100 each and see another eligible one,
    // which gives true; the third takes the last 50 and reaches the end, which gives false.
    EXPECT_EQ(delivered, (std::vector<std::size_t>{100, 200, 250}));
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(fixture.pending().size(), 1u);
    EXPECT_EQ(fixture.pending()[0].id, "n-999");
}

TEST(DeliveryWorker, AFailedAttemptWaitsTwiceAsLongEachTimeUpTo256Seconds) {
    DeliveryFixture fixture;
    fixture.open([](models::s3::Bucket& bucket) { delivery::save(bucket, {queued_intent(1)}); });
    fixture.adapter->fail_with(AwsError("AWS.SimpleQueueService.NonExistentQueue", "gone", 400));
    std::vector<std::uint64_t> waits;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        // Read before the pass and not advanced during it, so it equals the time from which the
        // pass counts the wait.
        const std::uint64_t now = fixture.now();
        fixture.s3->deliveries().deliver_pending();
        const Intent kept = fixture.pending().at(0);
        EXPECT_EQ(kept.attempts, static_cast<std::uint32_t>(attempt));
        EXPECT_EQ(kept.error, "AWS.SimpleQueueService.NonExistentQueue");
        waits.push_back(kept.next_attempt - now);
        // Not due a millisecond early.
        fixture.clock->advance(std::chrono::milliseconds(kept.next_attempt - now - 1));
        // The clock stands at next_attempt - 1, so the pass must skip the intent and leave its
        // count alone. One more millisecond makes the two equal, which already counts as due.
        fixture.s3->deliveries().deliver_pending();
        EXPECT_EQ(fixture.pending().at(0).attempts, static_cast<std::uint32_t>(attempt));
        fixture.clock->advance(std::chrono::milliseconds(1));
    }
    // Attempts 8, 9 and 10 all give 256000 because the shift stops growing at 8.
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{2000, 4000, 8000, 16000, 32000, 64000, 128000,
                                                 256000, 256000, 256000}));
    // Ten failures have not removed the intent, and the first success does. The single entry in
    // the adapter's list shows that the failed calls recorded nothing.
    fixture.adapter->fail_with(std::nullopt);
    fixture.s3->deliveries().deliver_pending();
    EXPECT_TRUE(fixture.pending().empty());
    EXPECT_EQ(fixture.adapter->sent(), std::vector<std::string>{"notify " + worker_queue});
}

TEST(DeliveryWorker, WithoutAnAdapterAttemptsFailAndStay) {
    DeliveryFixture fixture;
    fixture.open([](models::s3::Bucket& bucket) { delivery::save(bucket, {queued_intent(1)}); });
    fixture.s3->deliveries().with_delivery(nullptr);
    EXPECT_EQ(outcome([&] { (void)fixture.s3->deliveries().delivery_adapter(); }),
              "NotImplemented 501 S3 notification/replication adapters not configured");
    // The same error is now raised inside the attempt, where it is caught and its code kept in the
    // outbox instead of reaching this call.
    fixture.s3->deliveries().deliver_pending();
    EXPECT_EQ(fixture.pending().at(0).error, "NotImplemented");
}

TEST(DeliveryWorker, IntentsWhoseDestinationIsNoLongerConfiguredGoUnattempted) {
    DeliveryFixture fixture;
    fixture.open([](models::s3::Bucket& bucket) {
        Intent elsewhere = queued_intent(1);
        // Same kind but another ARN, so no configured entry matches and the intent is removed
        // without a send.
        elsewhere.target = target::Notification{"sqs", worker_queue + "-gone"};
        Intent bus = queued_intent(2);
        bus.target = target::EventBridge{};
        delivery::save(bucket, {elsewhere, bus, queued_intent(3)});
    });
    fixture.s3->deliveries().deliver_pending();
    // Three intents were planted and two sent, in outbox order; the empty outbox below shows that
    // the third went too.
    EXPECT_EQ(fixture.adapter->sent(),
              (std::vector<std::string>{"eventbridge", "notify " + worker_queue}));
    EXPECT_TRUE(fixture.pending().empty());
    // Once the configuration is gone, the intents it made go too.
    fixture.s3->objects().put_object("bkt", "k", "body", {}, {});
    EXPECT_EQ(fixture.pending().size(), 2u);
    // With the setting gone, neither the queue nor the EventBridge intent counts as configured.
    // Both leave the outbox while the adapter's list stays at the two sends from before.
    fixture.s3->bucket_settings().delete_setting("bkt", "notification");
    fixture.s3->deliveries().deliver_pending();
    EXPECT_TRUE(fixture.pending().empty());
    EXPECT_EQ(fixture.adapter->sent().size(), 2u);
}

TEST(DeliveryWorker, PartitionsHoldOrDropReplications) {
    DeliveryFixture fixture;
    fixture.open([](models::s3::Bucket& bucket) {
        models::s3::Object current;
        current.blob = "b";
        current.etag = "\"e\"";
        current.version_id = "v1";
        // The object is planted as current and as a version with the blob and version id that
        // replication_intent carries, so that the outcome has an object to put its status on.
        bucket.objects.insert_or_assign("k", models::s3::seal(current));
        bucket.versions.insert_or_assign("k", models::s3::VersionList{models::s3::seal(current)});
        Intent marked = replication_intent("r-marked");
        // Stands for an intent whose drop was noted earlier; the pass finishes it even while the
        // link answers Held.
        marked.error = "PartitionDropped";
        delivery::save(bucket, {replication_intent("r-held"), marked, queued_intent(1)});
    });
    fixture.link->passage = Passage::Held;
    fixture.s3->deliveries().deliver_pending();
    // The held one stays as it was; the marked one goes without a second report.
    auto left = fixture.pending();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ((std::tuple{left[0].id, left[0].attempts, left[0].error}),
              (std::tuple{std::string("r-held"), 0u, std::optional<std::string>()}));
    EXPECT_EQ(fixture.link->drops, 0);
    // The one send is the notification: the link's answer holds back replications only.
    EXPECT_EQ(fixture.adapter->sent().size(), 1u);
    fixture.link->passage = Passage::Dropped;
    fixture.s3->deliveries().deliver_pending();
    EXPECT_TRUE(fixture.pending().empty());
    // Only "r-held" is reported, since it had no mark when the link began to drop.
    EXPECT_EQ(fixture.link->drops, 1);
    const auto bucket = fixture.s3->bucket("bkt");
    EXPECT_EQ((*bucket->objects.find("k"))->headers.at("x-amz-replication-status"), "FAILED");
}

TEST(DeliveryWorker, OutcomesAreMatchedByIdAndNeverBringAnIntentBack) {
    DeliveryFixture fixture;
    fixture.open([](models::s3::Bucket& bucket) { delivery::save(bucket, {queued_intent(1)}); });
    const auto before = fixture.s3->bucket("bkt");
    fixture.s3->deliveries().finish_delivery("bkt", queued_intent(2), std::nullopt, false, 0);
    // Compares the pointers, not the contents: an unknown id must lead to no commit at all, so the
    // very same bucket value is still in place.
    EXPECT_EQ(fixture.s3->bucket("bkt"), before);
    fixture.s3->deliveries().finish_delivery("bkt", queued_intent(1), std::nullopt, false, 0);
    EXPECT_TRUE(fixture.pending().empty());
    // A failure normally puts the intent back with a higher count. Here it has already been
    // delivered and removed, so the late outcome must be ignored.
    fixture.s3->deliveries().finish_delivery("bkt", queued_intent(1), AwsError("X", "y", 400),
                                             false, 0);
    EXPECT_TRUE(fixture.pending().empty());
    // A delivered notification leaves no replication status anywhere.
    EXPECT_EQ(outcome([&] { fixture.s3->state().check_totals(); }), "passed");
}

TEST(DeliveryWorker, AFullOutboxRefusesAChangeAndStoresNothing) {
    DeliveryFixture fixture;
    fixture.open([](models::s3::Bucket& bucket) {
        std::vector<Intent> intents;
        // 4095 waiting intents leave one place, while the put below needs two. It must be refused
        // whole rather than queue one of its events.
        for (int n = 0; n < 4095; ++n) intents.push_back(queued_intent(n));
        delivery::save(bucket, intents);
    });
    const auto before = fixture.s3->bucket("bkt");
    // Two candidates (the queue and EventBridge) where one place is left.
    EXPECT_EQ(outcome([&] { fixture.s3->objects().put_object("bkt", "new", "body", {}, {}); }),
              "SlowDown 503 S3 delivery outbox is full");
    // Compares contents, so neither the object nor a single one of its intents may have been
    // stored.
    EXPECT_EQ(*fixture.s3->bucket("bkt"), *before);
    EXPECT_EQ(outcome([&] { fixture.s3->state().check_totals(); }), "passed");
    // The refused write must also give back what it had reserved.
    EXPECT_TRUE(fixture.s3->state().reservations().empty());
    // A change that makes no intent still passes.
    fixture.s3->bucket_settings().put_setting(
        "bkt", "tagging",
        "<Tagging><TagSet><Tag><Key>a</Key><Value>b</Value></Tag></TagSet>"
        "</Tagging>");
}

TEST(DeliveryWorker, AnExhaustedSequencerRefusesTheChange) {
    DeliveryFixture fixture;
    fixture.open([](models::s3::Bucket& bucket) {
        // The next number for "k" would overflow, so the write must fail rather than wrap round to
        // a lower sequencer.
        bucket.sequences.insert_or_assign("k", std::numeric_limits<std::uint64_t>::max());
    });
    const auto before = fixture.s3->bucket("bkt");
    EXPECT_EQ(outcome([&] { fixture.s3->objects().put_object("bkt", "k", "body", {}, {}); }),
              "InternalFailure 500 S3 sequencer exhausted");
    EXPECT_EQ(*fixture.s3->bucket("bkt"), *before);
    fixture.s3->objects().put_object("bkt", "other", "body", {}, {});
    // Sequences are counted per key, so another key of the same bucket starts at 1 unaffected.
    EXPECT_EQ(*fixture.s3->bucket("bkt")->sequences.find("other"), 1u);
}

TEST(DeliveryWorker, VersionsThatShareACommitKeepTheirOwnEvents) {
    DeliveryFixture fixture;
    // The first write's save waits until two more writers of the key queue behind it, so that
    // those two share the next commit.
    std::atomic<int> saves{0};
    // Gives up after 20 seconds, so that a broken order of events shows as failed expectations
    // instead of a test that hangs.
    const auto until = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    };
    // Only the first save waits. It holds its commit open until both later writers are queued; the
    // second save finds the counter at 1 and goes straight on.
    fixture.catalog->on_save = [&](const std::string&) {
        if (saves++ == 0)
            until([&] { return fixture.s3->state().waiting_publications("bkt") >= 2; });
    };
    fixture.open();
    std::thread first([&] { fixture.s3->objects().put_object("bkt", "a", "zero", {}, {}); });
    // The first write must be inside its save before the others start; otherwise they could join
    // its commit.
    until([&] { return saves > 0; });
    // The mutation wraps the put within the same thread. Its event name and principal must stay
    // with this version, although the plain put shares the commit.
    std::thread copy([&] {
        delivery::with_mutation("ObjectCreated:Copy", "arn:aws:iam::000000000000:user/u", [&] {
            fixture.s3->objects().put_object("bkt", "a", "one", {}, {});
        });
    });
    // Queues the copy before the put starts, which fixes their order within the shared commit.
    until([&] { return fixture.s3->state().waiting_publications("bkt") >= 1; });
    std::thread put([&] { fixture.s3->objects().put_object("bkt", "a", "two", {}, {}); });
    for (auto* thread : {&first, &copy, &put}) thread->join();
    // One save for "zero" alone and one for "one" and "two" together.
    EXPECT_EQ(saves, 2);
    std::map<std::string, std::string> principals;
    std::set<std::string> sequencers;
    for (const auto& intent : fixture.pending()) {
        // Each write also made an EventBridge intent, which has no "Records", so only the queue's
        // three events are gathered.
        if (!intent.event.contains("Records")) continue;
        const auto& record = intent.event["Records"][0];
        // Appends instead of assigning, so two events of the same name show as two entries in one
        // string.
        principals[record["eventName"]] +=
            record["userIdentity"]["principalId"].get<std::string>() + ";";
        sequencers.insert(record["s3"]["object"]["sequencer"]);
    }
    // Three versions of one unversioned key, each with its own event, though two shared a
    // commit and only the last is kept.
    EXPECT_EQ(principals, (std::map<std::string, std::string>{
                              {"ObjectCreated:Copy", "arn:aws:iam::000000000000:user/u;"},
                              {"ObjectCreated:Put", "oak-lane;oak-lane;"}}));
    EXPECT_EQ(sequencers.size(), 3u);
    EXPECT_EQ(outcome([&] { fixture.s3->state().check_totals(); }), "passed");
    fixture.s3->deliveries().deliver_pending();
    // Three writes with two destinations each make six sends.
    EXPECT_EQ(fixture.adapter->sent().size(), 6u);
    EXPECT_TRUE(fixture.pending().empty());
    EXPECT_EQ(outcome([&] { fixture.s3->state().check_totals(); }), "passed");
}

TEST(DeliveryWorker, OutcomesWaitForTheBucketsLastAttemptOrRideWithItsNextWrite) {
    DeliveryFixture fixture;
    fixture.open([](models::s3::Bucket& bucket) {
        delivery::save(bucket, {queued_intent(1), queued_intent(2)});
    });
    auto runner = std::make_shared<SteppedRunner>();
    auto pace = std::make_shared<loops::ManualPace>();
    // Stopped before the start, and the loop's own work, piece 0, is never run; the test makes the
    // passes itself.
    pace->stop();
    delivery::Deliveries::start_delivery(fixture.s3, pace, runner);
    fixture.s3->deliveries().deliver_pending();
    // The worker's loop, then one attempt per intent.
    ASSERT_EQ(runner->queued.size(), 3u);
    // Runs the attempt for "n-1". The one for "n-2" has not ended, so the outcome is only held:
    // the adapter has sent it, yet the outbox still lists both.
    runner->run(1);
    EXPECT_EQ(fixture.adapter->sent().size(), 1u);
    EXPECT_EQ(ids(fixture.pending()), (std::vector<std::string>{"n-1", "n-2"}));
    // A write of the bucket records the outcome waiting in its own commit.
    fixture.s3->objects().put_object("bkt", "new", "body", {}, {});
    auto left = ids(fixture.pending());
    // "n-2" and the two intents of the new object; "n-1" left in the same commit that added those
    // two.
    EXPECT_EQ(left.size(), 3u);
    EXPECT_EQ(std::count(left.begin(), left.end(), "n-1"), 0);
    // The last attempt's end records the rest.
    runner->run(2);
    left = ids(fixture.pending());
    // Just the new object's two intents remain, which no pass has taken yet.
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(std::count(left.begin(), left.end(), "n-2"), 0);
    EXPECT_EQ(fixture.adapter->sent().size(), 2u);
    EXPECT_EQ(outcome([&] { fixture.s3->state().check_totals(); }), "passed");
    // Nothing is taken twice: the next pass attempts the new intents alone.
    fixture.s3->deliveries().deliver_pending();
    // Pieces 3 and 4 are the new object's intents. A larger number would mean that a finished
    // intent had been submitted again.
    ASSERT_EQ(runner->queued.size(), 5u);
    runner->run(3);
    runner->run(4);
    EXPECT_TRUE(fixture.pending().empty());
    // One send each for "n-1" and "n-2" and two for the new object.
    EXPECT_EQ(fixture.adapter->sent().size(), 4u);
}

TEST(DeliveryWorker, ABlobOnlyAWaitingReplicationHoldsGoesWithItsIntent) {
    DeliveryFixture fixture;
    // Puts the body in the store under the name that the planted object and the intent both refer
    // to.
    fixture.store->put("b", "");
    fixture.open([](models::s3::Bucket& bucket) {
        models::s3::Object current;
        current.blob = "b";
        current.etag = "\"e\"";
        // Unversioned: the next write of the key replaces it.
        bucket.objects.insert_or_assign("k", models::s3::seal(current));
        delivery::save(bucket, {replication_intent("r")});
    });
    // Asks the store itself whether the body is there, since the bucket's records alone would not
    // show a body left behind or removed too early.
    const auto stored = [&](const std::string& blob) {
        const auto keys = fixture.store->inner().keys();
        return std::find(keys.begin(), keys.end(), blob) != keys.end();
    };
    fixture.link->passage = Passage::Held;
    // The version goes; the replication waiting for it keeps its body.
    fixture.s3->objects().put_object("bkt", "k", "body", {}, {});
    // The object that used "b" has been replaced, so the held intent is the last thing that refers
    // to it.
    EXPECT_TRUE(stored("b"));
    EXPECT_EQ(outcome([&] { fixture.s3->state().check_totals(); }), "passed");
    // The drop erases the intent, and the purge after that commit finds "b" without any reference
    // and removes it.
    fixture.link->passage = Passage::Dropped;
    fixture.s3->deliveries().deliver_pending();
    EXPECT_TRUE(fixture.pending().empty());
    EXPECT_FALSE(stored("b"));
    EXPECT_EQ(outcome([&] { fixture.s3->state().check_totals(); }), "passed");
}

}  // namespace
}  // namespace quoravin::services::s3
