/*
 * Checks how a difference between two values of a bucket becomes event names, sequence numbers and
 * outbox intents, and how the outbox is saved back. The tests build a bucket, copy it, edit the
 * copy and hand both to event_names or prepare, which compare them; prepare writes its intents and
 * counters into the copy. Two random tests and the cost test also run prepare_walking_all on a
 * second copy and demand equal results, so the walk restricted to changed versions is held to the
 * plain one. The last two tests cover the scoped mutation context and the positions that save
 * assigns.
 */
#include <gtest/gtest.h>

#include <random>

#include "models/s3/intent.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/delivery/delivery.hpp"
#include "services/s3/delivery/mutation.hpp"

namespace quoravin::services::s3::delivery {
namespace {

using models::s3::Bucket;
using models::s3::Object;
using models::s3::ObjectPtr;
using Names = std::vector<std::pair<std::string, std::string>>;

const std::string recorded_queue = "arn:aws:sqs:us-east-1:000000000000:q";

// Leaving out `id` gives an unversioned record. The ETag decides whether the recorder sees new
// content, so two calls with one `etag` stand for the same content written twice.
Object stored_version(const std::string& etag, std::optional<std::string> id = std::nullopt) {
    Object object;
    object.blob = "blob-" + etag;
    object.etag = "\"" + etag + "\"";
    object.version_id = std::move(id);
    return object;
}

// Takes the object by value, so the caller's original stays as it was and can serve as the
// "before" of the same case.
Object changed(Object object, const std::function<void(Object&)>& change) {
    change(object);
    return object;
}

// The delete_marker flag, not the empty ETag, is what makes a newly filed version count as a
// marker instead of a PUT.
Object stored_marker(std::string id) {
    Object object = stored_version("", std::move(id));
    object.delete_marker = true;
    return object;
}

Bucket plain_bucket() {
    Bucket value;
    value.name = "bkt";
    value.region = "us-east-1";
    return value;
}

// A bucket whose key "k" is `current` (none: absent), with `listed` as its version list.
Bucket holding(std::optional<Object> current, std::vector<Object> listed = {}) {
    Bucket value = plain_bucket();
    // The current object and the listed entries are sealed separately, so equal records here do
    // not share a pointer and the recorder has to judge them by content.
    if (current) value.objects.insert_or_assign("k", models::s3::seal(*current));
    models::s3::VersionList list;
    for (auto& entry : listed) list.push_back(models::s3::seal(entry));
    // A key without versions gets no entry at all, not an entry with an empty list.
    if (!list.empty()) value.versions.insert_or_assign("k", list);
    return value;
}

TEST(ChangeRecorder, NamesEachChangeOfAVersion) {
    const Object plain = stored_version("a");
    const Object tagged = changed(plain, [](Object& o) { o.tags = {{"t", "1"}}; });
    const Object retagged = changed(plain, [](Object& o) { o.tags = {{"t", "2"}}; });
    const Object held = changed(plain, [](Object& o) { o.legal_hold = true; });
    // Only a header differs here. Archive headers are compared just for a LifecycleTransition or
    // ObjectRestore mutation, so this one object yields an event in some cases and none in others.
    const Object archived =
        changed(plain, [](Object& o) { o.headers["x-amz-storage-class"] = "GLACIER"; });
    // A record carrying the delivery origin header is skipped by name, whatever the comparison
    // found, so that a replicated write does not raise events of its own.
    const Object replica =
        changed(stored_version("r"), [](Object& o) { o.headers[kDeliveryOrigin] = "replication"; });
    const Object v1 = stored_version("a", "v1");
    struct Case {
        const char* what;
        Bucket before;
        Bucket after;
        std::string mutation;
        Names names;
    };
    // An empty mutation leaves the compared name; any other replaces it, which is why removed tags
    // can be reported as "ObjectTagging:Put". The exception is a marker under
    // "ObjectRemoved:Delete", which keeps its marker name. In the marker cases v1 stays listed, so
    // losing its place as current object does not count as a removal.
    const Case cases[] = {
        {"created", holding({}), holding(plain), "", {{"k", "ObjectCreated:Put"}}},
        {"created by a copy", holding({}), holding(plain), "ObjectCreated:Copy",
         {{"k", "ObjectCreated:Copy"}}},
        {"same ETag and tags", holding(plain), holding(stored_version("a")), "ObjectCreated:Put", {}},
        {"new ETag", holding(plain), holding(stored_version("b")), "", {{"k", "ObjectCreated:Put"}}},
        {"tags put", holding(tagged), holding(retagged), "", {{"k", "ObjectTagging:Put"}}},
        {"tags removed", holding(tagged), holding(plain), "", {{"k", "ObjectTagging:Delete"}}},
        {"tags removed under PutObjectTagging", holding(tagged), holding(plain),
         "ObjectTagging:Put", {{"k", "ObjectTagging:Put"}}},
        {"legal hold", holding(plain), holding(held), "", {{"k", "ObjectRetention:Changed"}}},
        {"storage class alone", holding(plain), holding(archived), "", {}},
        {"storage class in a transition", holding(plain), holding(archived),
         "LifecycleTransition", {{"k", "LifecycleTransition"}}},
        {"storage class in a restore", holding(plain), holding(archived), "ObjectRestore:Post",
         {{"k", "ObjectRestore:Post"}}},
        {"stored_marker without a context", holding(v1, {v1}), holding({}, {stored_marker("m"), v1}), "",
         {{"k", "ObjectRemoved:DeleteMarkerCreated"}}},
        {"stored_marker of a DeleteObject", holding(v1, {v1}), holding({}, {stored_marker("m"), v1}),
         "ObjectRemoved:Delete", {{"k", "ObjectRemoved:DeleteMarkerCreated"}}},
        {"stored_version removed", holding(v1, {v1}), holding({}), "ObjectRemoved:Delete",
         {{"k", "ObjectRemoved:Delete"}}},
        {"unversioned removed", holding(plain), holding({}), "", {{"k", "ObjectRemoved:Delete"}}},
        {"written by a delivery", holding({}), holding(replica), "ObjectCreated:Put", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(event_names(c.before, c.after, c.mutation), c.names) << c.what;
    }
}

// Key "a" sorts before "b" and "c", yet its event comes last: removals are collected apart and
// appended once all keys have been compared.
TEST(ChangeRecorder, CreatedVersionsComeBeforeRemovedOnes) {
    Bucket before = plain_bucket();
    before.objects.insert_or_assign("a", models::s3::seal(stored_version("1")));
    Bucket after = plain_bucket();
    after.objects.insert_or_assign("b", models::s3::seal(stored_version("2")));
    after.objects.insert_or_assign("c", models::s3::seal(stored_version("3")));
    EXPECT_EQ(event_names(before, after, ""),
              (Names{{"b", "ObjectCreated:Put"}, {"c", "ObjectCreated:Put"},
                     {"a", "ObjectRemoved:Delete"}}));
}

// The document always switches EventBridge on, so a created or removed version yields an
// EventBridge intent besides any queue intent. The prefix filter is written only when `prefix` is
// given; without it the queue takes keys of any name.
std::string queue_document(const std::string& events, const std::string& prefix = "") {
    std::string rules;
    if (!prefix.empty()) {
        rules = "<Filter><S3Key><FilterRule><Name>prefix</Name><Value>" + prefix +
                "</Value></FilterRule></S3Key></Filter>";
    }
    return "<NotificationConfiguration><QueueConfiguration><Id>c</Id><Queue>" + recorded_queue +
           "</Queue>" + events + rules +
           "</QueueConfiguration><EventBridgeConfiguration/></NotificationConfiguration>";
}

TEST(ChangeRecorder, AppendsOneIntentPerMatchingDestination) {
    Bucket before = plain_bucket();
    before.settings["notification"] =
        queue_document("<Event>s3:ObjectCreated:*</Event>", "images/");
    // The copy carries the settings along. prepare reads the configuration from the candidate,
    // here `after`, and leaves `before` untouched.
    Bucket after = before;
    after.objects.insert_or_assign("images/a.jpg", models::s3::seal(stored_version("1")));
    after.objects.insert_or_assign("Images/b.jpg", models::s3::seal(stored_version("2")));
    ids::SequentialIds ids;
    // The comparison alone would say "ObjectCreated:Put"; the mutation set around the call turns
    // that into the Copy name that the queue record is checked for below.
    with_mutation("ObjectCreated:Copy", std::nullopt, [&] { prepare(&before, after, ids); });
    const auto intents = pending(after);
    // One intent for "Images/b.jpg" (EventBridge) and two for "images/a.jpg" (the queue, then
    // EventBridge).
    ASSERT_EQ(intents.size(), 3u);
    // "Images/b.jpg" comes first in byte order; only EventBridge takes it (the prefix is
    // compared as bytes).
    EXPECT_EQ(intents[0].key, "Images/b.jpg");
    EXPECT_TRUE(std::holds_alternative<target::EventBridge>(intents[0].target));
    EXPECT_EQ(intents[1].key, "images/a.jpg");
    EXPECT_EQ(intents[1].target, Target(target::Notification{"sqs", recorded_queue}));
    EXPECT_EQ(intents[1].event["Records"][0]["eventName"], "ObjectCreated:Copy");
    EXPECT_EQ(intents[1].event["Records"][0]["s3"]["configurationId"], "c");
    EXPECT_TRUE(std::holds_alternative<target::EventBridge>(intents[2].target));
    // The two intents of one change share its request id; each id counts the outbox.
    const std::string request = intents[1].id.substr(0, intents[1].id.rfind('-'));
    EXPECT_EQ(intents[1].id, request + "-1");
    EXPECT_EQ(intents[2].id, request + "-2");
    EXPECT_EQ(intents[2].event["id"], request);
    // Fresh intents carry no delivery history: no attempts, no next attempt time set and no error.
    for (const auto& intent : intents) {
        EXPECT_EQ((std::tuple{intent.attempts, intent.next_attempt, intent.error.has_value()}),
                  (std::tuple{0u, 0u, false}));
    }
    // Counters belong to a key, not to an intent: "images/a.jpg" queued two intents for one change
    // and still stands at 1.
    EXPECT_EQ(after.sequences, (decltype(after.sequences){{"Images/b.jpg", 1}, {"images/a.jpg", 1}}));
}

TEST(ChangeRecorder, SequencersCountEveryChangeOfAKey) {
    Bucket before = plain_bucket();
    Bucket after = before;
    models::s3::VersionList two = {models::s3::seal(stored_version("2", "v2")),
                                   models::s3::seal(stored_version("1", "v1"))};
    after.versions.insert_or_assign("k", two);
    // The current object is the same record as the front of the list. Both file under "v2", so it
    // counts as one change and not as two.
    after.objects.insert_or_assign("k", two.front());
    ids::SequentialIds ids;
    prepare(&before, after, ids);
    // No destination is configured, yet both versions took a number.
    EXPECT_TRUE(after.intents.empty());
    // Changes run in version id order, so v1 takes 1 and v2 takes 2.
    EXPECT_EQ(*after.sequences.find("k"), 2u);
    // Deleted and written again, the key goes on counting.
    Bucket emptied = after;
    emptied.objects.erase("k");
    emptied.versions.erase("k");
    // `emptied` was copied with the counter at 2. Both versions are gone, so their two removals
    // take 3 and 4, and the write that follows takes 5.
    prepare(&after, emptied, ids);
    Bucket again = emptied;
    again.objects.insert_or_assign("k", models::s3::seal(stored_version("3")));
    prepare(&emptied, again, ids);
    EXPECT_EQ(*again.sequences.find("k"), 5u);
    // Creating a bucket records nothing.
    Bucket created = plain_bucket();
    created.objects.insert_or_assign("k", models::s3::seal(stored_version("1")));
    // A null previous value makes prepare return before it compares or counts anything.
    prepare(nullptr, created, ids);
    EXPECT_TRUE(created.sequences.empty());
}

// Commits `next` after `current` under a mutation drawn from `random`, once by the restricted
// walk and once by the walk of every version; the two must queue the same intents and count the
// same sequences. `current` becomes the restricted result, its outbox emptied as delivered
// intents leave it, so that it stays small.
void commit_both_ways(std::mt19937& random, Bucket& current, const Bucket& next, int commit) {
    const char* mutations[] = {"", "ObjectCreated:Put", "ObjectRemoved:Delete",
                               "ObjectTagging:Put"};
    const std::string mutation = mutations[random() % 4];
    Bucket restricted = next;
    Bucket whole = next;
    // Each walk draws from its own source. Both start alike, so the request ids match only if the
    // walks make the same changes in the same order; one shared source would give the second walk
    // other ids.
    ids::SequentialIds first, second;
    with_mutation(mutation, "p", [&] {
        prepare(&current, restricted, first);
        prepare_walking_all(&current, whole, second);
    });
    // Compares whole intents, ids included, so a difference in order fails as well as a missing
    // event. A fatal assertion leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop their loop.
    ASSERT_EQ(pending(restricted), pending(whole)) << "commit " << commit;
    ASSERT_EQ(restricted.sequences, whole.sequences) << "commit " << commit;
    restricted.intents = {};
    current = restricted;
}

// The fixed seed repeats the same draws on each run, so the commit number in a failure message is
// enough to find the case again.
TEST(ChangeRecorder, TheRestrictedWalkAgreesWithTheWholeOneOverRandomCommits) {
    std::mt19937 random(7);
    Bucket current = plain_bucket();
    current.settings["notification"] = queue_document(
        "<Event>s3:ObjectCreated:*</Event><Event>s3:ObjectRemoved:*</Event>"
        "<Event>s3:ObjectTagging:*</Event>");
    for (int commit = 0; commit < 300; ++commit) {
        Bucket next = current;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int edit = 0; edit < edits; ++edit) {
            // Twelve keys and four ETags are few enough for edits to meet existing keys often, and
            // for some rewrites to bring the ETag the key already has, which must yield no
            // creation event.
            const std::string key = "k" + std::to_string(random() % 12);
            const std::string etag = std::to_string(random() % 4);
            switch (random() % 5) {
                case 0:
                    next.objects.erase(key);
                    next.versions.erase(key);
                    break;
                case 1: {
                    const auto* list = next.versions.find(key);
                    models::s3::VersionList versions = list ? *list : models::s3::VersionList{};
                    // The id depends on the commit alone, so two such edits of one key within a
                    // commit list the same id twice. Both walks then have to file the entry nearer
                    // the front.
                    auto fresh = models::s3::seal(stored_version(etag, "v" + std::to_string(commit)));
                    versions.insert(versions.begin(), fresh);
                    next.versions.insert_or_assign(key, versions);
                    next.objects.insert_or_assign(key, fresh);
                    break;
                }
                case 2:
                    // Replaces the whole list, so earlier versions of the key disappear in the
                    // same commit that adds the marker.
                    next.versions.insert_or_assign(key, models::s3::VersionList{models::s3::seal(
                                                            stored_marker("m" + std::to_string(commit)))});
                    next.objects.erase(key);
                    break;
                // Takes two of the five draws. It swaps the current object for one without a
                // version id and leaves the version list alone, so a key may hold listed versions
                // and an unlisted current object together.
                default: {
                    Object object = stored_version(etag);
                    if (random() % 2) object.tags = {{"t", etag}};
                    next.objects.insert_or_assign(key, models::s3::seal(object));
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(commit_both_ways(random, current, next, commit));
    }
}

// A bucket whose key "k" holds `count` versions, the newest current, under a configuration
// that takes every event.
Bucket with_versions(std::size_t count) {
    // `count` must be at least 1, since the front of the list becomes the current object. The loop
    // counts down to put the newest first: 3 gives v3, v2, v1.
    Bucket value = plain_bucket();
    value.settings["notification"] = queue_document(
        "<Event>s3:ObjectCreated:*</Event><Event>s3:ObjectRemoved:*</Event>"
        "<Event>s3:ObjectTagging:*</Event>");
    models::s3::VersionList list;
    for (std::size_t n = count; n > 0; --n) {
        list.push_back(
            models::s3::seal(stored_version(std::to_string(n), "v" + std::to_string(n))));
    }
    value.objects.insert_or_assign("k", list.front());
    value.versions.insert_or_assign("k", list);
    return value;
}

// versions_looked_at reports how many version ids the restricted walk read. The test demands the
// same number whether the key holds 2, 100 or 10,000 versions.
TEST(ChangeRecorder, AChangeOfAKeyReadsAsManyVersionsHoweverManyItHolds) {
    struct Case {
        const char* what;
        std::function<void(Bucket&)> change;
    };
    // Edits a copy of the list and stores it back. With `current` false the current object is
    // erased, as a delete marker in front requires.
    const auto prepend = [](Bucket& value, const ObjectPtr& fresh, bool current) {
        auto list = *value.versions.find("k");
        list.insert(list.begin(), fresh);
        value.versions.insert_or_assign("k", list);
        if (current) {
            value.objects.insert_or_assign("k", fresh);
        } else {
            value.objects.erase("k");
        }
    };
    const Case cases[] = {
        {"a PUT",
         [&](Bucket& value) {
             // If the changed stretch is just the new version, four reads follow: that version,
             // the old and the new current object, and the old one's entry found at once among the
             // versions both lists share.
             prepend(value, models::s3::seal(stored_version("new", "v-new")), true);
         }},
        {"a delete marker",
         [&](Bucket& value) { prepend(value, models::s3::seal(stored_marker("m")), false); }},
        {"the current version retagged",
         [](Bucket& value) {
             auto list = *value.versions.find("k");
             // One newly sealed record goes into both the list and the objects, so list front and
             // current object remain the same pointer.
             list.front() = models::s3::seal(changed(*list.front(), [](Object& o) {
                 o.tags = {{"t", "1"}};
             }));
             value.versions.insert_or_assign("k", list);
             value.objects.insert_or_assign("k", list.front());
         }},
        {"the current version deleted",
         [](Bucket& value) {
             auto list = *value.versions.find("k");
             // The next version becomes current, so the list must hold at least two entries here;
             // that is why the smallest size tried is 2.
             list.erase(list.begin());
             value.versions.insert_or_assign("k", list);
             value.objects.insert_or_assign("k", list.front());
         }},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> looked;
        for (const std::size_t held : {2u, 100u, 10'000u}) {
            const Bucket before = with_versions(held);
            Bucket after = before;
            c.change(after);
            // Measured on the edited copy before prepare adds intents and counters to it.
            looked.push_back(versions_looked_at(before, after));
            // The same intents as a walk of every version.
            Bucket whole = after;
            ids::SequentialIds first, second;
            prepare(&before, after, first);
            prepare_walking_all(&before, whole, second);
            EXPECT_EQ(pending(after), pending(whole)) << c.what << ", " << held;
            // Two empty outboxes would also be equal, so this makes sure that the change was
            // recorded at all.
            EXPECT_FALSE(pending(after).empty()) << c.what << ", " << held;
        }
        EXPECT_LE(looked.front(), 4u) << c.what;
        // Compares all three counts with the first, which the line above limits to 4: not merely
        // small, but independent of the size.
        EXPECT_EQ(looked, std::vector<std::size_t>(3, looked.front())) << c.what;
    }
}

TEST(ChangeRecorder, VersionChangesAgreeWithTheWholeWalkOverRandomCommits) {
    std::mt19937 random(5);
    // Supplies the notification settings and a counter-free start. The edits go to k0, k1 and k2,
    // so the three versions under "k" stay unchanged throughout.
    Bucket current = with_versions(3);
    int made = 0;
    for (int commit = 0; commit < 400; ++commit) {
        Bucket next = current;
        const std::string key = "k" + std::to_string(random() % 3);
        const auto* found = next.versions.find(key);
        models::s3::VersionList list = found ? *found : models::s3::VersionList{};
        // An empty list must not reach the modulo, which would divide by zero; the cases that use
        // `at` check for an empty list again.
        const std::size_t at = list.empty() ? 0 : random() % list.size();
        switch (random() % 6) {
            case 0:  // a new version, or a delete marker
                // `made` grows with each use, so these ids do not repeat between commits, while
                // the three possible ETags often do.
                list.insert(
                    list.begin(),
                    models::s3::seal(random() % 4 ? stored_version(std::to_string(random() % 3),
                                                                   "v" + std::to_string(++made))
                                                  : stored_marker("m" + std::to_string(++made))));
                break;
            case 1:  // a suspended PUT: the one "null" version, in front
                // A missing version id and the text "null" are treated as the same version, so
                // both forms go before the new one is put in front.
                std::erase_if(list, [](const ObjectPtr& entry) {
                    return !entry->version_id || *entry->version_id == "null";
                });
                list.insert(list.begin(),
                            models::s3::seal(stored_version(std::to_string(random() % 3), "null")));
                break;
            case 2:  // a version deleted
                if (!list.empty()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 3:  // a version retagged or put under a legal hold
                if (!list.empty()) {
                    list[at] = models::s3::seal(changed(*list[at], [&](Object& o) {
                        if (random() % 2) {
                            // The commit number makes the tag value new each time, so this is a
                            // real tag change, while the other branch flips the hold back and
                            // forth.
                            o.tags = {{"t", std::to_string(commit)}};
                        } else {
                            o.legal_hold = !o.legal_hold;
                        }
                    }));
                }
                break;
            case 4:  // the same records, sealed again
                // The pointers change but the contents do not, so a walk that took a new pointer
                // for a change would report events here.
                for (auto& entry : list) entry = models::s3::seal(Object(*entry));
                break;
            default:  // an unversioned key: its current object alone
                list.clear();
                next.objects.insert_or_assign(
                    key, models::s3::seal(stored_version(std::to_string(random() % 3))));
        }
        if (list.empty()) {
            // The objects are left alone on this path. The unversioned record just written stays
            // current, and when the last version was deleted, a current object with its id still
            // files that id, so no removal is due.
            next.versions.erase(key);
        } else {
            next.versions.insert_or_assign(key, list);
            // The current object is the newest version unless that is a delete marker; now
            // and then it stays the record it was.
            if (random() % 8) {
                if (list.front()->delete_marker) {
                    next.objects.erase(key);
                } else {
                    next.objects.insert_or_assign(key, list.front());
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(commit_both_ways(random, current, next, commit));
    }
}

// Nested calls must restore the outer mutation, also when the inner one leaves by an exception;
// otherwise later changes would be recorded under the wrong event name and principal.
TEST(MutationContext, TheSlotHoldsWhatItHeldAfterACallReturnsOrThrows) {
    EXPECT_EQ(current_mutation(), Mutation{});
    with_mutation("ObjectCreated:Put", "outer", [] {
        EXPECT_EQ(current_mutation(), (Mutation{"ObjectCreated:Put", "outer"}));
        EXPECT_THROW(with_mutation("ObjectRestore:Post", std::nullopt,
                                   [] {
                                       EXPECT_EQ(current_mutation(),
                                                 (Mutation{"ObjectRestore:Post", std::nullopt}));
                                       throw std::runtime_error("x");
                                   }),
                     std::runtime_error);
        EXPECT_EQ(current_mutation(), (Mutation{"ObjectCreated:Put", "outer"}));
    });
    EXPECT_EQ(current_mutation(), Mutation{});
    // The result of the callable comes back through with_mutation.
    EXPECT_EQ(with_mutation("e", std::nullopt, [] { return 5; }), 5);
}

TEST(Outbox, SaveKeepsTheRowsOfIntentsThatKeepTheirPlace) {
    Bucket value = plain_bucket();
    std::vector<Intent> intents(3);
    for (std::size_t k = 0; k < intents.size(); ++k) {
        intents[k].id = "i-" + std::to_string(k);
        intents[k].target = target::EventBridge{};
    }
    // Starting from an empty outbox, the three intents take positions 0, 1 and 2.
    save(value, intents);
    const auto kept = value.intents;
    intents.erase(intents.begin() + 1);
    // After the erase, index 1 is i-2. Its id still matches a row, so it keeps position 2 although
    // its content has changed.
    intents[1].attempts = 1;
    Intent added;
    // No row has this id, so it takes the next fresh position, 3; position 1 stays a gap and is
    // not filled.
    added.id = "i-9";
    intents.push_back(added);
    save(value, intents);
    EXPECT_EQ(pending(value), intents);
    std::vector<std::uint64_t> positions;
    for (const auto& [position, intent] : value.intents) positions.push_back(position);
    EXPECT_EQ(positions, (std::vector<std::uint64_t>{0, 2, 3}));
    // Compares the stored pointers, not the intents behind them: an unchanged intent keeps its
    // sealed row instead of being sealed again.
    EXPECT_EQ(*value.intents.find(0), *kept.find(0));
    EXPECT_EQ(next_position(value), 4u);
    // Saving an empty list clears the outbox.
    save(value, {});
    EXPECT_TRUE(pending(value).empty());
}

}  // namespace
}  // namespace quoravin::services::s3::delivery
