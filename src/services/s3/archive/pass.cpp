// One lifecycle pass over the buckets with a lifecycle configuration, in three phases:
// expirations, then aborted uploads and lone delete markers, then transitions. Each phase takes
// only the work the due index holds as due; every change is checked again under the bucket's
// gate on the working copy, and one bucket's changes go in commits of at most a hundred, in key
// order, each followed by one purge of the blobs it freed.
#include <set>
#include <tuple>

#include "services/background/background.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/round.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/archive/due_index.hpp"
#include "services/s3/archive/rules.hpp"
#include "services/s3/archive/state.hpp"
#include "services/s3/archive/storage_class.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/mutation.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/protection/protection.hpp"
#include "services/s3/versioning.hpp"

namespace quoravin::services::s3 {

namespace {

// Counts changes, not candidates looked at. The gate is taken again for each batch, so other
// writers of the bucket can get in between two commits.
constexpr std::size_t kChangesPerCommit = 100;
constexpr std::string_view kExpiredDelete = "LifecycleExpiration:Delete";
constexpr std::string_view kExpiredMarker = "LifecycleExpiration:DeleteMarkerCreated";

// The view points into the bucket's own setting and is valid only while that bucket value lives
// unchanged.
std::optional<std::string_view> lifecycle_of(const Bucket& bucket) {
    const auto found = bucket.settings.find("lifecycle");
    if (found == bucket.settings.end()) return std::nullopt;
    return std::string_view(found->second);
}

// Calls each(bucket, rules) for every bucket among `names` that still holds a configuration.
// Throws the reader's refusal.
template <class Each>
void each_configured(const archive::ArchiveLifecycle& service,
                     const std::vector<std::string>& names, Each&& each) {
    for (const auto& name : names) {
        // The names come from the index, and the bucket may have been removed or lost its
        // configuration since. Such names are passed over, while a configuration that cannot be
        // read throws and ends the walk.
        const auto read = service.present_bucket(name);
        if (!read) continue;
        const auto document = lifecycle_of(*read);
        if (!document) continue;
        each(*read, lifecycle::rules(*document));
    }
}

bool expiration_due(const lifecycle::Rule& rule, const models::s3::Object& object,
                    models::s3::Instant now) {
    // A rule that has only noncurrent, transition or abort actions has neither days nor date here
    // and must not expire a current version.
    return (rule.expiration_days || rule.expiration_date) &&
           lifecycle::due(object.modified, rule.expiration_days, rule.expiration_date, now);
}

// Whether a rule expires the version at index `index` of `list` (index 0 is the newest).
bool noncurrent_due(const lifecycle::Rule& rule, const std::string& key,
                    const models::s3::VersionList& list, std::size_t index,
                    models::s3::Instant now) {
    // The order of the tests matters: the count test fails for index 0, so `list[index - 1]` is
    // never reached there. With 2 versions spared, index 3 is the first that can be due. The
    // caller must pass an index within the list.
    return rule.noncurrent_days && rule.newer_noncurrent_versions.value_or(0) < index &&
           rule.filter.matches(key, *list[index]) &&
           lifecycle::due(list[index - 1]->modified, rule.noncurrent_days, std::nullopt, now);
}

// The key alone is not enough, because the object may have been overwritten since the candidate
// was taken. Comparing the blob as well as the version id keeps a newer record from being expired
// in its place.
bool same_version(const models::s3::Object& object, const lifecycle::Candidate& candidate) {
    return object.blob == candidate.blob && object.version_id == candidate.version_id;
}

// The expiration candidates of one key, rule by rule: the current version, then the noncurrent
// ones newest first.
void key_candidates(const Bucket& bucket, const std::string& key,
                    const std::vector<lifecycle::Rule>& rules, models::s3::Instant now,
                    std::vector<lifecycle::Candidate>& found) {
    const auto* current = bucket.objects.find(key);
    const auto* list = bucket.versions.find(key);
    // A version that two rules expire is added twice. That does no harm, because `expire_into`
    // looks each candidate up again and reports no change when the version is gone.
    for (const auto& rule : rules) {
        if (current && rule.filter.matches(key, **current) &&
            expiration_due(rule, **current, now)) {
            found.push_back({bucket.name, key, (*current)->blob, (*current)->version_id, true});
        }
        if (!rule.noncurrent_days || !list) continue;
        for (std::size_t i = 1; i < list->size(); ++i) {
            if (noncurrent_due(rule, key, *list, i, now)) {
                found.push_back(
                    {bucket.name, key, (*list)[i]->blob, (*list)[i]->version_id, false});
            }
        }
    }
}

// What one expiration needs besides the working copy, read once per commit under the gate.
struct ExpiryContext {
    // `rules` and `ids` are references, so the context must not outlive the batch that builds it.
    // `retention` is kept apart from `now` because it is read from `changes_.retention_now` and is
    // used for the Object Lock check, not for ages.
    const std::vector<lifecycle::Rule>& rules;
    models::s3::Instant now;
    models::date_time::Instant retention;
    const ids::IdSource& ids;
};

// Applies the candidate to `working` when it is still due there; false when there is nothing to
// do. Throws Object Lock's "AccessDenied".
bool expire_into(Bucket& working, const lifecycle::Candidate& candidate,
                 const ExpiryContext& context) {
    const auto& rules = context.rules;
    // The candidate was found on an earlier read without the gate, so identity, filter and age are
    // all tested again on `working`, which also shows the effect of earlier candidates in the same
    // batch.
    if (candidate.current) {
        const auto* found = working.objects.find(candidate.key);
        if (!found || !same_version(**found, candidate)) return false;
        const ObjectPtr current = *found;
        const bool matched = std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
            return rule.filter.matches(candidate.key, *current) &&
                   expiration_due(rule, *current, context.now);
        });
        if (!matched) return false;
        // With versioning, expiring the current version puts a delete marker on top and removes no
        // data, so Object Lock is not asked. Without it the object itself goes and must be
        // deletable.
        if (objects::versioning(working)) {
            models::s3::Object marker;
            marker.modified = context.now;
            marker.delete_marker = true;
            objects::publish(working, candidate.key, std::move(marker), context.ids);
        } else {
            // Must run before the erase. It reports a refusal by throwing, and the caller goes on
            // to use the same `working` for other candidates, so a refused one must leave it
            // untouched.
            protection::deletable(*current, context.retention, false);
            working.objects.erase(candidate.key);
        }
        return true;
    }
    const auto* list = working.versions.find(candidate.key);
    if (!list) return false;
    std::size_t index = 0;
    while (index < list->size() && !same_version(*(*list)[index], candidate)) ++index;
    // A version that has become the newest since is no longer noncurrent and is left alone. This
    // also guarantees the index of at least 1 that `noncurrent_due` needs for its age.
    if (index == 0 || index >= list->size()) return false;
    const bool matched = std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
        return noncurrent_due(rule, candidate.key, *list, index, context.now);
    });
    if (!matched) return false;
    protection::deletable(*(*list)[index], context.retention, false);
    // The list is edited as a copy and put back whole. Since the index is at least 1, the newest
    // version stays and the stored list is never empty.
    models::s3::VersionList kept = *list;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(index));
    working.versions.insert_or_assign(candidate.key, std::move(kept));
    return true;
}

// The runs of consecutive items that name one bucket.
template <class Item, class Each>
void by_bucket(const std::vector<Item>& items, Each&& each) {
    // Items of one bucket must be adjacent: A, A, B gives runs of 2 and 1, but A, B, A would give
    // three. The candidate functions walk bucket by bucket, which ensures this. Each span points
    // into `items` and is valid only during the call.
    std::size_t start = 0;
    while (start < items.size()) {
        std::size_t end = start + 1;
        while (end < items.size() && items[end].bucket == items[start].bucket) ++end;
        each(std::span<const Item>(items.data() + start, end - start));
        start = end;
    }
}

}  // namespace

std::optional<std::string> archive::ArchiveLifecycle::transition_due(
    const Bucket& bucket, const std::string& key, const models::s3::Object& object,
    const std::vector<lifecycle::Rule>& rules) const {
    return lifecycle::transition_choice(bucket, key, object, rules, s3().clock().now());
}

std::vector<lifecycle::Candidate> archive::ArchiveLifecycle::lifecycle_candidates() const {
    std::vector<lifecycle::Candidate> found;
    // One instant serves the whole scan, so the index lookup and the rule checks agree on what is
    // due. The index only names keys; `key_candidates` decides which of their versions expire.
    const auto now = s3().clock().now();
    each_configured(*this, due_index_.buckets(), [&](const Bucket& read, const auto& rules) {
        for (const auto& key :
             due_index_.due(read.name, lifecycle::Work::Expiration, lifecycle::second_of(now))) {
            key_candidates(read, key, rules, now, found);
        }
    });
    return found;
}

std::size_t archive::ArchiveLifecycle::expire_candidates(
    std::span<const lifecycle::Candidate> candidates, bool skip_refused) {
    if (candidates.empty()) return 0;
    // All candidates must belong to the bucket of the first one, as the name is read once and
    // decides which gate is taken.
    const std::string name = candidates.front().bucket;
    std::size_t committed = 0;
    std::size_t next = 0;
    while (next < candidates.size()) {
        // `held` is declared before the lock so that the gate outlives it. Bucket, rules and time
        // are read again for every batch, so a configuration changed between two commits takes
        // effect, and a removed one ends the work.
        auto held = changes_.gate(name);
        std::lock_guard lock(*held);
        const auto read = present_bucket(name);
        // MFA Delete buckets are never expired by lifecycle.
        if (!read || versioning::mfa_enabled(*read)) break;
        const auto document = lifecycle_of(*read);
        if (!document) break;
        const auto rules = lifecycle::rules(*document);
        const ExpiryContext context{rules, s3().clock().now(), changes_.retention_now(*read),
                                    s3().ids()};
        // Changes gather in this copy while `read` stays as it was, because both the commit and
        // the purge need the state before and after.
        Bucket working = *read;
        std::string_view event;
        std::size_t changes = 0;
        std::optional<AwsError> failure;
        while (next < candidates.size() && changes < kChangesPerCommit) {
            const auto& candidate = candidates[next];
            // One commit carries one event name.
            const auto kind =
                candidate.current && objects::versioning(working) ? kExpiredMarker : kExpiredDelete;
            // Leaves before `next` moves on, so the candidate opens the next commit. In a
            // versioned bucket a current, a noncurrent and another current candidate, all still
            // due, therefore take three commits.
            if (changes > 0 && kind != event) break;
            // Advancing before the attempt means a refused or outdated candidate is not tried
            // again, and that each round makes progress.
            ++next;
            try {
                if (expire_into(working, candidate, context)) {
                    ++changes;
                    // Set only on a real change, so candidates that turned out to need nothing do
                    // not fix the event name of the batch.
                    event = kind;
                }
            } catch (const AwsError& error) {
                // In a pass, one locked version must not stop the rest of the bucket. The
                // candidate is dropped for this call and its version stays in place.
                if (skip_refused && error.code == "AccessDenied") continue;
                // Kept instead of thrown at once, so that the changes already made in this batch
                // are still committed below before the caller sees the error.
                failure = error;
                break;
            }
        }
        if (changes > 0) {
            delivery::with_mutation(std::string(event), std::nullopt,
                                    [&] { changes_.commit(read.get(), &working); });
            committed += changes;
            // Purging comes after the commit, because until then the stored bucket still refers to
            // the blobs. If the commit throws, nothing is purged.
            changes_.purge_removed(*read, working);
        }
        if (failure) throw *failure;
    }
    return committed;
}

bool archive::ArchiveLifecycle::expire_candidate(const lifecycle::Candidate& candidate) {
    // Passing false lets an Object Lock refusal reach the caller. A result of false means that the
    // version was no longer there or no longer due.
    return expire_candidates(std::span(&candidate, 1), false) > 0;
}

void archive::ArchiveLifecycle::clear_lifecycle_leftovers(const std::string& name) {
    const auto before = present_bucket(name);
    if (!before) return;
    const auto document = lifecycle_of(*before);
    if (!document) return;
    // A copy of the text, since each round compares the configuration then in force with the one
    // these rules were parsed from.
    const std::string parsed_text(*document);
    const auto rules = lifecycle::rules(parsed_text);
    const auto second = lifecycle::second_of(s3().clock().now());
    // Both lists are taken once, before the gate, and serve only as hints. Every id and key is
    // checked again in the loop.
    const auto uploads = due_index_.due(name, lifecycle::Work::Abort, second);
    const auto markers = due_index_.due(name, lifecycle::Work::LoneMarker, second);
    std::size_t next_upload = 0;
    std::size_t next_marker = 0;
    while (next_upload < uploads.size() || next_marker < markers.size()) {
        auto held = changes_.gate(name);
        std::lock_guard lock(*held);
        const auto read = present_bucket(name);
        // The rules in hand no longer apply if the configuration was changed or removed in the
        // meantime, so the rest is left for a later pass.
        if (!read || lifecycle_of(*read) != std::optional<std::string_view>(parsed_text)) break;
        const auto now = s3().clock().now();
        Bucket working = *read;
        std::size_t changes = 0;
        // Uploads and markers share one limit. With 70 uploads and 50 markers that all qualify,
        // the first commit takes 70 and 30, the second the remaining 20.
        while (next_upload < uploads.size() && changes < kChangesPerCommit) {
            const auto& id = uploads[next_upload++];
            const auto* upload = working.uploads.find(id);
            if (!upload) continue;
            const bool aborted = std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
                return rule.aborts && (*upload)->key.starts_with(rule.filter.prefix) &&
                       lifecycle::due((*upload)->initiated, rule.abort_days, std::nullopt, now);
            });
            if (aborted && working.uploads.erase(id)) ++changes;
        }
        // MFA Delete buckets keep their lone markers.
        if (versioning::mfa_enabled(*read)) next_marker = markers.size();
        while (next_marker < markers.size() && changes < kChangesPerCommit) {
            const auto& key = markers[next_marker++];
            const auto* list = working.versions.find(key);
            // A version may have been written since the index was asked, and then the marker no
            // longer stands alone and has to stay.
            if (!list || list->size() != 1 || !list->front()->delete_marker) continue;
            const bool removed = std::any_of(rules.begin(), rules.end(), [&](const auto& rule) {
                return rule.expired_object_delete_marker && key.starts_with(rule.filter.prefix);
            });
            if (removed && working.versions.erase(key)) ++changes;
        }
        // Nothing changed although fewer than a hundred changes were made, so both lists are used
        // up and the loop condition ends the work without an empty commit.
        if (changes == 0) continue;
        changes_.commit(read.get(), &working);
        changes_.purge_removed(*read, working);
    }
}

std::vector<archive::ArchiveWork> archive::ArchiveLifecycle::lifecycle_transition_candidates()
    const {
    std::vector<archive::ArchiveWork> found;
    const auto now = s3().clock().now();
    each_configured(*this, due_index_.buckets(), [&](const Bucket& read, const auto& rules) {
        // The current object can also appear in the version list. The set makes sure that one
        // record yields one item of work.
        std::set<std::tuple<std::string, std::string, std::optional<std::string>>> seen;
        const auto visit = [&](const std::string& key, const models::s3::Object& object) {
            if (object.delete_marker || !seen.emplace(key, object.blob, object.version_id).second) {
                return;
            }
            if (const auto target = lifecycle::transition_choice(read, key, object, rules, now)) {
                found.push_back(
                    {read.name, key, object.blob, *target, object.version_id, std::nullopt});
            }
        };
        for (const auto& key :
             due_index_.due(read.name, lifecycle::Work::Transition, lifecycle::second_of(now))) {
            // The index files one second per key and not the version it belongs to, so the current
            // object and every listed version are examined.
            if (const auto* current = read.objects.find(key)) visit(key, **current);
            if (const auto* list = read.versions.find(key)) {
                for (const auto& version : *list) visit(key, *version);
            }
        }
    });
    return found;
}

std::size_t archive::ArchiveLifecycle::transition_versions(
    std::span<const archive::ArchiveWork> work) {
    std::size_t committed = 0;
    std::size_t next = 0;
    while (next < work.size()) {
        // Asked outside the gate: the capability may take its time.
        std::vector<const archive::ArchiveWork*> allowed;
        // Fills a batch with up to a hundred permitted items; refused ones are passed over and do
        // not count. An invalid storage class, or an error other than "AccessDenied", leaves the
        // function, with earlier batches already committed.
        for (; next < work.size() && allowed.size() < kChangesPerCommit; ++next) {
            archive::validate_storage_class(work[next].storage_class);
            try {
                authorize_archive(work[next], "s3:PutObject");
            } catch (const AwsError& error) {
                if (error.code == "AccessDenied") continue;
                throw;
            }
            allowed.push_back(&work[next]);
        }
        // Happens only when the remaining work ran out with every item refused, so the loop
        // condition ends the function.
        if (allowed.empty()) continue;
        // The first item's bucket stands for the whole batch, so the caller must pass work of one
        // bucket only, as `by_bucket` does.
        const auto& name = allowed.front()->bucket;
        auto held = changes_.gate(name);
        std::lock_guard lock(*held);
        const auto read = present_bucket(name);
        if (!read) break;
        if (read->settings.contains("x-quoravin-outposts-arn")) {
            throw AwsError("NotImplemented", "Outposts transitions are unavailable", 501);
        }
        const auto document = lifecycle_of(*read);
        if (!document) break;
        const auto rules = lifecycle::rules(*document);
        const auto now = s3().clock().now();
        Bucket working = *read;
        std::size_t changes = 0;
        for (const auto* handle : allowed) {
            const auto record = archive::pinned(working, *handle);
            if (!record) continue;
            // Moves the version only if the rules still choose the same class. When no transition
            // is due any more, or another class has been chosen since, the comparison differs and
            // the item is left for a later pass.
            if (lifecycle::transition_choice(working, handle->key, *record, rules, now) !=
                handle->storage_class) {
                continue;
            }
            const bool tiered = record->headers.contains(std::string(archive::tier_header));
            if (archive::storage_class(*record) == handle->storage_class && !tiered) continue;
            // The record is copied and only its headers change. Its modification time stays, so
            // later transitions still count from the same instant, and its blob stays, so no purge
            // follows this commit.
            models::s3::Object changed = *record;
            changed.headers["x-amz-storage-class"] = handle->storage_class;
            // These headers describe the restore state and tier the version had in its former
            // class and would be wrong beside the new one.
            for (const auto header : {archive::restore_header, std::string_view("x-amz-restore"),
                                      archive::tier_header}) {
                changed.headers.erase(std::string(header));
            }
            objects::replace(working, handle->key, record, std::move(changed));
            ++changes;
        }
        if (changes == 0) continue;
        delivery::with_mutation("LifecycleTransition", std::nullopt,
                                [&] { changes_.commit(read.get(), &working); });
        committed += changes;
    }
    return committed;
}

void archive::ArchiveLifecycle::transition_version(const archive::ArchiveWork& work) {
    // The count is dropped, so a version that is no longer due and one refused with "AccessDenied"
    // both end quietly here.
    transition_versions(std::span(&work, 1));
}

void archive::ArchiveLifecycle::reconcile_lifecycle() {
    // The order saves work: each phase asks the index anew, after the commits of the one before,
    // so a version that has just been expired is not moved to another class as well. Refusals are
    // skipped here so that one locked version does not hold up the others.
    by_bucket(lifecycle_candidates(), [&](std::span<const lifecycle::Candidate> candidates) {
        expire_candidates(candidates, true);
    });
    // `buckets()` returns its own list of names, so the commits made inside the loop can update
    // the index without disturbing the walk.
    for (const auto& name : due_index_.buckets()) clear_lifecycle_leftovers(name);
    by_bucket(lifecycle_transition_candidates(),
              [&](std::span<const archive::ArchiveWork> work) { transition_versions(work); });
}

void archive::ArchiveLifecycle::start_lifecycle(const std::shared_ptr<S3Components>& s3,
                                                std::shared_ptr<const loops::Pace> pace,
                                                std::shared_ptr<background::Background> runner,
                                                std::chrono::nanoseconds period) {
    // The callback captures nothing and works on the service it is handed. A failed round needs no
    // record of what was left: the entries stay due in the index until a commit changes their key
    // or upload, so the next round finds them again.
    loops::start_delay_loop(*runner, std::move(pace), period, s3, [](S3Components& service) {
        loops::run_round({"S3 lifecycle reconciliation failed; eligible work will be retried", true,
                          std::nullopt},
                         [&] { service.archive().reconcile_lifecycle(); });
    });
}

}  // namespace quoravin::services::s3
