// S3: the S3 service, one per server. It owns the state its parts share (`S3State`, state.hpp)
// and hands out the components (`S3Components`, components.hpp) that the routes, the other
// services and the assembly call. Built once at start through `persistent` or `unloaded` and the
// builder steps, then shared (std::shared_ptr); safe to use from many threads.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

#include "models/config/s3_limits.hpp"
#include "services/s3/components.hpp"
#include "services/s3/forward.hpp"
#include "services/s3/stored_check.hpp"

namespace quoravin::services::s3 {

class S3State;

class S3 : public std::enable_shared_from_this<S3>, public S3Components {
  public:
    using CheckReport = s3::CheckReport;

    // Loads every bucket and builds the service. The stored blobs are not looked at here, so
    // that opening does not grow with what is stored: `check_stored` does that afterwards.
    // Throws AwsError: the catalog's.
    static std::unique_ptr<S3> persistent(std::shared_ptr<clients::objects::ObjectStore> blob_store,
                                          std::shared_ptr<catalog::Catalog> catalog,
                                          std::shared_ptr<const ids::IdSource> ids,
                                          std::shared_ptr<const clock::Clock> clock);
    // The same service before its catalog is loaded: every call waits until `start_loading` has
    // loaded it. Cannot fail.
    static std::unique_ptr<S3> unloaded(std::shared_ptr<clients::objects::ObjectStore> blob_store,
                                        std::shared_ptr<catalog::Catalog> catalog,
                                        std::shared_ptr<const ids::IdSource> ids,
                                        std::shared_ptr<const clock::Clock> clock);
    // Loads the catalog of an `unloaded` service on a thread of its own after `pause`, as
    // `persistent` and `with_limits` would, so that the start of the server does not wait for
    // it; then runs the check of the stored objects after `check_pause` as `start_check` does.
    // Until the load ends every call waits for it; after a failed load every call throws its
    // error. `finished` hears how the load ended (null or its exception). Once, after the
    // builder steps; the state joins the thread when it goes.
    void start_loading(std::function<void(std::exception_ptr)> finished,
                       std::chrono::milliseconds pause, std::chrono::milliseconds check_pause);
    // Replaces the region link (open until then). Cannot fail.
    static std::unique_ptr<S3> with_region_link(std::unique_ptr<S3> s3,
                                                std::shared_ptr<partitions::link::RegionLink> link);
    // Installs the limits and checks the loaded state against them (an `unloaded` service's
    // load checks them when it ends). Throws "InvalidArgument" for a zero or an unloadable
    // metadata limit, or the publication check's error.
    static std::unique_ptr<S3> with_limits(std::unique_ptr<S3> s3, models::config::S3Limits limits);

    // Compares every record loaded at opening with its blob and sets aside the broken ones, then
    // reconciles the blob store with the records (`S3State::check_stored`).
    CheckReport check_stored(std::stop_token stop = {});
    // Runs `check_stored` on a thread of its own after `pause`, logging its start and its end.
    void start_check(std::chrono::milliseconds pause);

    S3(const S3&) = delete;
    S3& operator=(const S3&) = delete;
    ~S3();

  private:
    explicit S3(std::unique_ptr<S3State> state);

    // Shared with the work the state hands to other threads, which keeps it alive while it runs.
    std::shared_ptr<S3State> state_;
};

}  // namespace quoravin::services::s3
