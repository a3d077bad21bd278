// S3Control: the S3 Control service object of the account. It keeps the whole S3 Control state
// (models/s3control/state.hpp) durable on the logged-state engine ("s3control"), changes it in
// transactions that stage one record each, and publishes every state as an immutable snapshot
// that reads and the S3 data plane (`account_public_flag`, several per S3 request) use without
// the engine's lock. Requests enter through `execute_request`, which checks the account and
// offers the operation to the chain of operation families (chain.hpp). Built once at assembly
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
#include "services/s3control/chain.hpp"
#include "services/s3control/grants/directory.hpp"
#include "services/s3control/jobs/authorizer.hpp"
#include "services/s3control/mrap/records.hpp"
#include "services/s3control/object_lambda.hpp"
#include "services/s3control/regional/outposts_buckets.hpp"
#include "services/s3control/resolution.hpp"

namespace quoravin::services::s3::object_lambda {
class ObjectLambdaBroker;
}
namespace quoravin::services::loops {
class Pace;
}
namespace quoravin::services::background {
class Background;
}
namespace quoravin::services::s3 {
class S3;
class S3Components;
}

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
    bool loaded() const;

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
    // Start-up builder: the IAM directory and the identity directory of Access Grants (both
    // replace earlier ones).
    S3Control& with_grants(grants::IamHandle iam,
                           std::shared_ptr<const grants::IdentityDirectory> directory);
    // The IAM directory; null until `with_grants`.
    const grants::IamHandle& grants_iam() const { return grants_iam_; }
    // The identity directory; "NotImplemented" (501) "Identity directory is unavailable"
    // until `with_grants`.
    std::shared_ptr<const grants::IdentityDirectory> directory() const;
    // Copies of the region's instance record and of its location `id`; "NoSuchAccessGrant"
    // (404) naming "instance" or "location" when there is none.
    nlohmann::json grants_instance(const std::string& region) const;
    nlohmann::json grants_location(const std::string& region, const std::string& id) const;

    // --- S3 Batch Operations (jobs/).
    // Start-up builder: the S3 service whose objects jobs read and write (held weakly; without
    // it, or once it is gone, every bucket is missing).
    S3Control& with_batch_store(std::weak_ptr<s3::S3> s3);
    // The S3 service of `with_batch_store`; "NoSuchBucket" (404) without one.
    std::shared_ptr<s3::S3> batch_store() const;
    // Start-up: installs the batch authorizer (replacing an earlier one).
    void set_jobs_authorizer(std::shared_ptr<const jobs::BatchAuthorizer> authorizer);
    // The installed authorizer; "NotImplemented" (501) "Batch provider unavailable" without one.
    std::shared_ptr<const jobs::BatchAuthorizer> batch_provider() const;
    // The authorizer's `require` for the job role; throws its refusal unchanged.
    void batch_authorize(std::string_view role, std::string_view action,
                         std::string_view resource) const;
    // The whole content of an object (a version when `version` is set), read for the job role
    // `role`: S3's errors, "NotImplemented" (501) "This batch operation variant is unavailable"
    // over 64 MiB, the decryption's refusal, "InternalFailure" (500) "Batch object read
    // failed".
    std::string batch_read(const std::string& bucket, const std::string& key,
                           const std::optional<std::string>& version,
                           const std::string& role) const;
    // The eight job operations (CreateJob, DescribeJob, ListJobs, UpdateJobPriority,
    // UpdateJobStatus, GetJobTagging, PutJobTagging, DeleteJobTagging) of `region`: the output
    // object; throws AwsError ("NotImplemented" (501) "This batch operation variant is
    // unavailable" for another name).
    nlohmann::json job_operation(const std::string& operation, const nlohmann::json& input,
                                 const std::string& region);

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

    // --- The S3 data plane (resolution.cpp). None changes the state.
    // The access point that `reference` names (a Host with or without port, a bucket segment,
    // an access point ARN): none when it names none (a bucket or a host of the caller's own);
    // "NoSuchAccessPoint" (404) "The access point does not exist" for an alias or ARN shape
    // that matches no record; the bucket's own error when the bucket is gone.
    std::optional<models::s3control::AccessPointResolution> resolve_access_point(
        std::string_view reference) const;
    // The access point of a Host header in the form an SDK sends an access point ARN to an
    // endpoint URL of the caller's own ("<name>-<account>.<endpoint host>", the request signed
    // for `region`, resolution::endpoint_url_host): the account's access point `name` in
    // `region`, as resolve_access_point resolves it; none when the host has that form for no
    // access point of this account and region.
    std::optional<models::s3control::AccessPointResolution> resolve_endpoint_host(
        std::string_view host, std::string_view region) const;
    // Checks a request through the access point: its scope, its public access block and its
    // policy (`action` as "s3:GetObject" or "s3-outposts:GetObject"). "AccessDenied" (403)
    // "Access denied" for every refusal; the evaluator's and S3's errors unchanged.
    void check_access_point(const AwsRequest& request,
                            const models::s3control::AccessPointResolution& access_point,
                            std::string_view key, std::string_view action) const;
    // The resource side of the gateway's decision on `resource`: an access point ARN
    // (optionally + "/object/" + key) gets the access point's policy in place of the bucket's
    // and the access point's condition keys; an S3 ARN keeps S3's answer, with the access
    // point's keys when the request came through one. Throws AwsError.
    models::authorization::ResourceAuthorization authorization(const AwsRequest& request,
                                                               std::string_view action,
                                                               std::string_view resource) const;
    // The member bucket that serves the multi-region access point `name` names (a Host header
    // value of its alias, or its ARN): the first active route, in region order, whose bucket
    // passes `member`; chosen once per request (services/context/members.hpp). None when `name`
    // names no MRAP by alias or ARN; "NoSuchMultiRegionAccessPoint" (404) for an MRAP alias or
    // ARN shape that matches none; "ServiceUnavailable" (503) "No reachable active MRAP member".
    std::optional<models::s3control::AccessPointResolution> resolve_multi_region(
        std::string_view name) const;
    // The resource side of the decision on a regional resource (an MRAP, or an Outposts bucket
    // optionally + "/object/" + key): its "Policy" under the name `resource`, and
    // "aws:RequestedRegion" set to `region`.
    models::authorization::ResourceAuthorization regional_authorization(
        std::string_view region, std::string_view resource) const;
    // The permission targets of a regional S3 Control request (mrap/targets.hpp); none for
    // any other request.
    std::optional<std::vector<models::endpoint::PermissionTarget>> regional_permission_targets_at(
        std::string_view operation, const nlohmann::json& input, std::string_view region) const;

    // --- Object Lambda (object_lambda.cpp).
    // Start-up: installs the broker that runs GETs through Object Lambda access points, kept
    // as the adapter that checks their configurations and as the broker the S3 front asks for.
    void set_object_lambda_broker(std::shared_ptr<s3::object_lambda::ObjectLambdaBroker> broker);
    // The same with an adapter of its own in front of the broker (either may be empty).
    void set_object_lambda_broker(std::shared_ptr<const ObjectLambdaAdapter> adapter,
                                  std::shared_ptr<s3::object_lambda::ObjectLambdaBroker> broker);
    // The installed broker; none until one is installed.
    std::shared_ptr<s3::object_lambda::ObjectLambdaBroker> object_lambda_broker() const;
    // Checks an Object Lambda access point configuration of `region`: "NotImplemented" (501)
    // "Object Lambda response broker is not configured" without an adapter; "InvalidRequest"
    // (400) "Missing SupportingAccessPoint"; "NoSuchAccessPoint" (404) unless it names an
    // access point of the region (by name or ARN); then the adapter's refusal.
    void validate_object_lambda_configuration(const nlohmann::json& configuration,
                                              const std::string& region) const;

    // --- Requests.
    // The operation's output object. The input's "AccountId" must be this account's text, else
    // "AccessDenied" (403) "Access denied"; then the chain of families answers. Throws AwsError.
    nlohmann::json execute_request(const AwsRequest& request, const std::string& operation,
                                   const nlohmann::json& input);
    // The chain's families in order: Outposts access points, access points (with the account
    // public access block and resource tagging), Access Grants, Batch Operations jobs, Storage
    // Lens, regional operations.
    const std::vector<Link>& links() const { return links_; }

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
    // The configured Outpost `id`, usable by this account in `region`. Throws "NotImplemented"
    // (501) without a configuration, "ResourceNotFoundException" (404) "Outpost is not
    // configured", "InvalidRequest" (400) "Outpost region mismatch", "AccessDenied" (403).
    const LocalOutpost& outpost(const std::string& id, const std::string& region) const;
    // Checks that the Outpost has an endpoint in `region` ("NotImplemented" (501) otherwise)
    // and that its route answers (regional/reachable.hpp).
    void active_outpost_endpoint(const std::string& id, const std::string& region) const;
    // The S3 on Outposts endpoint API: CreateEndpoint, DeleteEndpoint, ListEndpoints,
    // ListSharedEndpoints, ListOutpostsWithS3. The output object; throws AwsError.
    nlohmann::json outposts_operation(const std::string& operation, const nlohmann::json& input,
                                      const std::string& region);
    // The last family of the chain: the regional listings (ListRegionalBuckets,
    // ListAccessPointsForDirectoryBuckets); every other name "NotImplemented" (501).
    nlohmann::json regional_operation(const std::string& operation, const nlohmann::json& input,
                                      const std::string& region);

    // --- Multi-region access points (mrap/).
    // The member check's view of a bucket, or the bucket's own error ("NoSuchBucket").
    using MemberBuckets = std::function<mrap::MemberBucket(const std::string& bucket)>;
    // Start-up builder: how MRAP member buckets are read (without it every bucket is missing).
    S3Control& with_member_buckets(MemberBuckets buckets);
    // A copy of the first MRAP record (key order) whose name, alias or ARN is `identifier`, in
    // the published state (through the index of that state); none when there is none.
    std::optional<nlohmann::json> find_mrap(std::string_view identifier) const;
    // The index of MRAPs of the last published state (built once per state).
    std::shared_ptr<const mrap::Index> mrap_index() const;
    // Checks that `bucket` may serve as an MRAP member and returns it: the bucket's error,
    // "InvalidRequest" (400) "MRAP members must be general-purpose buckets" (Outposts or
    // directory bucket), "NotImplemented" (501) without a route for its region, the probe's
    // "ServiceUnavailable" (503) when the route does not answer.
    mrap::MemberBucket member(const std::string& bucket) const;
    // The ten MRAP control operations (operation names containing "MultiRegionAccessPoint").
    // The output object; throws AwsError.
    nlohmann::json mrap_operation(const std::string& operation, const nlohmann::json& input,
                                  const std::string& region);
    // Completes the request record stored under `token` (under the regional lock the caller
    // holds). A failing member check is recorded as the request's failure; throws only the
    // commit's errors.
    void finish_mrap(const std::string& token, const nlohmann::json& record);
    // Applies or drops the pending routes of an MRAP record and returns it in its new state;
    // the member check's error once the routes failed. Takes the regional lock itself.
    nlohmann::json finish_mrap_routes(const nlohmann::json& record);

    // --- S3 on Outposts buckets and access points (regional/outposts_*.cpp).
    // Start-up builder: the S3 service whose buckets back Outposts buckets (held weakly).
    S3Control& with_outposts_storage(std::weak_ptr<s3::S3Components> s3);
    // The S3 service of `with_outposts_storage`; "NoSuchBucket" (404) "The specified bucket does
    // not exist" without one, or once it is gone.
    std::shared_ptr<s3::S3Components> outposts_storage() const;
    // The seventeen S3 Control bucket operations of S3 on Outposts (CreateBucket, GetBucket,
    // DeleteBucket, Put/Get/DeleteBucketPolicy and the eleven configuration documents, which
    // go on in `outposts_configuration`). The output object; throws AwsError.
    nlohmann::json outposts_bucket_operation(const std::string& operation,
                                             const nlohmann::json& input,
                                             const std::string& region);
    // The common steps of every Outposts bucket operation but CreateBucket on the input's
    // "Bucket": an Outposts bucket ARN ("InvalidRequest" (400) "This S3 Control operation
    // requires an Outposts bucket ARN"), a record of that kind ("NoSuchBucket" (404) "Outposts
    // bucket does not exist"), of `region` ("InvalidRequest" (400) "Bucket ARN region
    // mismatch"), whose Outpost passes `outpost`. With `backing_required` its backing bucket
    // must exist (S3's "NoSuchBucket").
    regional::OutpostsBucket outposts_bucket(const nlohmann::json& input, const std::string& region,
                                             bool backing_required = true) const;
    // A copy of the Outposts bucket record under `arn`; none when `regional` holds no record of
    // that kind there.
    std::optional<nlohmann::json> outposts_bucket_record(std::string_view arn) const;
    // The eleven configuration-document operations on the bucket the common steps found
    // (regional/outposts_configurations.cpp). The output object; throws AwsError.
    nlohmann::json outposts_configuration(const std::string& operation,
                                          const regional::OutpostsBucket& bucket,
                                          const nlohmann::json& input, const std::string& region);
    // The first family of the chain: CreateAccessPoint on an Outposts bucket ARN.
    nlohmann::json outposts_access_point_operation(const std::string& operation,
                                                   const nlohmann::json& input,
                                                   const std::string& region);
    // Whether CreateAccessPoint with this input belongs to the Outposts access points: its
    // "Bucket" a text longer than 19 bytes beginning "arn:aws:s3-outposts:".
    static bool outposts_access_point_request(const std::string& operation,
                                              const nlohmann::json& input);

    // --- The S3 data plane on Outposts buckets (regional/outposts_data_plane.cpp). Read-only;
    // a bucket without the marker passes at once.
    // The request may reach `bucket` only through an Outposts access point of it (its ARN in
    // `access_point`) on an Outpost with an active endpoint. "AccessDenied" (403) otherwise.
    void data_route_allowed(std::string_view bucket,
                            std::optional<std::string_view> access_point) const;
    // The request itself: "s3-outposts" signing scope, one of the twenty admitted operations, no
    // ACL, conditional or Object Lock header, a client ("x-quoravin-peer-ip") inside the
    // Outpost's CIDR.
    void outposts_network_authorize(const AwsRequest& request, std::string_view bucket) const;
    // The Outposts ARN (bucket ARN, + "/object/" + key for a key) behind `bucket`; none for a
    // bucket without the marker. S3's "NoSuchBucket" for a missing bucket.
    std::optional<std::string> regional_dataplane_resource(std::string_view bucket,
                                                           std::string_view key) const;
    // (backing bucket, key) of an Outposts bucket ARN optionally + "/object/" + key; none when
    // the text names no Outposts bucket record.
    std::optional<std::pair<std::string, std::string>> regional_backing_resource(
        std::string_view resource) const;

    // --- Copy sources on S3 on Outposts (outposts/copy_source.hpp). Read-only but for the
    // request they rewrite.
    // Checks an "x-amz-copy-source" that names an Outposts access point (or, into an Outposts
    // bucket, anything) and rewrites it to the backing bucket, with
    // "x-quoravin-s3-copy-access-point" naming the source access point. Throws AwsError; the
    // request is unchanged then.
    void normalize_outposts_copy_source(AwsRequest& request) const;
    // The refusal of a copy source that preparing the request left as it was (the gateway
    // drops what preparing throws), so that the client reads it in the copy rules' words.
    void check_outposts_copy_source(const AwsRequest& request) const;
    // The read target of the source of a rewritten copy; empty for any other request.
    std::vector<models::endpoint::PermissionTarget> outposts_copy_permission_targets(
        const AwsRequest& request) const;

    // --- The Batch Operations runner (batch/runner.cpp) and the worker (batch/worker.cpp).
    // One pass: the Ready and Active jobs in (Priority descending, JobId) order, each running
    // its next tasks and recording every outcome at once, a job whose tasks all have results
    // completed (its report written first); at most `limit` tasks. A job whose completion
    // fails stays Active with its results and the pass goes on; the first such error is thrown
    // at the end. Returns the tasks run. Throws "NoSuchJob" (404) "Job does not exist" for a
    // job gone before its commit, "InternalFailure" (500) for a job record it cannot read, and
    // the commit's errors (the pass ends there).
    std::size_t process_jobs(std::size_t limit);
    // One Storage Lens export pass: the exports written.
    std::size_t publish_lens();
    // Submits the worker to `runner`: 1 s after start and after each run, `process_jobs(100)`
    // and then `publish_lens`, each failure logged; ends once `control` is gone.
    static void start_worker(const std::shared_ptr<S3Control>& control,
                             std::shared_ptr<const loops::Pace> pace,
                             std::shared_ptr<background::Background> runner);

  private:
    // PutBucketReplication's rewrite of `configuration` into the S3 document of `bucket`
    // (regional/outposts_documents.hpp), over this service's access points, Outposts buckets
    // and routes; each replica Outpost's route probed once per request.
    nlohmann::json replica_configuration(const nlohmann::json& configuration,
                                         const regional::OutpostsBucket& bucket) const;

    S3Control(std::string account, std::shared_ptr<const clock::Clock> clock,
              std::string name_space, Book book);
    std::vector<Link> build_links();
    // CreateJob's manifest intake and report check (jobs/operations.cpp).
    std::vector<models::s3control::JobTask> manifest_tasks(const nlohmann::json& input,
                                                           const std::string& role) const;
    void check_report(const nlohmann::json& input, const std::string& role) const;
    // A ListJobs item: the listing's members of the record, "Operation" as its kind's name.
    static nlohmann::json job_descriptor(const nlohmann::json& record);
    Link regional_link();

    std::string account_;
    std::shared_ptr<const clock::Clock> clock_;
    ids::IdSourceHandle ids_ = std::make_shared<ids::RandomIds>();
    BucketRegion buckets_;
    BucketAuthorization bucket_authorization_;
    grants::IamHandle grants_iam_;
    std::shared_ptr<const grants::IdentityDirectory> grants_directory_;
    std::weak_ptr<s3::S3> batch_store_;
    mutable std::mutex jobs_authorizer_mutex_;
    std::shared_ptr<const jobs::BatchAuthorizer> jobs_authorizer_;
    // Access point policies, compiled once per text.
    s3::policy::Cache policies_;
    // The resolution index of the last published state it was asked for.
    std::shared_ptr<const resolution::Index> index() const;
    mutable std::mutex index_mutex_;
    mutable std::shared_ptr<const resolution::Index> index_;
    std::shared_ptr<Book::Shelf> shelf_;
    std::shared_ptr<const LocalRegionalConfig> regional_;
    // Serialises the check-then-write sequences of the regional operations; taken before the
    // state's lock, never while holding it.
    std::mutex regional_lock_;
    std::function<void()> load_step_;
    std::weak_ptr<s3::S3Components> outposts_storage_;
    MemberBuckets member_buckets_;
    mutable std::mutex mrap_index_mutex_;
    mutable std::shared_ptr<const mrap::Index> mrap_index_;
    // Closed while `start_loading` runs the load step; requests pass it first. Outlives
    // `state_`, whose loading thread opens it.
    engine::LoadGate step_gate_{"S3 Control"};
    // Mutable: a read of the snapshot waits at the engine's load gate.
    mutable engine::LoggedState<Book> state_;
    std::vector<Link> links_;
    // The Object Lambda slots, set at start-up and read by every configuration check and
    // GET through an Object Lambda access point.
    mutable std::mutex object_lambda_mutex_;
    std::shared_ptr<const ObjectLambdaAdapter> object_lambda_adapter_;
    std::shared_ptr<s3::object_lambda::ObjectLambdaBroker> object_lambda_broker_;
    // Held for a whole pass of the batch runner: passes never overlap.
    std::mutex batch_runner_lock_;
};

}  // namespace quoravin::services::s3control
