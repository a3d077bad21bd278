// Random histories on a manual clock, run through the indexed lifecycle and restore passes on one
// service and through passes that walk every record of every bucket on another; after every pass
// the buckets must agree.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "models/date_time.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/archive/rules.hpp"
#include "services/s3/multipart/uploads.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/role_authorizer/neighbour_interfaces.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "services/s3/versioning.hpp"

namespace quoravin::services::s3 {
namespace {

using models::s3::Object;

// The override has an empty body, and returning without a throw means allowed, so no archive
// action in these histories is turned down for lack of a role.
class Allow final : public role_authorizer::ArchiveAuthorizer {
  public:
    void require(std::string_view, std::string_view,
                 const std::optional<std::string>&) const override {}
};

// The view points into the bucket's own settings map, so it is good only while that bucket record
// lives and its entry stays put. A missing entry gives nullopt, which callers treat as "skip this
// bucket".
std::optional<std::string_view> stored_rules(const Bucket& bucket) {
    const auto found = bucket.settings.find("lifecycle");
    if (found == bucket.settings.end()) return std::nullopt;
    return std::string_view(found->second);
}

// ---- The passes as the Parts describe them, walking every record.

int refusals = 0;  // expirations Object Lock refused, over every history

// Collects every due version first and expires them afterwards, so the walk never runs over
// records its own deletions are changing. The clock is read once, which judges all buckets against
// the same instant. A version matched by two rules is listed twice; expire_candidate checks again
// whether it is still due.
void walk_expirations(S3& s3) {
    std::vector<lifecycle::Candidate> found;
    const auto now = s3.clock().now();
    for (const auto& bucket : s3.buckets()) {
        const auto document = stored_rules(*bucket);
        if (!document) continue;
        for (const auto& rule : lifecycle::rules(*document)) {
            if (rule.expiration_days || rule.expiration_date) {
                for (const auto& [key, object] : bucket->objects) {
                    if (rule.filter.matches(key, *object) &&
                        lifecycle::due(object->modified, rule.expiration_days, rule.expiration_date,
                                       now)) {
                        // Blob and version id go along with the key so that the handle names this
                        // exact version and not whatever the key holds later. The last field is
                        // true for a current record and false for a noncurrent one.
                        found.push_back(
                            {bucket->name, key, object->blob, object->version_id, true});
                    }
                }
            }
            if (!rule.noncurrent_days) continue;
            for (const auto& [key, list] : bucket->versions) {
                // Lists run from newest to oldest, so index 0 is the latest version and noncurrent
                // ones begin at 1. A list of one entry gives nothing here.
                for (std::size_t i = 1; i < list.size(); ++i) {
                    // Index i is also one more than the number of newer noncurrent versions. With
                    // NewerNoncurrentVersions 1, i = 1 fails 1 < 1 and is kept, while i = 2
                    // passes; without the setting, 0 < 1 lets the first one through. The age
                    // counts from the modification time of the next newer version, the moment this
                    // one stopped being current, and not from its own.
                    if (rule.newer_noncurrent_versions.value_or(0) < i &&
                        rule.filter.matches(key, *list[i]) &&
                        lifecycle::due(list[i - 1]->modified, rule.noncurrent_days, std::nullopt,
                                       now)) {
                        found.push_back(
                            {bucket->name, key, list[i]->blob, list[i]->version_id, false});
                    }
                }
            }
        }
    }
    for (const auto& candidate : found) {
        try {
            s3.archive().expire_candidate(candidate);
        } catch (const AwsError& error) {
            // Only a refusal is tolerated, so one retained version does not stop the rest of the
            // pass. Any other code is rethrown and ends it.
            if (error.code != "AccessDenied") throw;
            ++refusals;
        }
    }
}

// Aborts due uploads and drops lone delete markers of one bucket in a single commit. The rules are
// parsed before the gate is taken; everything that decides a change is read again under it.
void walk_leftovers(S3& s3, const std::string& name) {
    const auto before = s3.bucket(name);
    const auto document = stored_rules(*before);
    if (!document) return;
    // An owned copy, because the text is compared below with the configuration of a later read of
    // the bucket.
    const std::string text(*document);
    const auto rules = lifecycle::rules(text);
    // The gate handle is declared before the lock, so it is destroyed after it and the mutex
    // outlives its guard.
    auto held = s3.state().gate(name);
    std::lock_guard lock(*held);
    const auto read = s3.bucket(name);
    // Rules parsed from an older configuration must not delete anything, so a document that was
    // replaced or removed in the meantime ends the work for this bucket.
    if (stored_rules(*read) != std::optional<std::string_view>(text)) return;
    const auto now = s3.clock().now();
    // Erasures go to this copy while the loops iterate over the published record, so erasing never
    // invalidates an iterator in use.
    Bucket working = *read;
    bool changed = false;
    for (const auto& [id, upload] : read->uploads) {
        for (const auto& rule : rules) {
            // For uploads only the prefix of the filter is consulted; tag and size conditions play
            // no part.
            if (rule.aborts && upload->key.starts_with(rule.filter.prefix) &&
                lifecycle::due(upload->initiated, rule.abort_days, std::nullopt, now)) {
                // The erase stands to the left of || so that it runs even when changed is already
                // true. If a second rule matches the same upload, the erase returns 0 and changed
                // keeps its value.
                changed = working.uploads.erase(id) || changed;
            }
        }
    }
    // MFA Delete protects markers only: uploads of such a bucket have already been handled above.
    if (!versioning::mfa_enabled(*read)) {
        for (const auto& [key, list] : read->versions) {
            // A marker counts as leftover only when it is the key's sole version; with an older
            // version beneath it, it still hides data and stays.
            if (list.size() != 1 || !list.front()->delete_marker) continue;
            for (const auto& rule : rules) {
                if (rule.expired_object_delete_marker && key.starts_with(rule.filter.prefix)) {
                    changed = working.versions.erase(key) || changed;
                }
            }
        }
    }
    if (!changed) return;
    // The commit comes before the purge: the other order would delete blobs that the published
    // bucket still refers to.
    s3.state().commit(read.get(), &working);
    s3.state().purge_removed(*read, working);
}

// Only the search for records is replaced here. The target class still comes from transition_due
// and the move from transition_version, both methods of the service itself.
void walk_transitions(S3& s3) {
    std::vector<archive::ArchiveWork> found;
    for (const auto& bucket : s3.buckets()) {
        const auto document = stored_rules(*bucket);
        if (!document) continue;
        const auto rules = lifecycle::rules(*document);
        // A version can appear both as the key's current record and in its version list; the
        // triple of key, blob and version id makes it count once.
        std::set<std::tuple<std::string, std::string, std::optional<std::string>>> seen;
        const auto visit = [&](const std::string& key, const Object& object) {
            // The marker test comes first, so delete markers are passed over without entering the
            // set.
            if (object.delete_marker || !seen.emplace(key, object.blob, object.version_id).second) {
                return;
            }
            if (const auto target = s3.archive().transition_due(*bucket, key, object, rules)) {
                // The storage class field of the handle carries the class to move to, not the one
                // the version has now.
                found.push_back({bucket->name, key, object.blob, *target, object.version_id, {}});
            }
        };
        for (const auto& [key, object] : bucket->objects) visit(key, *object);
        for (const auto& [key, list] : bucket->versions) {
            for (const auto& version : list) visit(key, *version);
        }
    }
    for (const auto& work : found) s3.archive().transition_version(work);
}

// The order matters. Expiring the last noncurrent version can leave a delete marker alone, which
// the second stage may then remove in the same pass, and a version already expired is no longer
// there to transition.
void walk_lifecycle(S3& s3) {
    walk_expirations(s3);
    // The buckets are listed again, so this stage sees what the expirations left behind.
    for (const auto& bucket : s3.buckets()) {
        if (stored_rules(*bucket)) walk_leftovers(s3, bucket->name);
    }
    walk_transitions(s3);
}

// The order of collection is part of the result: with more active jobs than limit, it decides
// which ones get a step. It is bucket by bucket, current records before version lists, as
// restore_candidates describes its own.
void walk_restores(S3& s3, std::size_t limit) {
    std::vector<archive::ArchiveWork> found;
    for (const auto& bucket : s3.buckets()) {
        std::set<std::tuple<std::string, std::string, std::optional<std::string>>> seen;
        const auto visit = [&](const std::string& key, const Object& object) {
            // Without this check a version held in both maps would be stepped twice in one pass
            // and run ahead of the other service.
            if (!seen.emplace(key, object.blob, object.version_id).second) return;
            const auto job = archive::restore(object);
            if (!job || !job->active()) return;
            found.push_back({bucket->name,
                             key,
                             object.blob,
                             archive::storage_class(object),
                             object.version_id,
                             {}});
        };
        for (const auto& [key, object] : bucket->objects) visit(key, *object);
        for (const auto& [key, list] : bucket->versions) {
            for (const auto& version : list) visit(key, *version);
        }
    }
    // The limit counts steps tried, including those that return false because nothing could be
    // done.
    for (std::size_t i = 0; i < found.size() && i < limit; ++i) s3.archive().restore_step(found[i]);
}

// ---- The comparison: every record by what a client sees of it (version ids and restore job
// ids come from each service's own identifier source).

std::string seen(const Object& object) {
    // Version id and blob are left out of the text, so a difference in them alone does not count
    // as a disagreement.
    std::ostringstream text;
    text << object.etag << ' ' << object.size << ' ' << models::date_time::rfc3339(object.modified)
         << (object.delete_marker ? " marker" : "");
    for (const auto& [name, value] : object.headers) {
        // The raw restore header is skipped, and the job's comparable fields are written
        // separately below.
        if (name == archive::restore_header || name == "x-quoravin-object-acl") continue;
        text << ' ' << name << '=' << value;
    }
    if (const auto job = archive::restore(object)) {
        // Attempts are included, so a job that reached the same state by a different number of
        // tries still shows up as a difference. A job without an expiry prints "-".
        text << " restore=" << job->state << '/' << job->days << '/' << job->attempts << '/'
             << (job->expires ? models::date_time::rfc3339(*job->expires) : "-");
    }
    for (const auto& tag : object.tags) text << " tag " << tag.key << '=' << tag.value;
    if (object.retain_until) {
        text << " retained " << object.retention_mode.value_or("-") << ' '
             << models::date_time::rfc3339(*object.retain_until);
    }
    return text.str();
}

// One line per record, so that two services can be compared as plain strings and a failure message
// can print both. Bucket settings are not included.
std::string seen(const S3& s3) {
    std::ostringstream text;
    for (const auto& bucket : s3.buckets()) {
        text << "bucket " << bucket->name << '\n';
        for (const auto& [key, object] : bucket->objects)
            text << " current " << key << ' ' << seen(*object) << '\n';
        for (const auto& [key, list] : bucket->versions) {
            for (const auto& version : list)
                text << " version " << key << ' ' << seen(*version) << '\n';
        }
        // Upload ids are random: the uploads in key order.
        std::multiset<std::string> uploads;
        // A multiset keeps duplicates: two uploads of one key started at the same instant give two
        // lines, and losing one of them is noticed.
        for (const auto& [id, upload] : bucket->uploads) {
            uploads.insert(upload->key + ' ' + models::date_time::rfc3339(upload->initiated));
        }
        for (const auto& upload : uploads) text << " upload " << upload << '\n';
    }
    return text.str();
}

// ---- The histories.

struct Side {
    // Each side has its own store, catalog, id source and clock, so nothing done on one can reach
    // the other. The authorizer is installed at once because restores and lifecycle documents with
    // transitions are refused without one.
    explicit Side(models::s3::Instant start)
        : objects(std::make_shared<testing::TestObjects>()),
          clock(std::make_shared<clock::ManualClock>(start)),
          s3(S3::persistent(objects, std::make_shared<testing::MemoryCatalog>(),
                            std::make_shared<ids::RandomIds>(), clock)) {
        s3->archive().set_archive_authorizer(std::make_shared<Allow>());
    }
    // Members are initialised in declaration order, and the initialiser of s3 uses objects and
    // clock, so both must stay declared ahead of it.
    std::shared_ptr<testing::TestObjects> objects;
    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<S3> s3;
};

// Few keys, so steps keep hitting the same ones and build up version lists. They fit the rule
// prefixes: "a/" matches three, "a/1" one, and "c" only the empty prefix.
const char* const kKeys[] = {"a/1", "a/2", "a/3", "b/1", "b/2", "c"};
// "locked" holds Object Lock with a default retention of three days: expirations of its
// noncurrent versions are refused until the retention ends, and tried again on every pass.
const char* const kBuckets[] = {"plain", "kept", "locked"};

// Builds one enabled rule from random parts. It runs once per rule, before either side acts, so
// both receive the identical text.
std::string random_rule(std::mt19937& random) {
    const auto pick = [&](int n) { return static_cast<int>(random() % n); };
    const char* const prefixes[] = {"", "a/", "b/", "a/1"};
    std::string filter = "<Filter><Prefix>" + std::string(prefixes[pick(4)]) + "</Prefix></Filter>";
    if (pick(4) == 0) {
        filter = "<Filter><And><Prefix>" + std::string(prefixes[pick(4)]) +
                 "</Prefix><Tag><Key>t</Key><Value>1</Value></Tag></And></Filter>";
    } else if (pick(5) == 0) {
        filter = "<Filter><ObjectSizeGreaterThan>3</ObjectSizeGreaterThan></Filter>";
    }
    std::string actions;
    // At most one kind of current-version action per rule: days, a date, or marker removal. The
    // third case adds nothing half of the time.
    switch (pick(3)) {
        case 0:
            actions += "<Expiration><Days>" + std::to_string(1 + pick(3)) + "</Days></Expiration>";
            break;
        case 1:
            // Gives a date from 2024-03-11 to 2024-03-14. The clocks start on 2024-03-10, so such
            // a rule begins as not yet due and falls due as the history advances.
            actions += "<Expiration><Date>2024-03-1" + std::to_string(1 + pick(4)) +
                       "T00:00:00Z</Date></Expiration>";
            break;
        default:
            if (pick(2) == 0)
                actions +=
                    "<Expiration><ExpiredObjectDeleteMarker>true</ExpiredObjectDeleteMarker></"
                    "Expiration>";
    }
    if (pick(2) == 0) {
        actions += "<NoncurrentVersionExpiration><NoncurrentDays>" + std::to_string(1 + pick(2)) +
                   "</NoncurrentDays>" +
                   (pick(2) == 0 ? "<NewerNoncurrentVersions>" + std::to_string(1 + pick(2)) +
                                       "</NewerNoncurrentVersions>"
                                 : "") +
                   "</NoncurrentVersionExpiration>";
    }
    if (pick(3) == 0) {
        actions += "<AbortIncompleteMultipartUpload><DaysAfterInitiation>" +
                   std::to_string(1 + pick(2)) +
                   "</DaysAfterInitiation></AbortIncompleteMultipartUpload>";
    }
    const char* const classes[] = {"STANDARD_IA", "GLACIER", "DEEP_ARCHIVE"};
    if (pick(2) == 0) {
        // Days range from 0 to 2.
        actions += "<Transition><Days>" + std::to_string(pick(3)) + "</Days><StorageClass>" +
                   classes[pick(3)] + "</StorageClass></Transition>";
    }
    if (pick(3) == 0) {
        actions += "<NoncurrentVersionTransition><NoncurrentDays>1</NoncurrentDays><StorageClass>" +
                   std::string(classes[pick(3)]) + "</StorageClass></NoncurrentVersionTransition>";
    }
    // Reached when every draw above came out negative, so that no rule is sent without an action.
    if (actions.empty()) actions = "<Expiration><Days>2</Days></Expiration>";
    return "<Rule><Status>Enabled</Status>" + filter + actions + "</Rule>";
}

// One random step, the same on both sides; returns what it did, for the failure message.
std::string step(std::mt19937& random, Side& indexed, Side& walked, int counter) {
    // Every draw must happen outside the lambdas given to both. A draw inside one would run twice,
    // give the sides different values and shift the rest of the history.
    const auto pick = [&](int n) { return static_cast<int>(random() % n); };
    const std::string bucket = kBuckets[pick(3)];
    const std::string key = kKeys[pick(6)];
    // Runs the action on each side and reduces it to "ok" or an error code. Refusals are ordinary
    // outcomes, such as restoring a key that does not exist; what matters is that both sides give
    // the same one. Exceptions other than AwsError pass through.
    const auto both = [&](auto&& action) {
        std::string outcomes[2];
        Side* sides[] = {&indexed, &walked};
        for (int i = 0; i < 2; ++i) {
            try {
                action(*sides[i]);
                outcomes[i] = "ok";
            } catch (const AwsError& error) {
                outcomes[i] = error.code;
            }
        }
        EXPECT_EQ(outcomes[0], outcomes[1]);
        return outcomes[0];
    };
    switch (pick(12)) {
        case 0:
        case 1:
        case 2: {
            models::s3::Headers headers;
            const char* const classes[] = {"STANDARD", "GLACIER", "STANDARD_IA"};
            if (pick(3) == 0) headers["x-amz-storage-class"] = classes[pick(3)];
            std::vector<Tag> tags;
            if (pick(2) == 0) tags.push_back({"t", "1"});
            // The counter makes each body distinct: step 12 with a draw of 2 gives "body12xx", 8
            // bytes. The shortest possible body has 5 bytes, so every one exceeds the 3 of the
            // size filter.
            const std::string body = "body" + std::to_string(counter) + std::string(pick(6), 'x');
            return "put " + bucket + "/" + key + " " + both([&](Side& side) {
                       side.s3->objects().put_object(bucket, key, body, headers, tags);
                   });
        }
        case 3:
            return "delete " + bucket + "/" + key + " " + both([&](Side& side) {
                       side.s3->objects().delete_object(bucket, key, std::nullopt);
                   });
        case 4:
            return "upload " + bucket + "/" + key + " " + both([&](Side& side) {
                       side.s3->uploads().initiate_upload(bucket, key, {}, {});
                   });
        case 5: {
            std::string rules;
            for (int i = 0, n = 1 + pick(3); i < n; ++i) rules += random_rule(random);
            const std::string document =
                "<LifecycleConfiguration>" + rules + "</LifecycleConfiguration>";
            return "lifecycle " + bucket + " " + document + " " + both([&](Side& side) {
                       side.s3->bucket_settings().put_setting(bucket, "lifecycle", document);
                   });
        }
        case 6:
            // Removal goes ahead in one of three draws, so configurations usually last long enough
            // for passes to act on them.
            if (pick(3) != 0) return "nothing";
            return "no lifecycle " + bucket + " " + both([&](Side& side) {
                       side.s3->bucket_settings().delete_setting(bucket, "lifecycle");
                   });
        case 7: {
            const std::string status = pick(3) == 0 ? "Suspended" : "Enabled";
            return "versioning " + bucket + " " + status + " " + both([&](Side& side) {
                       side.s3->bucket_settings().put_setting(
                           bucket, "versioning",
                           "<VersioningConfiguration><Status>" + status +
                               "</Status></VersioningConfiguration>");
                   });
        }
        case 8:
            return "restore " + bucket + "/" + key + " " + both([&](Side& side) {
                       side.s3->archive().request_restore(bucket, key, std::nullopt, 1, "Standard");
                   });
        case 9: {
            // Between 1 and 30 hours, drawn once and applied to both clocks. The clocks must stay
            // equal, since modification times are part of the comparison.
            const auto hours = std::chrono::hours(1 + pick(30));
            indexed.clock->advance(hours);
            walked.clock->advance(hours);
            return "advance " + std::to_string(hours.count()) + "h";
        }
        case 10:
            indexed.s3->archive().reconcile_restores(100);
            walk_restores(*walked.s3, 100);
            // The test recognises passes by labels ending in "pass"; a new kind of pass needs the
            // same ending to be counted.
            return "restore pass";
        default:
            indexed.s3->archive().reconcile_lifecycle();
            walk_lifecycle(*walked.s3);
            return "lifecycle pass";
    }
}

// Forty seeds of 160 steps each, 6400 steps in all. The seeds are fixed, so a reported seed can be
// run again.
TEST(LifecycleDifferential, IndexedPassesAgreeWithWalksOverRandomHistories) {
    const auto start = *models::date_time::parse_rfc3339("2024-03-10T15:00:00Z");
    int passes_that_changed = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        Side indexed(start);
        Side walked(start);
        for (const auto* side : {&indexed, &walked}) {
            side->s3->bucket_settings().create_bucket_with_acl("plain", "us-east-1", std::nullopt);
            side->s3->bucket_settings().create_bucket_with_acl("kept", "us-east-1", std::nullopt);
            side->s3->bucket_settings().create_bucket_with_acl("locked", "us-east-1", std::nullopt,
                                                               true);
            side->s3->bucket_settings().put_setting(
                "locked", "object-lock",
                "<ObjectLockConfiguration><ObjectLockEnabled>Enabled"
                "</ObjectLockEnabled><Rule><DefaultRetention><Mode>GOVERNANCE"
                "</Mode><Days>3</Days></DefaultRetention></Rule>"
                "</ObjectLockConfiguration>");
        }
        std::vector<std::string> history;
        std::string before = seen(*indexed.s3);
        for (int counter = 0; counter < 160; ++counter) {
            history.push_back(step(random, indexed, walked, counter));
            const auto left = seen(*indexed.s3);
            // Counts passes that visibly changed the indexed side, which shows that the agreement
            // was not reached by passes with nothing to do.
            if (history.back().ends_with("pass") && left != before) ++passes_that_changed;
            before = left;
            const auto right = seen(*walked.s3);
            // Compared after every step and not only after passes, so the last line of the history
            // is the step that split the sides. FAIL leaves the test at the first difference.
            if (left != right) {
                std::string steps;
                for (const auto& line : history) steps += line + "\n";
                FAIL() << "seed " << seed << " after:\n"
                       << steps << "indexed:\n"
                       << left << "walked:\n"
                       << right;
            }
        }
        // Run once per history, on the indexed service only.
        indexed.s3->state().check_totals();
    }
    // The histories gave the passes work to do, refused expirations among it.
    EXPECT_GT(passes_that_changed, 100);
    // Only the walking side adds to this count, and it accumulates over all seeds.
    EXPECT_GT(refusals, 10);
}

}  // namespace
}  // namespace quoravin::services::s3
