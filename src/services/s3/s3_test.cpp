/*
 * Drives the S3 service, mostly through its state, over a fake blob store and an in-memory catalog
 * that a test can make fail, stall or misreport. Tests change buckets with `commit` and `update`,
 * then look at what readers see, what the catalog holds, which blobs remain and what the totals
 * count. The fakes belong to the Fixture and outlive a service, so opening a second one over them
 * acts as a restart. `check_totals` guards the accounting throughout: it throws when the running
 * totals differ from a full count.
 */
#include "services/s3/s3.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "models/failure.hpp"
#include "models/s3/intent.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"
#include "test_support/captured_log.hpp"

namespace quoravin::services::s3 {
namespace {

using models::error::AwsError;
using models::s3::Object;
using testing::MemoryCatalog;
using testing::TestObjects;

// Makes a record without touching the store, so a test can file a blob that is missing, has
// another size or is already filed elsewhere. Use `Fixture::blob` when the blob should exist.
models::s3::ObjectPtr record(std::string blob, std::uint64_t size, bool marker = false) {
    Object object;
    object.blob = std::move(blob);
    object.etag = "\"e\"";
    object.size = size;
    object.delete_marker = marker;
    return models::s3::seal(std::move(object));
}

Bucket empty_bucket(std::string name) {
    Bucket bucket;
    bucket.name = std::move(name);
    bucket.region = "us-east-1";
    return bucket;
}

// `open` may be called repeatedly on one Fixture: the store and the catalog stay, so what an
// earlier service saved is what the next one loads.
struct Fixture {
    explicit Fixture(bool encrypting = false)
        : store(std::make_shared<TestObjects>(encrypting)),
          catalog(std::make_shared<MemoryCatalog>()) {}

    std::unique_ptr<S3> open(S3Limits limits = {}) {
        // Loads the catalog first and applies the limits afterwards, so a stored state over its
        // limits is refused by the second step, and the exception leaves `open` without a service.
        auto s3 = S3::persistent(store, catalog, std::make_shared<ids::RandomIds>(),
                                 std::make_shared<clock::ManualClock>());
        return S3::with_limits(std::move(s3), limits);
    }
    // Writes a blob of `size` bytes and gives the record that refers to it.
    models::s3::ObjectPtr blob(const std::string& name, std::uint64_t size) {
        // Writes straight to the store without a reservation, so in the tests that use this helper
        // the limit is met at the commit of the record and not at the write.
        store->put(name, std::string(size, 'x'));
        return record(name, size);
    }

    std::shared_ptr<TestObjects> store;
    std::shared_ptr<MemoryCatalog> catalog;
};

void create(S3& s3, const std::string& name) {
    const Bucket bucket = empty_bucket(name);
    // A null previous value stands for a bucket that did not exist; the reverse, a null next
    // value, removes one.
    s3.state().commit(nullptr, &bucket);
}

void put(S3& s3, const std::string& bucket, const std::string& key, models::s3::ObjectPtr object) {
    s3.state().update(bucket,
                      [&](Bucket& working) { working.objects.insert_or_assign(key, object); });
}

// Gives "passed" when the step ends normally, otherwise the error's code, status and message in
// one string, so success and failure can share one expected column.
std::string refusal(const std::function<void()>& step) { return testing::outcome(step); }

// The bucket, object and byte limits share this text, and so does a capacity that cannot be read.
const std::string kQuota = "InsufficientStorage 507 The configured S3 storage quota is exhausted";

TEST(S3Open, OpeningLooksAtNoBlobAndTheCheckSetsAsideRecordsWithBrokenBlobs) {
    Fixture fixture;
    Bucket plain = empty_bucket("b");
    plain.objects.insert_or_assign("good", fixture.blob("blob-good", 10));
    // One byte shorter than its record says, for the size comparison in the check.
    fixture.store->put("blob-short", std::string(9, 'x'));
    plain.objects.insert_or_assign("short", record("blob-short", 10));
    plain.objects.insert_or_assign("gone", record("blob-gone", 4));
    // The blob of this record does not exist either. The record is replaced after opening and
    // before the check, so the check must compare it with the bucket's present value before it
    // sets anything aside.
    plain.objects.insert_or_assign("rewritten", record("blob-lost", 4));
    fixture.catalog->put(models::s3::seal(plain));
    // Versions newest first: the newest has lost its blob, the older one becomes current.
    Bucket versioned = empty_bucket("v");
    // Both records are kept as pointers so that the test can later tell by identity that the older
    // version became the current one.
    const auto older = fixture.blob("blob-older", 3);
    const auto newest = record("blob-newest", 3);
    versioned.objects.insert_or_assign("k", newest);
    versioned.versions.insert_or_assign("k", models::s3::VersionList{newest, older});
    versioned.versions.insert_or_assign("m", models::s3::VersionList{record("", 0, true)});
    fixture.catalog->put(models::s3::seal(versioned));
    // No record refers to this blob; only the reconciliation after the record check can find it.
    fixture.store->put("stray", "x");

    auto s3 = fixture.open();
    // Nothing has been moved yet, although three records are already broken and a stray blob lies
    // in the store: that work belongs to `check_stored`.
    EXPECT_TRUE(fixture.store->inner().quarantined_keys().empty());
    // Until the check has run, a record whose blob is gone fails as its blob read does.
    EXPECT_EQ(refusal([&] { s3->objects().fetch_version("b", "gone", std::nullopt); }),
              "InternalError 500 Object storage operation failed");
    // A record replaced since opening is the writer's, whatever the old one referred to.
    put(*s3, "b", "rewritten", fixture.blob("blob-new", 2));

    const auto report = s3->check_stored();
    EXPECT_EQ(report.records, 7u);
    // Stops the test here on a wrong count, because the lines below index the three entries. They
    // come in bucket and key order: "gone" before "short", then bucket "v".
    ASSERT_EQ(report.set_aside.size(), 3u);
    EXPECT_NE(report.set_aside[0].find("bucket b key gone version null blob blob-gone"),
              std::string::npos)
        << report.set_aside[0];
    EXPECT_NE(report.set_aside[1].find("blob holds 9 bytes, not 10"), std::string::npos)
        << report.set_aside[1];
    EXPECT_NE(report.set_aside[2].find("bucket v key k"), std::string::npos);

    const auto b = s3->bucket("b");
    std::vector<std::string> keys;
    for (const auto& [key, object] : b->objects) keys.push_back(key);
    // "rewritten" survives with the blob written after opening; "gone" and "short" have left the
    // bucket.
    EXPECT_EQ(keys, (std::vector<std::string>{"good", "rewritten"}));
    EXPECT_EQ(b->objects.find("rewritten")->get()->blob, "blob-new");
    const auto v = s3->bucket("v");
    // The current object is the same pointer as the older version, so it was promoted from the
    // version list and not rebuilt.
    EXPECT_EQ(*v->objects.find("k"), older);
    EXPECT_EQ(v->versions.find("k")->size(), 1u);
    EXPECT_EQ(v->versions.find("m")->size(), 1u);
    // The short blob and the stray go to the quarantine; the set-aside state is saved.
    EXPECT_EQ(fixture.store->inner().quarantined_keys(),
              (std::vector<std::string>{"blob-short", "stray"}));
    // Compares contents with what the catalog loads, so the repair was saved and a restart would
    // not bring the broken records back.
    EXPECT_EQ(*fixture.catalog->load().at("b"), *b);
    EXPECT_NO_THROW(s3->state().check_totals());
    // Nothing is left for a second check.
    EXPECT_EQ(s3->check_stored().records, 0u);
}

// Only a blob the store proves missing or short sets its record aside: a seal that does not
// open, a read error or extra bytes keep the record (its reads fail) and are reported.
TEST(S3Open, OnlyLostBlobsSetTheirRecordsAside) {
    using clients::objects::BlobCheck;
    using Fault = BlobCheck::Fault;
    const std::vector<std::pair<Fault, bool>> cases = {
        {Fault::missing, true},
        {Fault::truncated, true},
        {Fault::unauthentic, false},
        {Fault::unreadable, false},
    };
    for (const auto& [fault, set_aside] : cases) {
        SCOPED_TRACE(static_cast<int>(fault));
        Fixture fixture;
        Bucket bucket = empty_bucket("b");
        bucket.objects.insert_or_assign("good", fixture.blob("blob-good", 4));
        bucket.objects.insert_or_assign("hurt", fixture.blob("blob-hurt", 4));
        fixture.catalog->put(models::s3::seal(bucket));
        // The blob itself is stored whole; this entry makes the store report the fault for it.
        // Each fault can so be tried without damaging bytes.
        fixture.store->inspected.emplace("blob-hurt", BlobCheck{fault, "what was found"});
        auto s3 = fixture.open();
        const auto report = s3->check_stored();
        EXPECT_EQ(report.records, 2u);
        EXPECT_EQ(report.set_aside.size(), set_aside ? 1u : 0u);
        // Exactly one of the two lists holds the record. The assertion also protects the index
        // into `unreadable` below.
        ASSERT_EQ(report.unreadable.size(), set_aside ? 0u : 1u);
        if (!set_aside) {
            EXPECT_EQ(report.unreadable[0],
                      "bucket b version null blob blob-hurt: what was found");
            EXPECT_EQ(unreadable_note(report), ", 1 unreadable");
        }
        EXPECT_EQ(s3->bucket("b")->objects.size(), set_aside ? 1u : 2u);
        // A kept record keeps its blob out of the quarantine. Once the record is set aside nothing
        // refers to the blob, so it is moved there.
        EXPECT_EQ(fixture.store->inner().quarantined_keys().empty(), !set_aside);
    }
}

// A sealing store whose key opens none of the blobs it tries refuses the opening instead of
// letting the check take every blob for broken; blobs that prove nothing either way do not.
TEST(S3Open, AKeyThatOpensNoTriedBlobRefusesTheOpening) {
    using clients::objects::BlobCheck;
    using Fault = BlobCheck::Fault;
    const std::string refused = "S3 encryption key does not match the stored objects";
    struct Case {
        const char* name;
        std::vector<Fault> faults;  // of the blobs, in the walk's order
        bool encrypting;
        bool opens;
        const char* named = "";  // the blob the refusal names
    };
    // A fault of "none" anywhere in the sample settles that the key fits. Without one, at least
    // one unauthentic blob is needed to refuse, as missing, unreadable or truncated blobs say
    // nothing about the key. In "the rest missing" the first unauthentic blob is the second one
    // tried, hence "blob-101".
    const std::vector<Case> cases = {
        {"none authenticates", {Fault::unauthentic, Fault::unauthentic}, true, false, "blob-100"},
        {"the rest missing", {Fault::missing, Fault::unauthentic, Fault::unreadable}, true, false,
         "blob-101"},
        {"one opens", {Fault::unauthentic, Fault::none, Fault::unauthentic}, true, true},
        {"none proves a key", {Fault::missing, Fault::unreadable, Fault::truncated}, true, true},
        {"a plain store", {Fault::unauthentic}, false, true},
        // The sample is bounded: the blob that opens lies past it.
        {"past the sample", std::vector<Fault>(key_check_sample, Fault::unauthentic), true, false,
         "blob-100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture(c.encrypting);
        Bucket bucket = empty_bucket("b");
        auto faults = c.faults;
        // Adds one blob that would open, right behind a full sample of blobs that do not. A walk
        // through the whole store would find it and open, so the expected refusal shows that the
        // sample ends before it.
        if (std::string_view(c.name) == "past the sample") faults.push_back(Fault::none);
        for (std::size_t i = 0; i < faults.size(); ++i) {
            // Counting from 100 keeps the names at three digits, so their byte order is their
            // numeric order; from 0, "k10" would sort before "k2" and the faults would be met in
            // another order.
            const std::string blob = "blob-" + std::to_string(100 + i);
            bucket.objects.insert_or_assign("k" + std::to_string(100 + i), fixture.blob(blob, 4));
            fixture.store->inspected.emplace(blob, BlobCheck{faults[i], "found"});
        }
        // Delete markers have no blob to try.
        bucket.versions.insert_or_assign("marker", models::s3::VersionList{record("", 0, true)});
        fixture.catalog->put(models::s3::seal(bucket));
        std::string outcome = "opened";
        try {
            // The refusal must come from the opening itself: no `check_stored` runs here, and by
            // the time one did it could already set records aside.
            fixture.open();
        } catch (const Failure& failure) {
            outcome = failure.what();
        }
        if (c.opens) {
            EXPECT_EQ(outcome, "opened");
        } else {
            // Only the start of the message is fixed; the blob it names is checked separately, so
            // the wording between them may change.
            EXPECT_EQ(outcome.substr(0, refused.size()), refused) << outcome;
            EXPECT_NE(outcome.find(std::string("blob ") + c.named + " first"), std::string::npos)
                << outcome;
        }
    }
}

TEST(S3Open, DeleteMarkersAreNeverComparedWithTheStore) {
    Fixture fixture;
    Bucket bucket = empty_bucket("b");
    // The marker names a blob that the store does not hold. The opening still succeeds, and the
    // marker counts as one object.
    bucket.versions.insert_or_assign("k", models::s3::VersionList{record("gone", 5, true)});
    fixture.catalog->put(models::s3::seal(bucket));
    auto s3 = fixture.open();
    EXPECT_EQ(s3->state().figures().objects, 1u);
}

TEST(S3Reads, BucketsInByteOrderAndExactNames) {
    Fixture fixture;
    auto s3 = fixture.open();
    // Created in the reverse of the expected order. By byte value '-' is 0x2d, '.' is 0x2e and '0'
    // is 0x30, so neither creation order nor a locale's sorting would give the expected list.
    for (const char* name : {"a0bb", "a.bb", "a-bb"}) create(*s3, name);
    std::vector<std::string> names;
    for (const auto& bucket : s3->buckets()) names.push_back(bucket->name);
    EXPECT_EQ(names, (std::vector<std::string>{"a-bb", "a.bb", "a0bb"}));
    // Names are compared exactly: the upper-case spelling of an existing bucket finds nothing.
    EXPECT_EQ(refusal([&] { s3->bucket("A0BB"); }),
              "NoSuchBucket 404 The specified bucket does not exist");
}

// The publication check, one case per limit and counting rule.
TEST(S3Publication, Table) {
    struct Case {
        const char* name;
        S3Limits limits;
        std::function<void(Fixture&, S3&)> setup;
        std::function<void(Fixture&, S3&)> step;
        std::string outcome;
    };
    // Each of these sets one limit and leaves the others at their defaults, so a refusal can be
    // put down to that limit.
    const S3Limits two_buckets{.max_buckets = 2};
    const S3Limits one_object{.max_objects = 1};
    const S3Limits two_objects{.max_objects = 2};
    // The estimate for a plain blob is its size plus 1152 bytes. One blob of 100 bytes fills this
    // limit of 1252 exactly; a second blob of a single byte would need 1153 more.
    const S3Limits one_blob_bytes{.max_stored_bytes = 1024 + 128 + 100};  // one 100-byte blob
    auto outposts = [](const char* capacity) {
        // Captures the pointer, not the text, so the capacity must be a string literal or
        // something else that outlives the case table.
        return [capacity](Fixture&, S3& s3) {
            Bucket bucket = empty_bucket("op");
            bucket.settings["x-quoravin-outposts-arn"] = "arn:aws:s3-outposts:o-1/bucket/op";
            bucket.settings["x-quoravin-outposts-capacity"] = capacity;
            s3.state().commit(nullptr, &bucket);
        };
    };
    auto nothing = [](Fixture&, S3&) {};
    // Bucket "b" holding "k1" on the blob `blob` of `size` bytes.
    auto one_put = [](const char* blob, std::uint64_t size) {
        // Copies its arguments, because the returned function runs long after `one_put` has
        // returned; by reference it would read dead parameters.
        return [blob, size](Fixture& f, S3& s3) {
            create(s3, "b");
            put(s3, "b", "k1", f.blob(blob, size));
        };
    };
    // A delete marker for "k2" of bucket "b".
    auto delete_marker_k2 = [](Fixture&, S3& s3) {
        s3.state().update("b", [](Bucket& b) {
            b.versions.insert_or_assign("k2", models::s3::VersionList{record("", 0, true)});
        });
    };
    // The pairs mark both sides of a boundary: the limit itself passes and one more fails. A blob
    // filed under two keys counts once, in objects and in bytes. For capacities a leading plus is
    // read, while a minus, an exponent and 18446744073709551616, one past the largest 64-bit
    // value, are not. An unreadable capacity already refuses the commit that sets it, so those
    // cases have no setup and do their work in the step.
    const Case cases[] = {
        {"bucket number max_buckets passes", two_buckets,
         [](Fixture&, S3& s3) { create(s3, "one"); }, [](Fixture&, S3& s3) { create(s3, "two"); },
         "passed"},
        {"one bucket more fails", two_buckets,
         [](Fixture&, S3& s3) {
             create(s3, "one");
             create(s3, "two");
         },
         [](Fixture&, S3& s3) { create(s3, "three"); }, kQuota},
        {"a shared blob counts one object", one_object, one_put("shared", 10),
         [](Fixture&, S3& s3) { put(s3, "b", "k2", record("shared", 10)); }, "passed"},
        {"a shared blob counts its bytes once", one_blob_bytes, one_put("shared", 100),
         [](Fixture&, S3& s3) { put(s3, "b", "k2", record("shared", 100)); }, "passed"},
        {"a second blob passes the bytes", one_blob_bytes, one_put("first", 100),
         [](Fixture& f, S3& s3) { put(s3, "b", "k2", f.blob("second", 1)); }, kQuota},
        {"a delete marker is one object", one_object, one_put("first", 10), delete_marker_k2,
         kQuota},
        {"a delete marker adds no bytes", two_objects, one_put("first", 10), delete_marker_k2,
         "passed"},
        {"Outposts capacity +100 holds 100 bytes",
         {},
         outposts("+100"),
         [](Fixture& f, S3& s3) { put(s3, "op", "k", f.blob("hundred", 100)); },
         "passed"},
        {"Outposts capacity +100 refuses 101 bytes",
         {},
         outposts("+100"),
         [](Fixture& f, S3& s3) { put(s3, "op", "k", f.blob("more", 101)); },
         "InsufficientStorage 507 Configured Outposts capacity is exhausted"},
        {"Outposts capacity -1 is unreadable",
         {},
         nothing,
         [&](Fixture& f, S3& s3) { outposts("-1")(f, s3); },
         kQuota},
        {"Outposts capacity 1e3 is unreadable",
         {},
         nothing,
         [&](Fixture& f, S3& s3) { outposts("1e3")(f, s3); },
         kQuota},
        {"Outposts capacity past 64 bits is unreadable",
         {},
         nothing,
         [&](Fixture& f, S3& s3) { outposts("18446744073709551616")(f, s3); },
         kQuota},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        auto s3 = fixture.open(c.limits);
        // Runs outside `refusal`, so a setup that fails throws out of the test and is not mistaken
        // for the expected outcome.
        c.setup(fixture, *s3);
        EXPECT_EQ(refusal([&] { c.step(fixture, *s3); }), c.outcome) << c.name;
        // Asked after refused steps as well: a refusal must leave the running totals as they were.
        EXPECT_NO_THROW(s3->state().check_totals()) << c.name;
    }
}

TEST(S3Publication, TwoOutpostsBucketsShareTheSmallerCapacity) {
    Fixture fixture;
    auto s3 = fixture.open();
    // Both ARNs name the Outpost "o-1", so the two buckets draw on one capacity, and the smaller
    // of the two settings counts.
    for (const auto& [name, capacity] : {std::pair{"one", "150"}, std::pair{"two", "100"}}) {
        Bucket bucket = empty_bucket(name);
        bucket.settings["x-quoravin-outposts-arn"] = std::string("arn:o-1/bucket/") + name;
        bucket.settings["x-quoravin-outposts-capacity"] = capacity;
        s3->state().commit(nullptr, &bucket);
    }
    put(*s3, "one", "k", fixture.blob("sixty", 60));
    // 60 and 50 bytes make 110: within the 150 of bucket "one" but over the 100 of bucket "two".
    // Counted by itself, the second bucket would pass with 50.
    EXPECT_EQ(refusal([&] { put(*s3, "two", "k", fixture.blob("fifty", 50)); }),
              "InsufficientStorage 507 Configured Outposts capacity is exhausted");
}

TEST(S3Publication, OverLimitStateStillAcceptsChangesThatRaiseNothing) {
    Fixture fixture;
    S3Limits limits;
    limits.max_stored_bytes = 10000;
    auto s3 = fixture.open(limits);
    create(*s3, "b");
    put(*s3, "b", "k", fixture.blob("first", 10));
    fixture.store->extra_quarantine = 20000;  // the quarantine alone passes the limit now
    // The two records alone would need about 2324 of the 10000 bytes, so this refusal is due to
    // the quarantine's bytes.
    EXPECT_EQ(refusal([&] { put(*s3, "b", "k2", fixture.blob("second", 10)); }), kQuota);
    // Erasing lowers the figures, so it passes although the total is still over the limit. Were it
    // refused too, an operator could not free space by deleting.
    EXPECT_EQ(refusal([&] { s3->state().update("b", [](Bucket& b) { b.objects.erase("k"); }); }),
              "passed");
}

TEST(S3Limits, StoredStateOverALimitStopsTheStart) {
    Fixture fixture;
    // Written to the catalog directly, since no service with a limit of two would have committed
    // the third bucket.
    for (const char* name : {"a", "b", "c"})
        fixture.catalog->put(models::s3::seal(empty_bucket(name)));
    S3Limits limits;
    limits.max_buckets = 2;
    EXPECT_EQ(refusal([&] { fixture.open(limits); }), kQuota);
    // A zero limit is an invalid argument, not a quota that is exhausted, and gets its own error
    // whatever is stored.
    limits.max_buckets = 0;
    EXPECT_EQ(refusal([&] { fixture.open(limits); }),
              "InvalidArgument 400 S3 quotas must all be positive");
}

TEST(S3Reservations, EstimatesAgainstTheLimit) {
    for (bool encrypting : {false, true}) {
        Fixture fixture(encrypting);
        S3Limits limits;
        // The limit is the exact estimate of one 65536-byte blob: 65536 + 1152 = 66688 in a plain
        // store, and more when the store encrypts.
        limits.max_stored_bytes = encrypting ? 88662 : 66688;
        auto s3 = fixture.open(limits);
        auto first = s3->state().reserve_blob("first", 65536);
        // Even an empty blob has its overhead, and the first reservation has left no room for it.
        EXPECT_EQ(refusal([&] { s3->state().reserve_blob("second", 0); }), kQuota);
        // The reservation is charged with the full estimate, not with the bare 65536 bytes.
        EXPECT_EQ(s3->state().reservations().at("first"), limits.max_stored_bytes);
        // Uses up the handle: once the write is committed the reservation must be gone, or the
        // blob would count a second time beside its record.
        std::move(first).committed();
        EXPECT_TRUE(s3->state().reservations().empty());
    }
}

TEST(S3Reservations, TwoConcurrentReservationsPastTheLimitAdmitOne) {
    Fixture fixture;
    S3Limits limits;
    limits.max_stored_bytes = 66688 + 1024;  // one 65536-byte blob and no second
    auto s3 = fixture.open(limits);
    // Lets both threads go at the same moment, so that their reservations really compete for the
    // last room.
    std::barrier start(2);
    std::atomic<int> admitted{0}, refused{0};
    // Keeps the admitted reservation alive until both threads are done. If it ended inside the
    // thread, its destructor would free the bytes and the second writer could be admitted as well.
    std::vector<Reservation> held;
    std::mutex held_mutex;
    auto writer = [&](std::string blob) {
        start.arrive_and_wait();
        try {
            auto reservation = s3->state().reserve_blob(blob, 65536);
            ++admitted;
            std::lock_guard lock(held_mutex);
            held.push_back(std::move(reservation));
        } catch (const AwsError& error) {
            // Counts quota refusals alone; another error leaves both counters short and fails the
            // checks after the joins.
            if (error.status == 507) ++refused;
        }
    };
    std::thread one(writer, "one"), two(writer, "two");
    one.join();
    two.join();
    EXPECT_EQ(admitted.load(), 1);
    EXPECT_EQ(refused.load(), 1);
    for (auto& reservation : held) std::move(reservation).keep();
}

TEST(S3Reservations, DiscardAndDestructionDeleteTheBlobAndRelease) {
    Fixture fixture;
    auto s3 = fixture.open();
    {
        // The reservation comes before the write, and leaving the scope without ending it counts
        // as a failed write: the blob is deleted and its bytes are released.
        auto reservation = s3->state().reserve_blob("dropped", 5);
        fixture.store->put("dropped", "12345");
    }
    EXPECT_TRUE(fixture.store->inner().keys().empty());
    EXPECT_TRUE(s3->state().reservations().empty());
    fixture.store->fail_removes = true;
    auto kept = s3->state().reserve_blob("stuck", 5);
    fixture.store->put("stuck", "12345");
    // The deletion fails here, so the blob is still in the store. Releasing its bytes anyway would
    // let later writes go past the limit.
    std::move(kept).discard();
    EXPECT_EQ(s3->state().reservations().count("stuck"), 1u);  // its bytes stay counted
}

TEST(S3Purge, FailedDeletionKeepsTheBytesChargedAndWarns) {
    Fixture fixture;
    auto s3 = fixture.open();
    create(*s3, "b");
    put(*s3, "b", "k", fixture.blob("old", 100));
    // Taken before the update, because `purge_removed` finds the blobs to delete by comparing the
    // old value with the new one. The value is not changed by later commits.
    const auto before = s3->bucket("b");
    s3->state().update("b", [](Bucket& b) { b.objects.erase("k"); });
    fixture.store->fail_removes = true;
    test_support::CapturedLog log;
    // Two attempts on one blob, through the difference and by name. Both fail and warn, but the
    // map holds a single entry with one blob's estimate: a repeated failure does not charge the
    // bytes twice.
    s3->state().purge_removed(*before, *s3->bucket("b"));
    s3->state().purge("old");
    EXPECT_EQ(s3->state().reservations(), (std::map<std::string, std::uint64_t, std::less<>>{
                                              {"old", quota::storage_estimate(100, false)}}));
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "warning S3 blob reclamation deferred until recovery"),
              2);
    fixture.store->fail_removes = false;
    // Once the store deletes again, a repeated purge of the same name finishes the job.
    s3->state().purge("old");
    EXPECT_TRUE(fixture.store->inner().keys().empty());
}

TEST(S3Purge, SharedBlobLeavesWithItsLastRecord) {
    Fixture fixture;
    auto s3 = fixture.open();
    create(*s3, "b");
    put(*s3, "b", "one", fixture.blob("shared", 3));
    put(*s3, "b", "two", record("shared", 3));
    // Follows the order that the purge needs: old value, change, then the comparison with the new
    // value.
    auto drop = [&](const char* key) {
        const auto before = s3->bucket("b");
        s3->state().update("b", [&](Bucket& b) { b.objects.erase(key); });
        s3->state().purge_removed(*before, *s3->bucket("b"));
    };
    drop("one");
    // "one" no longer files the blob but "two" does, so the difference alone is not enough; the
    // purge also has to know who else refers to it.
    EXPECT_EQ(fixture.store->inner().keys(), std::vector<std::string>{"shared"});
    drop("two");
    EXPECT_TRUE(fixture.store->inner().keys().empty());
}

// An intent that carries `blob`: the replication of a version filed under "k".
models::s3::Intent carrying(const std::string& id, const std::string& blob) {
    models::s3::Intent intent;
    intent.id = id;
    intent.region = "us-east-1";
    intent.key = "k";
    intent.object = *record(blob, 0);
    intent.target =
        models::s3::target::Replication{"dest", "arn:aws:iam::000000000000:role/r", {}, {}};
    return intent;
}

TEST(S3Purge, ABlobFiledInTwoBucketsStaysWhileEitherFilesIt) {
    Fixture fixture;
    auto s3 = fixture.open();
    create(*s3, "a");
    create(*s3, "b");
    put(*s3, "a", "k", fixture.blob("shared", 3));
    put(*s3, "b", "k", record("shared", 3));
    // The bucket's own difference says that the blob is gone from it; whether the blob may go
    // depends on the records of the other bucket.
    const auto drop = [&](const char* bucket) {
        const auto before = s3->bucket(bucket);
        s3->state().update(bucket, [&](Bucket& working) { working.objects.erase("k"); });
        s3->state().purge_removed(*before, *s3->bucket(bucket));
    };
    drop("a");
    // Neither the purge of the change nor one of the blob alone takes what "b" still files.
    s3->state().purge("shared");
    EXPECT_EQ(fixture.store->inner().keys(), std::vector<std::string>{"shared"});
    drop("b");
    EXPECT_TRUE(fixture.store->inner().keys().empty());
}

// What the totals count as commits go (blobs shared by two buckets, a blob that only an intent
// carries, an Outpost's bytes and capacity) is what a restart counts from the catalog.
TEST(S3Totals, ARestartCountsWhatTheCommitsCounted) {
    Fixture fixture;
    S3Limits limits;
    // Leaves no spare place once "shared", "carried" and "sixty" are filed, so one blob counted
    // twice or forgotten changes an outcome below.
    limits.max_objects = 3;
    auto s3 = fixture.open(limits);
    create(*s3, "a");
    create(*s3, "b");
    put(*s3, "a", "k", fixture.blob("shared", 100));
    put(*s3, "b", "k", record("shared", 100));
    // The version goes while its replication still waits: only the intent holds the blob.
    put(*s3, "a", "gone", fixture.blob("carried", 50));
    // The record goes and the intent arrives in one update, so there is no committed state in
    // which nothing refers to the blob.
    s3->state().update("a", [&](Bucket& working) {
        working.objects.erase("gone");
        delivery::save(working, {carrying("r", "carried")});
    });
    Bucket outpost = empty_bucket("op");
    outpost.settings["x-quoravin-outposts-arn"] = "arn:o-1/bucket/op";
    outpost.settings["x-quoravin-outposts-capacity"] = "100";
    s3->state().commit(nullptr, &outpost);
    // Each blob counts once: "shared", "carried" and now "sixty" make three objects.
    put(*s3, "op", "k", fixture.blob("sixty", 60));
    const auto exhausted = "InsufficientStorage 507 Configured Outposts capacity is exhausted";
    // 60 bytes are filed on the Outpost, so lowering its capacity to 50 must be refused. This
    // shows that the Outpost's bytes are counted, before and after a restart.
    const auto lower_capacity = [&](S3& service) {
        service.state().update(
            "op", [](Bucket& working) { working.settings["x-quoravin-outposts-capacity"] = "50"; });
    };
    // A failed save that files the carried blob again is taken back whole.
    fixture.catalog->fail_saves = true;
    EXPECT_THROW(put(*s3, "b", "again", record("carried", 50)), SaveFailure);
    fixture.catalog->fail_saves = false;
    // Asks for the blob right after the undone save, when the intent alone should hold it. A claim
    // left over from the failed record would show as a difference in the totals.
    s3->state().purge("carried");
    EXPECT_NO_THROW(s3->state().check_totals());
    const auto kept = s3->state().figures();
    // The first pass judges the totals kept by the commits, the second those counted from the
    // catalog. The reopening at the end of the second pass provides the service for the last
    // steps.
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        // A new name in each pass, as the refused blob of the first pass is still in the store.
        const std::string fourth = "fourth-" + std::to_string(restart);
        EXPECT_EQ(refusal([&] { put(*s3, "b", "new", fixture.blob(fourth, 1)); }), kQuota);
        EXPECT_EQ(refusal([&] { lower_capacity(*s3); }), exhausted);
        EXPECT_EQ(s3->state().figures(), kept);
        EXPECT_NO_THROW(s3->state().check_totals());
        // Ends the old service before the new one opens. The assignment alone would open first and
        // destroy afterwards, so two services would briefly work on the same catalog.
        s3.reset();
        s3 = fixture.open(limits);
    }
    // Once its intent goes, the carried blob leaves the store and the count.
    const auto before = s3->bucket("a");
    s3->state().update("a", [](Bucket& working) { delivery::save(working, {}); });
    s3->state().purge_removed(*before, *s3->bucket("a"));
    const auto keys = fixture.store->inner().keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "carried"), 0);
    // With "carried" gone two objects remain, so a third is admitted where it was refused before.
    EXPECT_EQ(refusal([&] { put(*s3, "b", "new", fixture.blob("fourth", 1)); }), "passed");
    EXPECT_NO_THROW(s3->state().check_totals());
}

TEST(S3Commit, FailedSaveLeavesTheStateAsItWas) {
    Fixture fixture;
    auto s3 = fixture.open();
    create(*s3, "b");
    fixture.catalog->fail_saves = true;
    // The catalog's error reaches the caller, and neither readers nor totals show the object that
    // was not saved.
    EXPECT_THROW(put(*s3, "b", "k", fixture.blob("x", 1)), SaveFailure);
    EXPECT_TRUE(s3->bucket("b")->objects.empty());
    EXPECT_NO_THROW(s3->state().check_totals());
}

TEST(S3Commit, AFailedSaveIsTakenBackFromTheWritersViewToo) {
    Fixture fixture;
    auto s3 = fixture.open();
    create(*s3, "b");
    put(*s3, "b", "kept", fixture.blob("x", 1));
    fixture.catalog->fail_saves = true;
    EXPECT_THROW(put(*s3, "b", "k", fixture.blob("y", 2)), SaveFailure);
    fixture.catalog->fail_saves = false;
    // This next change starts from the writer's view of the bucket. If the failed "k" were still
    // in it, this successful save would publish and store it along with "other".
    put(*s3, "b", "other", fixture.blob("z", 3));
    const auto now = s3->bucket("b");
    EXPECT_TRUE(now->objects.contains("kept"));
    EXPECT_FALSE(now->objects.contains("k"));
    EXPECT_TRUE(now->objects.contains("other"));
    EXPECT_NO_THROW(s3->state().check_totals());
}

TEST(S3Commit, ReadersAndOtherBucketsDoNotWaitForASave) {
    Fixture fixture;
    auto s3 = fixture.open();
    create(*s3, "slow");
    create(*s3, "fast");
    put(*s3, "slow", "old", fixture.blob("old-blob", 3));
    std::promise<void> entered;
    std::promise<void> release;
    // A shared future, so that waiting on it does not use it up, whoever runs the callback.
    auto released = release.get_future().share();
    // The flag sits behind a shared pointer because a `std::once_flag` cannot be copied while a
    // `std::function` needs a copyable target. It guards `entered`, whose value may be set only
    // once; a second save of "slow" would otherwise throw. The callback is installed after the
    // setup, whose own saves must not block.
    fixture.catalog->on_save = [&, once = std::make_shared<std::once_flag>()](
                                   const std::string& name) {
        if (name != "slow") return;
        std::call_once(*once, [&] {
            entered.set_value();
            released.wait();
        });
    };
    auto slow = std::async(std::launch::async,
                           [&] { put(*s3, "slow", "k", fixture.blob("slow-blob", 1)); });
    // From here on the save of "slow" is known to be in progress, so the test does not depend on
    // timing to catch it.
    entered.get_future().wait();
    // The save of "slow" is under way: readers see its old value and read its bodies, another
    // bucket commits.
    auto read = std::async(std::launch::async, [&] {
        const auto before = s3->bucket("slow");
        auto body = s3->objects().open_object_reader("slow", "old", std::nullopt, 0, 3, "old-blob");
        char bytes[3];
        // The new key must not be visible yet, as its save is unfinished, while the body of an
        // older object in the same bucket can be read.
        return !before->objects.contains("k") && body->read(bytes, 3) == 3;
    });
    auto fast = std::async(std::launch::async,
                           [&] { put(*s3, "fast", "k", fixture.blob("fast-blob", 1)); });
    // One deadline for both waits, so a hang costs 30 seconds in all, not for each.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const bool read_done = read.wait_until(patience) == std::future_status::ready;
    const bool fast_done = fast.wait_until(patience) == std::future_status::ready;
    // Released before the assertions: a failed ASSERT returns from the test, and the future of
    // `std::async` then waits in its destructor for a writer that would never be let go.
    release.set_value();
    slow.get();
    ASSERT_TRUE(read_done);
    ASSERT_TRUE(fast_done);
    EXPECT_TRUE(read.get());
    fast.get();
    EXPECT_TRUE(s3->bucket("fast")->objects.contains("k"));
    EXPECT_TRUE(s3->bucket("slow")->objects.contains("k"));
    EXPECT_NO_THROW(s3->state().check_totals());
}

TEST(S3Update, FailedChangesCommitNothingAndReleaseTheGate) {
    Fixture fixture;
    auto s3 = fixture.open();
    create(*s3, "b");
    const auto before = s3->bucket("b");
    // The change edits its working copy before it throws, so the test also covers a half-done
    // change. An unexpected exception becomes a general 500, whereas an AwsError, as in the next
    // call, goes out unchanged.
    EXPECT_EQ(refusal([&] {
                  s3->state().update("b", [](Bucket& b) -> int {
                      b.settings["tagging"] = "x";
                      throw std::runtime_error("boom");
                  });
              }),
              "InternalFailure 500 S3 bucket change failed");
    EXPECT_EQ(refusal([&] {
                  s3->state().update("b",
                                     [](Bucket&) { throw AwsError("InvalidTag", "bad tag", 400); });
              }),
              "InvalidTag 400 bad tag");
    // Compares the pointers, not the contents: after failed changes readers still get the very
    // same value, so nothing was published, not even an equal copy.
    EXPECT_EQ(s3->bucket("b"), before);
    const auto gate = s3->state().gate("b");
    // A gate still held by a failed update would block later changes to the bucket. The assertion
    // keeps `unlock` from running on a lock that was not taken.
    ASSERT_TRUE(gate->try_lock());
    gate->unlock();
    EXPECT_EQ(refusal([&] { s3->state().update("missing", [](Bucket&) {}); }),
              "NoSuchBucket 404 The specified bucket does not exist");
    // The value returned by the change is handed on to the caller of `update`.
    EXPECT_EQ(s3->state().update("b",
                                 [](Bucket& b) {
                                     b.settings["tagging"] = "<Tagging/>";
                                     return 7;
                                 }),
              7);
}

TEST(S3Commit, LockClockOnlyForObjectLockBuckets) {
    Fixture fixture;
    auto s3 = fixture.open();
    Bucket plain = empty_bucket("plain");
    Bucket locked = empty_bucket("locked");
    locked.settings["object-lock"] = "<ObjectLockConfiguration/>";
    s3->state().commit(nullptr, &plain);
    s3->state().commit(nullptr, &locked);
    EXPECT_FALSE(s3->bucket("plain")->settings.contains("x-quoravin-lock-clock"));
    // The time comes from the fixture's manual clock, which has not been moved and stands at the
    // start of 1970. The commit adds the setting itself; the bucket passed in has none.
    EXPECT_EQ(s3->bucket("locked")->settings.at("x-quoravin-lock-clock"), "1970-01-01T00:00:00+00:00");
}

// The totals kept from each commit's difference equal a full walk after every commit of random
// sequences that create and remove buckets, write, share and delete objects, versions, markers,
// uploads, parts and intents that carry blobs, and move buckets onto and off Outposts.
TEST(S3Totals, FollowTheDiffExactlyOverRandomCommits) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // Even seeds use an encrypting store, so the totals are followed under both estimates.
        Fixture fixture(seed % 2 == 0);
        auto s3 = fixture.open();
        // The engine's sequence is fixed by the standard, so the seed and step in a failure
        // message lead back to the same choices. Blob sizes come from `std::hash` and may differ
        // between standard libraries.
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % n); };
        for (int step = 0; step < 300; ++step) {
            const std::string bucket = "b" + std::to_string(pick(3));
            const std::string key = "k" + std::to_string(pick(6));
            // A few blob names only, so that records share blobs across keys and buckets.
            const std::string blob = "blob" + std::to_string(pick(12));
            try {
                fixture.store->size(blob);
            } catch (const AwsError&) {
                // Written when the blob is first needed. The size follows from the name and stays
                // below 70000, so records that share a blob agree on its size.
                fixture.store->put(blob, std::string(std::hash<std::string>{}(blob) % 70000, 'x'));
            }
            const std::uint64_t size = fixture.store->size(blob);
            try {
                switch (pick(10)) {
                    case 0:
                        create(*s3, bucket);
                        break;
                    case 1: {
                        // `commit` is called directly here, so the test takes the bucket's gate
                        // itself and holds it from the read to the commit; otherwise the previous
                        // value could be out of date. One pick in four removes the bucket, which
                        // leaves the others time to fill up.
                        auto gate = s3->state().gate(bucket);
                        std::lock_guard lock(*gate);
                        auto previous = s3->bucket(bucket);
                        if (pick(4) == 0) s3->state().commit(previous.get(), nullptr);
                        break;
                    }
                    case 2:
                        put(*s3, bucket, key, record(blob, size));
                        break;
                    case 3:
                        s3->state().update(bucket, [&](Bucket& b) { b.objects.erase(key); });
                        break;
                    case 4:
                        s3->state().update(bucket, [&](Bucket& b) {
                            const auto* list = b.versions.find(key);
                            // Works on a copy of the list, puts the newest version in front and
                            // files the whole list anew, as the stored value is read-only. About
                            // one version in three is a delete marker, here with a blob name and
                            // size that the totals must treat as a marker's.
                            models::s3::VersionList next = list ? *list : models::s3::VersionList{};
                            next.insert(next.begin(), record(blob, size, pick(3) == 0));
                            b.versions.insert_or_assign(key, std::move(next));
                        });
                        break;
                    case 5:
                        s3->state().update(bucket, [&](Bucket& b) { b.versions.erase(key); });
                        break;
                    case 6:
                        s3->state().update(bucket, [&](Bucket& b) {
                            const auto* found = b.uploads.find(key);
                            models::s3::MultipartUpload upload;
                            // Starts from the existing upload so that parts gather over several
                            // steps. A part number drawn again replaces the earlier part, and its
                            // blob may lose its last reference.
                            if (found) upload = **found;
                            upload.id = key;
                            upload.key = key;
                            upload.parts.insert_or_assign(static_cast<std::uint16_t>(pick(12)),
                                                          record(blob, size));
                            b.uploads.insert_or_assign(key, models::s3::seal(std::move(upload)));
                        });
                        break;
                    case 7:
                        // Onto one of two Outposts, or off: the bucket's records move along.
                        s3->state().update(bucket, [&](Bucket& b) {
                            const int outpost = pick(3);
                            // Taking the ARN away moves the bucket off its Outpost; the capacity
                            // setting stays behind without one.
                            if (outpost == 2) {
                                b.settings.erase("x-quoravin-outposts-arn");
                                return;
                            }
                            b.settings["x-quoravin-outposts-arn"] =
                                "arn:o-" + std::to_string(outpost) + "/bucket/" + bucket;
                            // Far above what 300 steps can file: even 300 blobs of 70000 bytes
                            // make 21 million. No step fails for capacity, yet the values differ,
                            // so the smaller one of an Outpost keeps changing.
                            b.settings["x-quoravin-outposts-capacity"] =
                                std::to_string(1'000'000'000 + pick(3));
                        });
                        break;
                    case 8:
                        // Intents that carry blobs, which then count while no record files them.
                        s3->state().update(bucket, [&](Bucket& b) {
                            auto intents = delivery::pending(b);
                            if (pick(3) == 0) {
                                intents.clear();
                            } else {
                                // The step number makes the id unique within a run, so intents
                                // pile up until a clearing step drops them all.
                                intents.push_back(carrying("r" + std::to_string(step), blob));
                            }
                            delivery::save(b, intents);
                        });
                        break;
                    default:
                        s3->state().update(bucket, [&](Bucket& b) { b.uploads.erase(key); });
                }
            } catch (const AwsError& error) {
                // A missing bucket is expected, since the step may pick one not yet created or
                // already removed. Any other refusal would mean that a limit or a check stepped
                // in, and ends the test.
                ASSERT_EQ(error.code, "NoSuchBucket") << error.message;
            }
            // Checked after refused steps too, and after every single step, so a failure points at
            // the very change that made the totals drift.
            ASSERT_NO_THROW(s3->state().check_totals()) << "seed " << seed << " step " << step;
        }
    }
}

}  // namespace
}  // namespace quoravin::services::s3
