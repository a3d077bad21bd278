// S3Control: the S3 Control service object of the account. It builds the components of S3
// Control over what they share (components.hpp: the account, the state kept durable on the
// logged-state engine "s3control" and published as an immutable snapshot that reads and the S3
// data plane (`account_public_flag`, several per S3 request) use without the engine's lock),
// wires them, and forwards to them. Requests come from the request layer's operation table
// (routes/s3control/table.hpp), which decodes each input and calls the component of its family
// once the load step has passed (`pass_load_step`); the worker of batch jobs and Storage Lens
// exports runs over its components (batch/worker.hpp). Built once at assembly and shared; safe
// for concurrent calls. S3 holds its data plane weakly, as its public access provider.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "clients/catalog/change_log.hpp"
#include "clients/catalog/snapshot_store.hpp"
#include "models/config/local_regional_config.hpp"
#include "services/engine/load_gate.hpp"
#include "services/s3control/book.hpp"
#include "services/s3control/components.hpp"
#include "services/s3control/data_plane.hpp"
#include "services/s3control/forward.hpp"
#include "services/s3control/grants/component.hpp"
#include "services/s3control/jobs/component.hpp"
#include "services/s3control/mrap/component.hpp"
#include "services/s3control/object_lambda.hpp"
#include "services/s3control/regional/component.hpp"

namespace quoravin::services::s3control {

class S3Control final {
  public:
    // `account`: the twelve digits that own every resource and that the stored document names;
    // `name_space`: the catalog's sealing name space ("<account>/s3control").
    S3Control(std::string account, std::shared_ptr<const clock::Clock> clock,
              std::string name_space);
    S3Control(const S3Control&) = delete;
    S3Control& operator=(const S3Control&) = delete;
    // Waits for a load under way (its step reaches the components) before they go.
    ~S3Control();

    // Loads the document and replays the log (LoggedState::start / start_loading). Once, before
    // the object is shared. Throws the store's and log's AwsError and the document's refusal.
    void start(std::shared_ptr<clients::catalog::SnapshotStore> store,
               std::shared_ptr<clients::catalog::ChangeLog> log);
    void start_loading(std::shared_ptr<clients::catalog::SnapshotStore> store,
                       std::shared_ptr<clients::catalog::ChangeLog> log,
                       std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause = {});
    void stop();

    const std::string& account() const { return components_.account(); }

    // What the components share, and through which they reach one another.
    ControlComponents& components() { return components_; }
    const ControlComponents& components() const { return components_; }

    using BucketRegion = ControlComponents::BucketRegion;
    // Start-up builder: how the buckets that access points name are found (without it every
    // bucket is missing).
    S3Control& with_buckets(BucketRegion buckets);
    // Start-up builder: the source of the aliases' UUIDs (random ones unless set here).
    S3Control& with_ids(ids::IdSourceHandle ids);

    // --- S3 Access Grants (grants/).
    // Access Grants' directories and reads (grants/component.hpp).
    grants::AccessGrants& grants() { return grants_; }
    const grants::AccessGrants& grants() const { return grants_; }

    // --- S3 Batch Operations (jobs/).
    // Batch Operations' store, authorizer and runner (jobs/component.hpp).
    jobs::BatchJobs& jobs() { return jobs_; }
    const jobs::BatchJobs& jobs() const { return jobs_; }

    // --- State access (ControlComponents::transact and ::snapshot).
    using Transaction = ControlComponents::Transaction;
    nlohmann::json transact(const std::function<nlohmann::json(Transaction&, const Book&)>& work) {
        return components_.transact(work);
    }
    Snapshot snapshot() const { return components_.snapshot(); }

    // --- The account public access block, for the S3 data plane.
    // The account's switch `name` ("BlockPublicAcls", "IgnorePublicAcls", "BlockPublicPolicy",
    // "RestrictPublicBuckets"): false without a configuration or a boolean member of that name.
    // Never throws; while the state loads it waits, and a failed load reads every switch set.
    bool account_public_flag(std::string_view name) const {
        return components_.account_public_flag(name);
    }

    // --- The S3 data plane's face: access point resolution, checks and authorization, and the
    // public access switches S3 reads (data_plane.hpp). None changes the state.
    const access_points::DataPlane& access_points() const { return data_plane_; }

    // --- Object Lambda (object_lambda.cpp): its broker and configuration checks.
    object_lambda::Brokers& object_lambda() { return object_lambda_; }

    // --- Requests.
    // Waits while `start_loading` runs the load step; throws the step's failure (or the load's)
    // once it failed. Every request passes it first.
    void pass_load_step() const { step_gate_.pass(); }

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
    // The installed configuration is the components' (`components().regional_config()`).
    // --- Multi-region access points (mrap/).
    // The multi-region access points (mrap/component.hpp).
    mrap::MultiRegion& mraps() { return mraps_; }
    const mrap::MultiRegion& mraps() const { return mraps_; }

    // --- S3 on Outposts buckets and access points (regional/outposts_*.cpp).
    // S3 on Outposts: its Outposts, endpoints, buckets, access points and data plane
    // (regional/component.hpp).
    regional::Outposts& outposts() { return outposts_; }
    const regional::Outposts& outposts() const { return outposts_; }

  private:
    // Closed while `start_loading` runs the load step; requests pass it first. Outlives the
    // components' state, whose loading thread opens it.
    engine::LoadGate step_gate_{"S3 Control"};
    std::function<void()> load_step_;
    ControlComponents components_;
    grants::AccessGrants grants_{components_};
    jobs::BatchJobs jobs_{components_};
    access_points::DataPlane data_plane_{components_};
    mrap::MultiRegion mraps_{components_, data_plane_};
    regional::Outposts outposts_{components_, data_plane_};
    object_lambda::Brokers object_lambda_{components_};
};

// The components of `control`, sharing its ownership (for what holds them weakly).
std::shared_ptr<ControlComponents> components_of(const std::shared_ptr<S3Control>& control);

}  // namespace quoravin::services::s3control
