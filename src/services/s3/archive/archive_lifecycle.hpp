// ArchiveLifecycle: the component of the S3 service that holds its archive and lifecycle
// operations: the lifecycle configuration checks, the archive capability, reads of archived
// versions, RestoreObject, and the lifecycle and restore passes with the due and restore indexes
// they take their work from. Its own state is the capability, under its own lock, and the two
// indexes, each under its own; everything else is the S3 state's, read through the components
// and changed under its gates through the face the state hands it (stored_changes.hpp). Safe to
// use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"
#include "services/engine/component.hpp"
#include "services/s3/archive/authorizer.hpp"
#include "services/s3/archive/due_index.hpp"
#include "services/s3/archive/restore_index.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/records_walk.hpp"
#include "services/s3/stored_changes.hpp"

namespace quoravin::services::s3::archive {

struct ArchiveWork;

class ArchiveLifecycle : engine::Component<S3Components> {
  public:
    // Reads the buckets through `s3` and changes them through `changes`, both the state's.
    ArchiveLifecycle(S3Components& s3, StoredChanges& changes) : Component(s3), changes_(changes) {}

    // ---- Lifecycle configuration checks and the archive capability (lifecycle/acceptance.cpp).

    // A lifecycle configuration with transitions needs the archive capability: "NotImplemented"
    // (501) "Lifecycle transition worker capability is not configured" without one. Throws the
    // reader's refusals.
    void validate_lifecycle_provider(std::string_view document) const;
    // An Outposts bucket takes expiration rules only: "NotImplemented" (501) "Outposts storage
    // transitions are unavailable". Throws "NoSuchBucket" and the reader's refusals.
    void validate_lifecycle_bucket(std::string_view bucket, std::string_view document) const;
    // Installs the archive role's authorizer in place of any earlier one.
    void set_archive_authorizer(std::shared_ptr<const ArchiveAuthorizer> authorizer);
    // True once an archive authorizer is installed.
    bool archive_provider_available() const;

    // ---- Archive restores and archive state on reads (archive/restores.cpp).

    // Whether the version's body may be read: an archived one only while a completed restore's
    // copy lasts, else "InvalidObjectState" (403); "InternalFailure" for unreadable archive state.
    void check_object_read(const models::s3::Object& object) const;
    // Sets the restore status ("x-amz-restore") and archive tier ("x-amz-archive-status")
    // headers on a copy of a record whose headers become a reply's. Throws as `check_object_read`.
    void archive_response(models::s3::Object& object) const;

    // Asks the installed archive capability whether `action` may run on the work's version.
    // Throws "AccessDenied" "Archive worker capability is not configured" (403) without one, or
    // the capability's refusal.
    void authorize_archive(const ArchiveWork& work, std::string_view action) const;
    // RestoreObject: 202 for a new job ("Pending"), 200 when a restored copy's life is extended.
    // One commit under the bucket's gate in the "ObjectRestore:Post" context. Throws, in order:
    // "NotImplemented" (no capability), "InvalidArgument" "Invalid restore days or tier", the
    // lookup's errors, the capability's refusal, "InvalidArgument" for days against the class,
    // "InvalidObjectState", "InvalidTier", "RestoreAlreadyInProgress" (409), "SlowDown" (503).
    std::uint16_t request_restore(std::string_view bucket, const std::string& key,
                                  const std::optional<std::string>& version, std::uint32_t days,
                                  std::string_view tier);

    // ---- The lifecycle pass (lifecycle/pass.cpp).

    // The coldest class ranked above the version's own that a due transition of the rules
    // names for it (current or noncurrent by its place in the bucket); none when nothing is due.
    std::optional<std::string> transition_due(const models::s3::Bucket& bucket,
                                              const std::string& key,
                                              const models::s3::Object& object,
                                              const std::vector<lifecycle::Rule>& rules) const;
    // Every version whose expiration is due, among the keys the due index holds as due: bucket
    // by bucket, key by key, rule by rule (a version may be listed twice). Throws the reader's
    // refusal for a stored configuration that does not read.
    std::vector<lifecycle::Candidate> lifecycle_candidates() const;
    // Expires the candidates (all of one bucket) that are still due under the gate, each checked
    // on the working copy: a delete marker in a versioned bucket, else the version goes (Object
    // Lock's "AccessDenied" when it may not: skipped with `skip_refused`, else it ends the
    // call). Never on an MFA Delete bucket. At most a hundred changes of one event name per
    // commit, each followed by one purge of the blobs it freed. Returns the number of changes
    // committed; throws the first error not skipped, after committing what came before it.
    std::size_t expire_candidates(std::span<const lifecycle::Candidate> candidates,
                                  bool skip_refused);
    // `expire_candidates` for one candidate, its refusal thrown. True when it was committed.
    bool expire_candidate(const lifecycle::Candidate& candidate);
    // Aborts the bucket's due uploads and removes its due lone delete markers (not on MFA
    // Delete buckets), as the due index names them and checked again under the gate, in commits
    // of at most a hundred, each followed by one purge; stops when the configuration changed
    // since it was read.
    void clear_lifecycle_leftovers(const std::string& bucket);
    // Every version a transition is due for among the keys the due index holds as due, the
    // target class as the handle's storage class.
    std::vector<ArchiveWork> lifecycle_transition_candidates() const;
    // Moves each version (all of one bucket) to its handle's class when that is still what is
    // due under the gate, a hundred at most per commit, committed as "LifecycleTransition".
    // A handle the archive capability refuses is skipped. Returns the number moved.
    std::size_t transition_versions(std::span<const ArchiveWork> work);
    // `transition_versions` for one handle.
    void transition_version(const ArchiveWork& work);
    // One pass: expirations, then uploads and lone markers, then transitions. "AccessDenied"
    // skips one piece of work; any other error ends the pass.
    void reconcile_lifecycle();
    // Runs a pass every `period` after the previous one ended, on `runner`, while `s3` lives.
    static void start_lifecycle(const std::shared_ptr<S3Components>& s3,
                                std::shared_ptr<const loops::Pace> pace,
                                std::shared_ptr<background::Background> runner,
                                std::chrono::nanoseconds period);

    // ---- The restore pass (archive/restore_pass.cpp).

    // The work handles of every active restore, bucket by bucket (current records, then
    // versions, each record once). Throws "InternalFailure" for a restore that does not read.
    std::vector<ArchiveWork> restore_candidates() const;
    // Moves the job of the handle one step and commits it; false when there was nothing to do
    // (the bucket, record or job is gone, or changed under the step). A refused authorization
    // or a failed verification counts as a failed attempt, committed like a step.
    bool restore_step(const ArchiveWork& work);
    // One pass: steps for at most `limit` candidates, in order; the count of those that
    // advanced. The first error ends the pass.
    std::size_t reconcile_restores(std::size_t limit);
    // Runs a pass one second after the previous one ended, on `runner`, while `s3` lives and
    // `pace` goes on.
    static void start_restores(const std::shared_ptr<S3Components>& s3,
                               std::shared_ptr<const loops::Pace> pace,
                               std::shared_ptr<background::Background> runner);

    // The published bucket, null when there is none. Throws the lookup's other errors.
    models::s3::BucketPtr present_bucket(std::string_view name) const;

  private:
    // The commit and the load file the buckets they install.
    friend class s3::S3State;

    // Files every bucket of `state` in the due and restore indexes; at load, before any commit.
    void file_indexes(const BucketMap& state);
    // Files one commit's change of a bucket (`before` null: new, `after` null: removed) in both
    // indexes. Called after the change is published, under the bucket's gate.
    void file_commit(const models::s3::Bucket* before, const models::s3::Bucket* after);

    S3Components& s3() const { return state_; }

    // Reads the whole blob of an InProgress restore back in 64 KiB pieces. Throws
    // "InternalFailure" "Archive blob is incomplete" or "Archive verification failed".
    void verify_archive_blob(const models::s3::Object& object) const;

    StoredChanges& changes_;
    // What each lifecycle bucket has due when, and which records have an active restore.
    lifecycle::DueIndex due_index_;
    RestoreIndex restore_index_;

    // The archive role's authorizer; the lock is held only to copy or replace the handle.
    mutable std::mutex archive_mutex_;
    std::shared_ptr<const ArchiveAuthorizer> archive_;
};

}  // namespace quoravin::services::s3::archive
