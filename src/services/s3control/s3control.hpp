// S3Control: the S3 Control service object of the account. It keeps the whole S3 Control state
// (models/s3control/state.hpp) durable on the logged-state engine ("s3control"), changes it in
// transactions that stage one record each, and publishes every state as an immutable snapshot
// that reads and the S3 data plane (`account_public_flag`, several per S3 request) use without
// the engine's lock. Requests enter through `execute_request`, which checks the account and
// answers it by its row of the operation table (operation_table.hpp). Built once at assembly
// and shared; safe for concurrent calls. S3 holds it weakly, as its public access provider.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/authorization.hpp"
#include "models/caller.hpp"
#include "models/config/local_regional_config.hpp"
#include "models/endpoint.hpp"
#include "models/error.hpp"
#include "models/request.hpp"
#include "models/s3control/resolution.hpp"
#include "models/s3control/state.hpp"
#include "services/clock/clock.hpp"
#include "services/engine/load_gate.hpp"
#include "services/engine/logged_state.hpp"
#include "services/ids/id_source.hpp"
#include "services/s3/access_control/public_access.hpp"
#include "services/s3/access_control/cache.hpp"
#include "services/s3control/book.hpp"
#include "services/s3control/data_plane.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/grants/component.hpp"
#include "services/s3control/grants/directory.hpp"
#include "services/s3control/jobs/authorizer.hpp"
#include "services/s3control/jobs/component.hpp"
#include "services/s3control/mrap/component.hpp"
#include "services/s3control/mrap/records.hpp"
#include "services/s3control/object_lambda.hpp"
#include "services/s3control/operation_table.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/outposts_buckets.hpp"
#include "services/s3control/resolution.hpp"

namespace quoravin::services::s3control {

using models::request::AwsRequest;

// The member's text; "InvalidRequest" (400) "Missing <member>" unless it is a text of at least
// one byte.
std::string text(const nlohmann::json& input, std::string_view member);

class S3Control final : public s3::acl::PublicAccessProvider {
  public:
    // `account`: the twelve digits that own every resource and that the stored document names;
    // `name_space`: the catalog's sealing name space ("<account>/s3control").
    S3Control(std::string account, std::shared_ptr<const clock::Clock> clock,
              std::string name_space);

    // Loads the document and replays the log (LoggedState::start / start_loading). Once, before
    // the object is shared. Throws the store's and log's AwsError and the document's refusal.
    void start(std::shared_ptr<clients::catalog::SnapshotStore> store,
               std::shared_ptr<clients::catalog::ChangeLog> log);
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});
    void stop();

    const std::string& account() const { return account_; }

    // The region of a bucket, or the bucket's own error ("NoSuchBucket").
    using BucketRegion = std::function<std::string(const std::string& bucket)>;
    // Start-up builder: how the buckets that access points name are found (without it every
    // bucket is missing).
    S3Control& with_buckets(BucketRegion buckets);
    // Start-up builder: the source of the aliases' UUIDs (random ones unless set here).
    S3Control& with_ids(ids::IdSourceHandle ids);
    // The resource side of S3's decision on a bucket or object ARN (its policies and condition
    // keys), or its AwsError.
    using BucketAuthorization = std::function<models::authorization::ResourceAuthorization(
        const AwsRequest& request, const std::string& resource)>;
    // Start-up builder: S3's own authorization of buckets and objects (without it a request
    // through an access point has no condition keys of S3's).
    S3Control& with_bucket_authorization(BucketAuthorization authorization);
    // The region of `bucket`. Throws its AwsError.
    std::string bucket_region(const std::string& bucket) const;
    const ids::IdSource& ids() const { return *ids_; }
    const clock::Clock& clock() const { return *clock_; }

    // --- S3 Access Grants (grants/).
    // Access Grants' directories and reads (grants/component.hpp).
    grants::AccessGrants& grants() { return grants_; }
    const grants::AccessGrants& grants() const { return grants_; }

    // --- S3 Batch Operations (jobs/).
    // Batch Operations' store, authorizer and runner (jobs/component.hpp).
    jobs::BatchJobs& jobs() { return jobs_; }
    const jobs::BatchJobs& jobs() const { return jobs_; }

    // --- State access.
    using Transaction = Book::Change;
    // Runs `work` on the live state in one change (rolled back when it throws; nothing staged
    // when it wrote nothing) and answers its result once the change is durable. Throws the
    // work's AwsError, "InsufficientStorage" (507) "S3 Control storage is full" for a change
    // that would pass the catalog's limit, or the log's error.
    // The work sees the book of the live state (its indexes, as the last change left them).
    nlohmann::json transact(const std::function<nlohmann::json(Transaction&, const Book&)>& work);
    // The state the last change (or the load) published, without the engine's lock; waits for a
    // load under way and throws its failure.
    Snapshot snapshot() const;

    // --- The account public access block, for the S3 data plane.
    // The account's switch `name` ("BlockPublicAcls", "IgnorePublicAcls", "BlockPublicPolicy",
    // "RestrictPublicBuckets"): false without a configuration or a boolean member of that name.
    // Never throws; while the state loads it waits, and a failed load reads every switch set.
    bool account_public_flag(std::string_view name) const;
    // s3::acl::PublicAccessProvider.
    bool flag(std::string_view name) const override { return account_public_flag(name); }

    // --- The S3 data plane's face: access point resolution, checks and authorization
    // (data_plane.hpp). None changes the state.
    const access_points::DataPlane& access_points() const { return data_plane_; }

    // --- Object Lambda (object_lambda.cpp): its broker and configuration checks.
    object_lambda::Brokers& object_lambda() { return object_lambda_; }

    // --- Requests.
    // The operation's output object. The input's "AccountId" must be this account's text, else
    // "AccessDenied" (403) "Access denied"; then the operation's row answers. Throws AwsError.
    nlohmann::json execute_request(const AwsRequest& request, const std::string& operation,
                                   const nlohmann::json& input);
    // Serialises the check-then-write sequences of the regional operations (MRAP requests,
    // Outposts buckets and endpoints); taken before the state's lock, never while holding it.
    std::mutex& regional_lock() { return regional_lock_; }

    // --- Regional operations and S3 on Outposts (regional/).
    using LocalOutpost = models::config::LocalOutpost;
    using LocalRegionalConfig = models::config::LocalRegionalConfig;
    // Start-up builder: checks the local regional configuration (regional/config.hpp) and
    // installs it in place of any earlier one. Throws the check's AwsError; nothing is
    // installed then.
    S3Control& with_regional_provider(LocalRegionalConfig config);
    // Start-up builder: work run once the state is loaded (the capacity refresh of Outposts
    // buckets); requests wait until it has run, and get its AwsError once it failed.
    S3Control& with_load_step(std::function<void()> step);
    // The installed configuration; null without one.
    std::shared_ptr<const LocalRegionalConfig> regional_config() const { return regional_; }
    // --- Multi-region access points (mrap/).
    // The multi-region access points (mrap/component.hpp).
    mrap::MultiRegion& mraps() { return mraps_; }
    const mrap::MultiRegion& mraps() const { return mraps_; }

    // --- S3 on Outposts buckets and access points (regional/outposts_*.cpp).
    // S3 on Outposts: its Outposts, endpoints, buckets, access points and data plane
    // (regional/component.hpp).
    regional::Outposts& outposts() { return outposts_; }
    const regional::Outposts& outposts() const { return outposts_; }

    // --- The worker (batch/worker.cpp).
    // Submits the worker to `runner`: 1 s after start and after each run, `jobs().process(100)`
    // and then one Storage Lens export pass (lens/export.hpp), each failure logged; ends once
    // `control` is gone.
    static void start_worker(const std::shared_ptr<S3Control>& control,
                             std::shared_ptr<const loops::Pace> pace,
                             std::shared_ptr<background::Background> runner);

  private:
    // The components read the state the owner keeps for all of them.
    friend class mrap::MultiRegion;
    friend class regional::Outposts;
    friend class access_points::DataPlane;

    S3Control(std::string account, std::shared_ptr<const clock::Clock> clock,
              std::string name_space, Book book);
    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    ids::IdSourceHandle ids_ = std::make_shared<ids::RandomIds>();
    BucketRegion buckets_;
    BucketAuthorization bucket_authorization_;
    grants::AccessGrants grants_{*this};
    jobs::BatchJobs jobs_{*this};
    // Access point policies, compiled once per text.
    s3::policy::Cache policies_;
    std::shared_ptr<Book::Shelf> shelf_;
    std::shared_ptr<const LocalRegionalConfig> regional_;
    std::mutex regional_lock_;
    std::function<void()> load_step_;
    access_points::DataPlane data_plane_{*this};
    mrap::MultiRegion mraps_{*this};
    regional::Outposts outposts_{*this};
    // Closed while `start_loading` runs the load step; requests pass it first. Outlives
    // `state_`, whose loading thread opens it.
    engine::LoadGate step_gate_{"S3 Control"};
    // Mutable: a read of the snapshot waits at the engine's load gate.
    mutable engine::LoggedState<Book> state_;
    object_lambda::Brokers object_lambda_{*this};
};

}  // namespace quoravin::services::s3control
